// tiff_metadata.cpp - TIFF metadata tags through libtiff. Text tags stand for
// PNG's keywords: DocumentName for Title, ImageDescription for Description,
// Artist for Author, Copyright, Software, and DateTime for Creation Time
// when it has TIFF's "YYYY:MM:DD HH:MM:SS" form.
#include "tiff_metadata.hpp"

#include "metadata_support.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace penumbrascope::imageio {
namespace {

// Carries metadata between libtiff's tags and the Metadata structure, in both directions. Reading
// takes the position first, then, if metadata is kept, the colour profile, XMP, resolution and
// text, and skips values that are absent or unusable. Writing sets the resolution before the
// position, because the stored position is divided by it, and stops setting tags once libtiff
// refuses one. Whatever cannot be stored gathers in one UnkeptMetadata, which is turned into notes
// at the end.
struct TextTag {
    const char *keyword;
    uint32_t tag;
};

// Both directions use this table, so each keyword and each tag may appear only once. Its order is
// also the order in which readText adds entries.
constexpr TextTag kTextTags[] = {
    {"Title", TIFFTAG_DOCUMENTNAME}, {"Description", TIFFTAG_IMAGEDESCRIPTION},
    {"Author", TIFFTAG_ARTIST},      {"Copyright", TIFFTAG_COPYRIGHT},
    {"Software", TIFFTAG_SOFTWARE},  {"Creation Time", TIFFTAG_DATETIME},
};

// The match is exact, including case; null means that TIFF has no tag for the keyword and
// writeText refuses the entry.
const TextTag *textTagFor(const std::string &keyword) {
    for (const TextTag &t : kTextTags) {
        if (keyword == t.keyword) {
            return &t;
        }
    }
    return nullptr;
}

bool tiffDateTime(const std::string &text) {
    // Each 'd' stands for a digit and every other character must match itself, so '-' at index 4
    // fails where ':' is required. The terminating zero is left out of the length, which gives 19
    // characters.
    static const char pattern[] = "dddd:dd:dd dd:dd:dd";
    if (text.size() != sizeof pattern - 1) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        // The cast matters: isdigit is undefined for negative values, which a plain char above 127
        // can have.
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) {
            return false;
        }
    }
    return true;
}

void readBlobs(TIFF *tif, Metadata &meta) {
    uint32_t count = 0;
    void *data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) && data && count > 0) {
        const auto *p = static_cast<const uint8_t *>(data);
        // The bytes belong to libtiff and last no longer than its handle, so they are copied.
        meta.iccProfile.assign(p, p + count);
    }
    count = 0;
    data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &count, &data) && data && count > 0) {
        meta.xmp.assign(static_cast<const char *>(data), count);
    }
}

void readResolution(TIFF *tif, Metadata &meta) {
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    // Both axes must be present, finite and positive; otherwise the result keeps no resolution at
    // all rather than half of one.
    if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) || !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) ||
        !std::isfinite(x) || !std::isfinite(y) || x <= 0 || y <= 0) {
        return;
    }
    // The defaulted call supplies inches when the file has no unit tag.
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    // A unit-less 1:1 ratio says nothing (it is what positions in pixels use).
    if (unit == RESUNIT_NONE && x == y) {
        return;
    }
    const Resolution::Unit u = unit == RESUNIT_CENTIMETER ? Resolution::Unit::Centimetre
                               : unit == RESUNIT_NONE     ? Resolution::Unit::None
                                                          : Resolution::Unit::Inch;
    meta.resolution = Resolution{u, x, y};
}

// XPosition/YPosition are in resolution units: times the resolution, they
// are pixels (a file without a resolution is taken as one pixel a unit).
void readPosition(TIFF *tif, Metadata &meta) {
    float x = 0, y = 0;
    if (!TIFFGetField(tif, TIFFTAG_XPOSITION, &x) || !TIFFGetField(tif, TIFFTAG_YPOSITION, &y)) {
        return;
    }
    float resX = 1, resY = 1;
    // Written as !(resX > 0) so that NaN is caught as well. If either axis is unusable both fall
    // back to 1, so the two are never mixed.
    if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &resX) || !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &resY) ||
        !(resX > 0) || !(resY > 0)) {
        resX = resY = 1;
    }
    // An XPosition of 2 at 300 pixels per inch gives pixel 600. Rounding removes the small error
    // left by storing the quotient as a fraction.
    const double px = std::round(double(x) * resX), py = std::round(double(y) * resY);
    // Checked before the cast, because converting an out-of-range double to int32_t is undefined.
    if (std::isfinite(px) && std::isfinite(py) && std::fabs(px) <= INT32_MAX && std::fabs(py) <= INT32_MAX) {
        meta.position = CanvasPosition{static_cast<int32_t>(px), static_cast<int32_t>(py)};
    }
}

void readText(TIFF *tif, Metadata &meta) {
    for (const TextTag &t : kTextTags) {
        const char *text = nullptr;
        if (TIFFGetField(tif, t.tag, &text) && text && *text) {
            meta.text.push_back({t.keyword, text, "", ""});
        }
    }
}

