// jpeg_writer.cpp - JPEG encoding with libjpeg-turbo: baseline, 4:2:0, the
// quality chosen by the caller (75 by default, as cjpeg's), the image
// composited over the background colour since JPEG holds no alpha.
//
// The metadata goes where JPEG keeps it: the JFIF density for the
// resolution, APP2 chunks for the ICC profile, APP1 for EXIF and XMP (each at
// most one marker's worth) and a COM marker per "Comment" text. The rest is
// named in one note.
#include "codecs.hpp"
#include "jpeg_support.hpp"
#include "metadata_support.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace penumbrascope::imageio {
namespace {

// Encodes an RGBA image as a JPEG in memory. encodeJpeg checks the limits, has prepareMarkers sort
// the metadata into what JPEG can carry and what the closing note must name, and allocates the row
// buffer, all before compress makes its first libjpeg call. From there a libjpeg error jumps back
// into compress, so whatever is needed afterwards lives in the JpegEncoder owned by encodeJpeg.
// The notes are appended only when encoding succeeded; a failure sets the error text instead.
constexpr uint32_t kMaxSide = 65500; // libjpeg's JPEG_MAX_DIMENSION
// The marker's 16-bit length field counts its own two bytes, which leaves 65535 - 2 for the data.
constexpr size_t kMaxMarkerData = 65533;
// A profile is split over at most 255 APP2 markers of 65519 bytes each.
constexpr size_t kMaxIccBytes = size_t{255} * 65519;

// Lives in the caller's frame, outside the setjmp, so its members can still be read after a jump.
// It must not be copied, because cinfo.err points into its own errors member.
struct JpegEncoder {
    jpeg_compress_struct cinfo{};
    JpegErrors errors;
    // Stays false if jpeg_create_compress itself jumps out; the destructor then leaves cinfo
    // alone.
    bool created = false;
    unsigned char *buffer = nullptr; // jpeg_mem_dest's, malloc'ed
    // Final, like buffer, only once jpeg_finish_compress has returned.
    unsigned long size = 0;

