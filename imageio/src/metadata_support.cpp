// metadata_support.cpp - EXIF orientation, ICC colour spaces, the note on
// metadata an output format leaves out, and resolution units.
#include "metadata_support.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace penumbrascope::imageio {

// Works on metadata as raw bytes and plain values: it finds and resets the EXIF orientation, turns
// pixels to match, reads an ICC header, and words resolutions and left-out items for notes.
// exifOrientation and markExifUpright both rely on orientationValueOffset, so they accept the same
// data and treat offset 0 as nothing found. A caller that wants to turn the image must read the
// orientation before markExifUpright overwrites it. UnkeptMetadata gathers phrases through add and
// addText until note joins them into one sentence.
bool Metadata::empty() const {
    return iccProfile.empty() && !srgbIntent && !gamma && !chromaticities && !resolution && exif.empty() &&
           xmp.empty() && text.empty();
}

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTypeShort = 3;

// Reads integers of up to four bytes in the file's byte order: 12 01 in little-endian and 01 12 in
// big-endian data are both 0x0112. It checks no bounds, so callers must do so first, and it only
// refers to the vector.
struct ExifReader {
    const std::vector<uint8_t> &data;
    bool little = true;

    uint32_t read(size_t at, size_t bytes) const {
        uint32_t v = 0;
        for (size_t i = 0; i < bytes; ++i) {
            const uint32_t b = data[at + i];
            v |= little ? b << (8 * i) : b << (8 * (bytes - 1 - i));
        }
        return v;
    }
};

// The offset of the Orientation entry's value in `exif`, or 0.
size_t orientationValueOffset(const std::vector<uint8_t> &exif) {
    // The TIFF header takes 8 bytes: the byte order mark, the number 42 and the offset of the
    // first directory.
    if (exif.size() < 8) {
        return 0;
    }
    ExifReader r{exif};
    if (exif[0] == 'I' && exif[1] == 'I') {
        r.little = true;
    } else if (exif[0] == 'M' && exif[1] == 'M') {
        r.little = false;
    } else {
        return 0;
    }
    if (r.read(2, 2) != 42) {
        return 0;
    }
    // Held in 64 bits so that adding to an offset near 0xffffffff cannot wrap and slip past the
    // size check.
    const uint64_t ifd = r.read(4, 4);
    if (ifd + 2 > exif.size()) {
        return 0;
    }
    const uint64_t count = r.read(ifd, 2);
    for (uint64_t i = 0; i < count; ++i) {
        // The entries follow the two-byte count, 12 bytes each: tag, type, value count and value.
        // With the directory at 8, the first is at 10. The count is not trusted; the check below
        // ends the walk at the end of the data.
        const uint64_t entry = ifd + 2 + i * 12;
        if (entry + 12 > exif.size()) {
            return 0;
        }
        if (r.read(entry, 2) == kOrientationTag) {
            const bool valid = r.read(entry + 2, 2) == kTypeShort && r.read(entry + 4, 4) == 1;
            // A single SHORT sits in the first two bytes of the value field itself, in either byte
            // order. This offset is at least 10, which leaves 0 free to mean none. A malformed
            // Orientation entry ends the search.
            return valid ? entry + 8 : 0;
        }
    }
    return 0;
}

} // namespace

// Looks only at the length and the first four bytes; the directory behind them may still be
// malformed.
bool exifHeaderValid(const std::vector<uint8_t> &exif) {
    return exif.size() >= 8 && ((exif[0] == 'I' && exif[1] == 'I' && exif[2] == 42 && exif[3] == 0) ||
                                (exif[0] == 'M' && exif[1] == 'M' && exif[2] == 0 && exif[3] == 42));
}

int exifOrientation(const std::vector<uint8_t> &exif) {
    const size_t at = orientationValueOffset(exif);
    if (at == 0) {
        return 0;
    }
    // Only II or MM data gets this far, so the first byte settles the byte order.
    const uint32_t v = ExifReader{exif, exif[0] == 'I'}.read(at, 2);
    return v >= 1 && v <= 8 ? static_cast<int>(v) : 0;
}

void markExifUpright(std::vector<uint8_t> &exif) {
    const size_t at = orientationValueOffset(exif);
    if (at == 0) {
        return;
    }
    // Stores 1 as a SHORT, 01 00 or 00 01. The size stays the same, so the other offsets in the
    // data remain valid. A value outside 1 to 8 is overwritten too, since only its place was
    // checked.
    const bool little = exif[0] == 'I';
    exif[at] = little ? 1 : 0;
    exif[at + 1] = little ? 0 : 1;
}