// The resolution in TIFF's units (inch, centimetre or none), or false when
// TIFF cannot hold it.
bool tiffResolution(const Resolution &r, uint16_t &unit, double &x, double &y) {
    x = r.x, y = r.y;
    switch (r.unit) {
    case Resolution::Unit::Inch:
        unit = RESUNIT_INCH;
        break;
    case Resolution::Unit::Centimetre:
        unit = RESUNIT_CENTIMETER;
        break;
    // TIFF has no metre unit, so the values are converted to pixels per inch.
    case Resolution::Unit::Metre:
        unit = RESUNIT_INCH;
        x = pixelsPerInchFromMetre(r.x), y = pixelsPerInchFromMetre(r.y);
        break;
    case Resolution::Unit::None:
        unit = RESUNIT_NONE;
        break;
    }
    // TIFF stores a resolution as a fraction of two unsigned 32-bit numbers, so the limit of 4e9
    // stays just below the largest numerator, 4294967295.
    return std::isfinite(x) && std::isfinite(y) && x > 0 && y > 0 && x < 4e9 && y < 4e9;
}

bool writePlacement(TIFF *tif, const WriteOptions &options, UnkeptMetadata &unkept,
                    std::vector<std::string> &notes) {
    uint16_t unit = RESUNIT_NONE;
    double x = 1, y = 1; // unit-less 1: positions are in pixels
    const bool hasResolution = options.metadata.resolution.has_value();
    if (hasResolution && !tiffResolution(*options.metadata.resolution, unit, x, y)) {
        unkept.add("the resolution " + resolutionText(*options.metadata.resolution));
        // tiffResolution has already overwritten unit, x and y by the time it fails, so the pixel
        // defaults are restored for the position below.
        unit = RESUNIT_NONE, x = 1, y = 1;
    }
    bool ok = true;
    const bool position = options.position && options.position->x >= 0 && options.position->y >= 0;
    if (options.position && !position) {
        notes.push_back("TIFF cannot hold the negative position " + std::to_string(options.position->x) +
                        "," + std::to_string(options.position->y) + "; it is not stored");
    }
    // A position alone also needs a resolution written: the unit-less 1:1 pair makes it count in
    // pixels, and readResolution ignores that pair when the file is read back.
    if (hasResolution || position) {
        ok = TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, unit) && TIFFSetField(tif, TIFFTAG_XRESOLUTION, x) &&
             TIFFSetField(tif, TIFFTAG_YRESOLUTION, y);
    }
    if (ok && position) {
        // Positions are in resolution units.
        ok = TIFFSetField(tif, TIFFTAG_XPOSITION, options.position->x / x) &&
             TIFFSetField(tif, TIFFTAG_YPOSITION, options.position->y / y);
    }
    return ok;
}

bool writeText(TIFF *tif, const Metadata &meta, UnkeptMetadata &unkept) {
    std::vector<const TextEntry *> refused;
    std::vector<uint32_t> used;
    for (const TextEntry &t : meta.text) {
        const TextTag *tag = textTagFor(t.keyword);
        // The text is passed as a C string, so an embedded zero would cut it short. A second entry
        // for the same tag would replace the first, so the first wins and later ones are reported
        // as refused.
        const bool fits = tag && !t.text.empty() && t.text.find('\0') == std::string::npos &&
                          (tag->tag != TIFFTAG_DATETIME || tiffDateTime(t.text)) &&
                          std::find(used.begin(), used.end(), tag->tag) == used.end();
        if (!fits) {
            refused.push_back(&t);
            continue;
        }
        if (!TIFFSetField(tif, tag->tag, t.text.c_str())) {
            return false;
        }
        used.push_back(tag->tag);
    }
    unkept.addText(refused);
    return true;
}

} // namespace

void readTiffMetadata(TIFF *tif, const ReadOptions &options, ReadResult &result) {
    // Read even when metadata is not kept; keepMetadata governs only the steps after it.
    readPosition(tif, result.metadata);
    if (!options.keepMetadata) {
        return;
    }
    readBlobs(tif, result.metadata);
    readResolution(tif, result.metadata);
    readText(tif, result.metadata);
    toff_t exif = 0;
    if (TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif) && exif != 0) {
        result.notes.push_back("its EXIF directory is not read, so the output has none");
    }
}

bool writeTiffMetadata(TIFF *tif, const WriteOptions &options, std::vector<std::string> &notes) {
    const Metadata &meta = options.metadata;
    UnkeptMetadata unkept;
    bool ok = writePlacement(tif, options, unkept, notes);
    if (ok && !meta.iccProfile.empty()) {
        // libtiff takes the count as a 32-bit argument, so a larger profile has to fail here
        // instead of having its size truncated by the cast.
        ok = meta.iccProfile.size() <= UINT32_MAX &&
             TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(meta.iccProfile.size()),
                          meta.iccProfile.data());
    }
    if (ok && !meta.xmp.empty()) {
        ok = meta.xmp.size() <= UINT32_MAX &&
             TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<uint32_t>(meta.xmp.size()), meta.xmp.data());
    }
    if (ok) {
        ok = writeText(tif, meta, unkept);
    }
    // This and the PNG chunks are reported whatever ok says, since no tag is attempted for them.
    if (!meta.exif.empty()) {
        unkept.add("the EXIF data");
    }
    if (const std::string chunks = pngColourChunkNames(meta); !chunks.empty()) {
        unkept.add("PNG's " + chunks);
    }
    unkept.note(Format::Tiff, notes);
    return ok;
}

} // namespace penumbrascope::imageio