    JpegEncoder() = default;
    JpegEncoder(const JpegEncoder &) = delete;
    JpegEncoder &operator=(const JpegEncoder &) = delete;
    ~JpegEncoder() {
        if (created) {
            jpeg_destroy_compress(&cinfo);
        }
        std::free(buffer);
    }
};

// What goes into the markers, prepared before libjpeg is called.
struct Markers {
    std::vector<uint8_t> exif; // with its header
    std::vector<uint8_t> xmp;  // with its header
    // These pointers, like icc below, refer to the WriteOptions' metadata, which must therefore
    // outlive the Markers.
    std::vector<const std::string *> comments;
    const std::vector<uint8_t> *icc = nullptr;
    uint8_t densityUnit = 0; // JFIF: 0 aspect only, 1 per inch, 2 per centimetre
    // With unit 0, 1:1 says only that the pixels are square; it is written when there is no
    // resolution or it does not fit.
    uint16_t xDensity = 1, yDensity = 1;
};

// Tests the rounded value, since that is what gets stored: 0.5 passes as 1 and 65535.5 fails as
// 65536. Converting a double outside the uint16_t range would be undefined.
bool fitsDensity(double v) {
    return std::isfinite(v) && std::round(v) >= 1 && std::round(v) <= 65535;
}

void chooseDensity(const Resolution &r, Markers &m, UnkeptMetadata &unkept) {
    double x = r.x, y = r.y;
    uint8_t unit = 1;
    switch (r.unit) {
    case Resolution::Unit::Metre:
        // JFIF has no unit per metre, so this becomes pixels per inch: 11811 per metre gives 300.
        x = pixelsPerInchFromMetre(r.x), y = pixelsPerInchFromMetre(r.y);
        break;
    case Resolution::Unit::Centimetre:
        unit = 2;
        break;
    case Resolution::Unit::None:
        unit = 0;
        break;
    case Resolution::Unit::Inch:
        break;
    }
    // Both axes must fit, or neither is stored; the Markers then keep their 1:1 default.
    if (!fitsDensity(x) || !fitsDensity(y)) {
        unkept.add("the resolution " + resolutionText(r));
        return;
    }
    m.densityUnit = unit;
    m.xDensity = static_cast<uint16_t>(std::round(x));
    m.yDensity = static_cast<uint16_t>(std::round(y));
}

// A marker's data: its identifying header, then the payload.
std::vector<uint8_t> withHeader(const char *header, size_t headerSize, const uint8_t *data, size_t size) {
    std::vector<uint8_t> out(headerSize + size);
    // The header size comes from the caller because both headers contain NULs that belong to the
    // marker, where a string length would stop short.
    std::memcpy(out.data(), header, headerSize);
    std::memcpy(out.data() + headerSize, data, size);
    return out;
}

// Each piece of metadata ends up either in the Markers or by name in `unkept`. Nothing is cut to
// fit, as part of a profile or packet would be useless to a reader.
Markers prepareMarkers(const WriteOptions &options, UnkeptMetadata &unkept) {
    const Metadata &meta = options.metadata;
    Markers m;
    if (!meta.iccProfile.empty()) {
        if (meta.iccProfile.size() <= kMaxIccBytes) {
            m.icc = &meta.iccProfile;
        } else {
            unkept.add("an ICC profile of " + std::to_string(meta.iccProfile.size()) +
                       " bytes (255 markers hold 16 MB)");
        }
    }
    if (!meta.exif.empty()) {
        // The header shares the marker with the payload, so EXIF may have 65533 - 6 = 65527 bytes,
        // and XMP below 65533 - 29 = 65504.
        if (meta.exif.size() + kExifHeaderSize <= kMaxMarkerData) {
            m.exif = withHeader(kExifHeader, kExifHeaderSize, meta.exif.data(), meta.exif.size());
        } else {
            unkept.add("EXIF data of " + std::to_string(meta.exif.size()) +
                       " bytes (one marker holds 64 KB)");
        }
    }
    if (!meta.xmp.empty()) {
        if (meta.xmp.size() + kXmpHeaderSize <= kMaxMarkerData) {
            m.xmp = withHeader(kXmpHeader, kXmpHeaderSize, reinterpret_cast<const uint8_t *>(meta.xmp.data()),
                               meta.xmp.size());
        } else {
            unkept.add("an XMP packet of " + std::to_string(meta.xmp.size()) +
                       " bytes (one marker holds 64 KB)");
        }
    }
    std::vector<const TextEntry *> other;
    for (const TextEntry &t : meta.text) {
        // A COM marker has no keyword, so only "Comment" texts go there. An empty or oversized one
        // is named in the note with the other entries.
        if (t.keyword == "Comment" && !t.text.empty() && t.text.size() <= kMaxMarkerData) {
            m.comments.push_back(&t.text);
        } else {
            other.push_back(&t);
        }
    }
    unkept.addText(other);
    if (meta.resolution) {
        chooseDensity(*meta.resolution, m, unkept);
    }
    if (const std::string chunks = pngColourChunkNames(meta); !chunks.empty()) {
        unkept.add("PNG's " + chunks);
    }
    return m;
}

// One row composited over the background: c * a + bg * (1 - a), rounded.
void compositeRow(const uint8_t *rgba, uint8_t *rgb, size_t width, const uint8_t background[3]) {
    for (size_t x = 0; x < width; ++x, rgba += 4, rgb += 3) {
        const unsigned a = rgba[3];
        for (int c = 0; c < 3; ++c) {
            // Adding 127 before the division rounds to nearest: 200 at alpha 128 over 255 is
            // (25600 + 32385 + 127) / 255 = 227. Alpha 255 gives the colour and alpha 0 the
            // background exactly.
            rgb[c] = static_cast<uint8_t>((rgba[c] * a + background[c] * (255 - a) + 127) / 255);
        }
    }
}

bool compress(JpegEncoder &e, const Image &image, const WriteOptions &options, const Markers &m,
              uint8_t *rgbRow) {
    // Has to precede every libjpeg call, as the error handlers jump here. The row buffer comes in
    // as a plain pointer because the jump would skip the destructor of a vector created below.
    if (setjmp(e.errors.jump)) {
        return false;
    }
    // Set before jpeg_create_compress, which can already report an error.
    e.cinfo.err = installJpegErrors(e.errors);
    jpeg_create_compress(&e.cinfo);
    e.created = true;
    jpeg_mem_dest(&e.cinfo, &e.buffer, &e.size);
    e.cinfo.image_width = static_cast<JDIMENSION>(image.width);
    e.cinfo.image_height = static_cast<JDIMENSION>(image.height);
    e.cinfo.input_components = 3;
    e.cinfo.in_color_space = JCS_RGB;
    // Needs in_color_space set, and resets quality and density, so both are assigned after it.
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, options.jpegQuality, TRUE);
    e.cinfo.density_unit = m.densityUnit;
    e.cinfo.X_density = m.xDensity;
    e.cinfo.Y_density = m.yDensity;
    // Writes the JFIF header with the density, so that must be set by now. Further markers are
    // allowed only between this call and the first scanline.
    jpeg_start_compress(&e.cinfo, TRUE);
    if (!m.exif.empty()) {
        jpeg_write_marker(&e.cinfo, JPEG_APP0 + 1, m.exif.data(), static_cast<unsigned>(m.exif.size()));
    }
    if (!m.xmp.empty()) {
        jpeg_write_marker(&e.cinfo, JPEG_APP0 + 1, m.xmp.data(), static_cast<unsigned>(m.xmp.size()));
    }
    if (m.icc) {
        jpeg_write_icc_profile(&e.cinfo, m.icc->data(), static_cast<unsigned>(m.icc->size()));
    }
    for (const std::string *c : m.comments) {
        jpeg_write_marker(&e.cinfo, JPEG_COM, reinterpret_cast<const JOCTET *>(c->data()),
                          static_cast<unsigned>(c->size()));
    }
    const size_t width = static_cast<size_t>(image.width);
    while (e.cinfo.next_scanline < e.cinfo.image_height) {
        // jpeg_write_scanlines advances next_scanline. The offset is computed in size_t because
        // 65500 x 65500 x 4 does not fit in 32 bits.
        compositeRow(image.rgba.data() + size_t{e.cinfo.next_scanline} * width * 4, rgbRow, width,
                     options.background);
        JSAMPROW row = rgbRow;
        jpeg_write_scanlines(&e.cinfo, &row, 1);
    }
    // Flushes the remaining data and stores the final address and length in e.buffer and e.size.
    jpeg_finish_compress(&e.cinfo);
    return true;
}