void orientImage(Image &image, int orientation) {
    if (orientation < 2 || orientation > 8) {
        return;
    }
    const size_t w = static_cast<size_t>(image.width), h = static_cast<size_t>(image.height);
    const bool turned = orientation >= 5; // the output is h wide and w high
    const size_t outWidth = turned ? h : w, outHeight = turned ? w : h;
    // Filled pixel by pixel from the stored image, so every output pixel is written exactly once.
    // A separate buffer is needed because writing in place would overwrite pixels still to be
    // read.
    std::vector<uint8_t> out(image.rgba.size());
    for (size_t v = 0; v < outHeight; ++v) {
        for (size_t u = 0; u < outWidth; ++u) {
            // (u, v) in the upright image shows the stored pixel (x, y).
            size_t x = 0, y = 0;
            switch (orientation) {
            case 2: // mirrored left to right
                x = w - 1 - u, y = v;
                break;
            case 3: // turned half round
                x = w - 1 - u, y = h - 1 - v;
                break;
            case 4: // mirrored top to bottom
                x = u, y = h - 1 - v;
                break;
            case 5: // transposed
                x = v, y = u;
                break;
            case 6: // to be turned a quarter clockwise
                // For a stored image 3 wide and 2 high, output (0, 0) takes (0, 1): the bottom
                // left corner moves to the top left. Case 8 takes (2, 0), the top right corner.
                x = v, y = h - 1 - u;
                break;
            case 7: // transversed
                x = w - 1 - v, y = h - 1 - u;
                break;
            default: // 8: to be turned a quarter anticlockwise
                x = w - 1 - v, y = u;
                break;
            }
            std::memcpy(out.data() + (v * outWidth + u) * 4, image.rgba.data() + (y * w + x) * 4, 4);
        }
    }
    image.rgba = std::move(out);
    image.width = static_cast<int32_t>(outWidth);
    image.height = static_cast<int32_t>(outHeight);
}

std::string iccColourSpace(const std::vector<uint8_t> &profile) {
    // The header is 128 bytes: the size at 0, "acsp" at 36, the data colour
    // space at 16.
    if (profile.size() < 132 || std::memcmp(profile.data() + 36, "acsp", 4) != 0) {
        return "";
    }
    const uint32_t size = uint32_t{profile[0]} << 24 | uint32_t{profile[1]} << 16 |
                          uint32_t{profile[2]} << 8 | uint32_t{profile[3]};
    // The big-endian size in the header must match exactly, so a profile that was cut short or has
    // bytes appended is rejected.
    if (size != profile.size()) {
        return "";
    }
    std::string space(reinterpret_cast<const char *>(profile.data() + 16), 4);
    // Signatures are padded to four characters: "RGB " becomes "RGB", while "GRAY" stays as it is.
    while (!space.empty() && space.back() == ' ') {
        space.pop_back();
    }
    return space;
}

void UnkeptMetadata::addText(const std::vector<const TextEntry *> &entries) {
    std::vector<std::string> keywords;
    for (const TextEntry *e : entries) {
        // Keeps the order of first appearance: Author, Title, Author gives "the text (Author,
        // Title)".
        if (std::find(keywords.begin(), keywords.end(), e->keyword) == keywords.end()) {
            keywords.push_back(e->keyword);
        }
    }
    // Without this, an empty list would add "the text ()" and note would speak up although nothing
    // was lost.
    if (keywords.empty()) {
        return;
    }
    std::string list;
    for (size_t i = 0; i < keywords.size(); ++i) {
        list += (i ? ", " : "") + keywords[i];
    }
    add("the text (" + list + ")");
}

void UnkeptMetadata::note(Format format, std::vector<std::string> &notes) const {
    if (items_.empty()) {
        return;
    }
    std::string list;
    for (size_t i = 0; i < items_.size(); ++i) {
        // The items are joined as "A", "A and B" or "A, B and C", so each must be a phrase that
        // reads well after "cannot hold".
        list += (i == 0 ? "" : i + 1 == items_.size() ? " and " : ", ") + items_[i];
    }
    notes.push_back("the " + std::string(formatName(format)) + " output cannot hold " + list +
                    (items_.size() == 1 ? "; it is left out" : "; they are left out"));
}

std::string pngColourChunkNames(const Metadata &metadata) {
    std::vector<std::string> names;
    if (metadata.srgbIntent) {
        names.push_back("sRGB");
    }
    if (metadata.gamma) {
        names.push_back("gAMA");
    }
    if (metadata.chromaticities) {
        names.push_back("cHRM");
    }
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return list;
}

double pixelsPerInchFromMetre(double perMetre) {
    const double exact = perMetre * 0.0254;
    const double whole = std::round(exact);
    // 2835 per metre is 72.009 per inch; 72 converts back to 2834.6, which rounds to 2835, so the
    // result is 72. 3000 per metre is 76.2; 76 converts back to 2992, so 76.2 is returned.
    return whole > 0 && std::round(whole / 0.0254) == perMetre ? whole : exact;
}

std::string resolutionText(const Resolution &r) {
    if (r.unit == Resolution::Unit::Metre) {
        // Worded per inch, so the note shows 300 rather than 11811.
        return resolutionText(
            {Resolution::Unit::Inch, pixelsPerInchFromMetre(r.x), pixelsPerInchFromMetre(r.y)});
    }
    const char *unit = r.unit == Resolution::Unit::Inch         ? " per inch"
                       : r.unit == Resolution::Unit::Centimetre ? " per centimetre"
                       : r.unit == Resolution::Unit::Metre      ? " per metre"
                                                                : " (aspect ratio)";
    char text[96];
    // %g prints at most 13 characters per number here, so the text fits the buffer with room to
    // spare.
    std::snprintf(text, sizeof text, "%g x %g%s", r.x, r.y, unit);
    return text;
}

} // namespace penumbrascope::imageio