bool hasTransparency(const Image &image) {
    // Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4.
    for (size_t i = 3; i < image.rgba.size(); i += 4) {
        if (image.rgba[i] != 255) {
            return true;
        }
    }
    return false;
}

std::string hexColour(const uint8_t c[3]) {
    // Seven characters and the NUL: 255, 128, 0 becomes "#ff8000".
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c[0], c[1], c[2]);
    return text;
}

} // namespace

bool encodeJpeg(const Image &image, const WriteOptions &options, std::vector<uint8_t> &out,
                std::vector<std::string> &notes, std::string &error) {
    // The cast also turns a negative side into a huge number, which is refused here before it can
    // size a buffer.
    if (static_cast<uint32_t>(image.width) > kMaxSide || static_cast<uint32_t>(image.height) > kMaxSide) {
        error = "JPEG holds at most " + std::to_string(kMaxSide) + " x " + std::to_string(kMaxSide) +
                " pixels, not " + std::to_string(image.width) + " x " + std::to_string(image.height);
        return false;
    }
    if (options.jpegQuality < 1 || options.jpegQuality > 100) {
        error = "the JPEG quality must be 1 to 100";
        return false;
    }
    UnkeptMetadata unkept;
    const Markers markers = prepareMarkers(options, unkept);
    if (options.position) {
        unkept.add("the position " + std::to_string(options.position->x) + "," +
                   std::to_string(options.position->y));
    }
    std::vector<uint8_t> rgbRow(static_cast<size_t>(image.width) * 3);
    JpegEncoder e;
    if (!compress(e, image, options, markers, rgbRow.data())) {
        error = std::string("JPEG encoding failed (") + e.errors.message + ")";
        return false;
    }
    // Copies the data out, since `e` frees its malloc'ed buffer on return.
    out.assign(e.buffer, e.buffer + e.size);
    if (hasTransparency(image)) {
        notes.push_back("JPEG holds no transparency: the image is composited over the background " +
                        hexColour(options.background));
    }
    unkept.note(Format::Jpeg, notes);
    return true;
}

} // namespace penumbrascope::imageio
