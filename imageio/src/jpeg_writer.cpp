// jpeg_writer.cpp - JPEG encoding with libjpeg-turbo: baseline, 4:2:0, the
// quality chosen by the caller (75 by default, as cjpeg's), the image
// composited over the background colour since JPEG holds no alpha.
//
// libjpeg reads the caller's rows as they are, four bytes a pixel with the
// alpha byte skipped (its RGBX and XRGB input layouts): an opaque row goes
// to it untouched, any other row is first composited into a scratch band of
// the same layout. libjpeg's stream is one thread's work, so the rows go to
// it a band at a time, each band's rows checked and composited on all the
// threads first. The file streams into the sink through a buffer of its
// own, so no copy of the image or of the file is made.
//
// The metadata goes where JPEG keeps it: the JFIF density for the
// resolution, APP2 chunks for the ICC profile, APP1 for EXIF and XMP (each at
// most one marker's worth) and a COM marker per "Comment" text. The rest is
// named in one note.
#include "codecs.hpp"
#include "jpeg_support.hpp"
#include "metadata_support.hpp"
#include "penumbrascope/platform/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <vector>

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

constexpr size_t kOutputChunk = size_t{1} << 18;
// Rows composited at once: about 4 MiB of them, whole MCU rows of 16.
constexpr size_t kBandBytes = size_t{4} << 20;
constexpr size_t kMcuRows = 16;

// The rows a band of the image is handed to libjpeg in, and where its
// composited rows are made. Made before libjpeg's error jump is set, so
// that a jump out of libjpeg leaves nothing of it undestroyed.
struct Band {
    size_t rows = 0;
    std::vector<uint8_t> pixels;     // rows * width * 4
    std::vector<JSAMPROW> pointers;  // rows
    std::vector<uint8_t> composited; // per row: 1 when it was not opaque

    Band(size_t width, size_t height) {
        const size_t rowBytes = std::max<size_t>(width * 4, 1);
        rows = std::min(height, std::max(kMcuRows, kBandBytes / rowBytes / kMcuRows * kMcuRows));
        pixels.resize(rows * width * 4);
        pointers.resize(rows);
        composited.resize(rows);
    }
};

// libjpeg's destination: fills `chunk` and hands each full one to the sink.
struct SinkDestination {
    jpeg_destination_mgr manager{}; // first, so that libjpeg's pointer to it is one to this
    ByteSink *sink = nullptr;
    JpegErrors *errors = nullptr;
    uint64_t written = 0;
    bool sinkFailed = false;
    std::vector<uint8_t> chunk;
};

struct JpegEncoder {
    jpeg_compress_struct cinfo{};
    JpegErrors errors;
    SinkDestination destination;
    bool created = false;

    JpegEncoder() = default;
    JpegEncoder(const JpegEncoder &) = delete;
    JpegEncoder &operator=(const JpegEncoder &) = delete;
    ~JpegEncoder() {
        if (created) {
            jpeg_destroy_compress(&cinfo);
        }
    }
};

void resetChunk(SinkDestination &d) {
    d.manager.next_output_byte = d.chunk.data();
    d.manager.free_in_buffer = d.chunk.size();
}

// Hands the first `size` bytes of the chunk to the sink; a failure leaves
// through the error jump, as libjpeg's own errors do.
void flushChunk(j_compress_ptr cinfo, size_t size) {
    auto &d = *reinterpret_cast<SinkDestination *>(cinfo->dest);
    if (size > 0 && !d.sink->writeAt(d.written, d.chunk.data(), size)) {
        d.sinkFailed = true;
        std::longjmp(d.errors->jump, 1);
    }
    d.written += size;
}

void initDestination(j_compress_ptr cinfo) {
    resetChunk(*reinterpret_cast<SinkDestination *>(cinfo->dest));
}

boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    auto &d = *reinterpret_cast<SinkDestination *>(cinfo->dest);
    flushChunk(cinfo, d.chunk.size()); // libjpeg ignores free_in_buffer here: the whole chunk is full
    resetChunk(d);
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    auto &d = *reinterpret_cast<SinkDestination *>(cinfo->dest);
    flushChunk(cinfo, d.chunk.size() - d.manager.free_in_buffer);
}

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

// The byte offsets of red and alpha in a pixel of `order`; green and blue
// follow red.
struct Layout {
    size_t red, alpha;
    J_COLOR_SPACE space; // libjpeg's name for the layout, the alpha byte skipped
};

Layout layoutOf(PixelOrder order) {
    return order == PixelOrder::Argb ? Layout{1, 0, JCS_EXT_XRGB} : Layout{0, 3, JCS_EXT_RGBX};
}

bool rowIsOpaque(const uint8_t *row, size_t width, size_t alpha) {
    unsigned all = 255;
    for (size_t x = 0; x < width; ++x) {
        all &= row[x * 4 + alpha];
    }
    return all == 255;
}

// One row composited over the background: c * a + bg * (1 - a), rounded;
// the sums stay below 2^16, so the loop runs on 16-bit lanes.
template <size_t Red, size_t Alpha>
void compositeRow(const uint8_t *in, uint8_t *out, size_t width, const uint8_t background[3]) {
    for (size_t x = 0; x < width; ++x, in += 4, out += 4) {
        const uint16_t a = in[Alpha];
        const uint16_t rest = static_cast<uint16_t>(255 - a);
        for (size_t c = 0; c < 3; ++c) {
            const auto sum = static_cast<uint16_t>(in[Red + c] * a + background[c] * rest + 127);
            out[Red + c] = static_cast<uint8_t>(sum / 255);
        }
        out[Alpha] = 255;
    }
}

bool compress(JpegEncoder &e, const ConstPixelRows &pixels, const WriteOptions &options, const Markers &m,
              Band &band, bool &transparent) {
    if (setjmp(e.errors.jump)) {
        return false;
    }
    e.cinfo.err = installJpegErrors(e.errors);
    jpeg_create_compress(&e.cinfo);
    e.created = true;
    e.destination.manager.init_destination = initDestination;
    e.destination.manager.empty_output_buffer = emptyOutputBuffer;
    e.destination.manager.term_destination = termDestination;
    e.cinfo.dest = &e.destination.manager;
    const Layout layout = layoutOf(pixels.order);
    e.cinfo.image_width = static_cast<JDIMENSION>(pixels.width);
    e.cinfo.image_height = static_cast<JDIMENSION>(pixels.height);
    e.cinfo.input_components = 4;
    e.cinfo.in_color_space = layout.space;
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, options.jpegQuality, TRUE);
    e.cinfo.density_unit = m.densityUnit;
    e.cinfo.X_density = m.xDensity;
    e.cinfo.Y_density = m.yDensity;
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
    const size_t width = static_cast<size_t>(pixels.width);
    const auto height = static_cast<size_t>(pixels.height);
    for (size_t first = 0; first < height; first += band.rows) {
        const size_t count = std::min(band.rows, height - first);
        // Each row's pointer and flag are its own thread's to write.
        platform::parallelChunks(options.threads, static_cast<int64_t>(count),
                                 platform::rowGrain(pixels.width), [&](int64_t begin, int64_t end) {
                                     for (auto r = static_cast<size_t>(begin); r < static_cast<size_t>(end);
                                          ++r) {
                                         const uint8_t *source = pixels.row(static_cast<int32_t>(first + r));
                                         // libjpeg only reads the rows it is given.
                                         band.pointers[r] = const_cast<uint8_t *>(source);
                                         band.composited[r] = !rowIsOpaque(source, width, layout.alpha);
                                         if (band.composited[r]) {
                                             uint8_t *out = band.pixels.data() + r * width * 4;
                                             if (pixels.order == PixelOrder::Argb) {
                                                 compositeRow<1, 0>(source, out, width, options.background);
                                             } else {
                                                 compositeRow<0, 3>(source, out, width, options.background);
                                             }
                                             band.pointers[r] = out;
                                         }
                                     }
                                 });
        for (size_t r = 0; r < count; ++r) {
            transparent = transparent || band.composited[r] != 0;
        }
        for (size_t done = 0; done < count;) {
            const JDIMENSION taken = jpeg_write_scanlines(&e.cinfo, band.pointers.data() + done,
                                                          static_cast<JDIMENSION>(count - done));
            if (taken == 0) {
                return false; // libjpeg takes every row it is given
            }
            done += taken;
        }
    }
    jpeg_finish_compress(&e.cinfo);
    return true;
}

std::string hexColour(const uint8_t c[3]) {
    // Seven characters and the NUL: 255, 128, 0 becomes "#ff8000".
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c[0], c[1], c[2]);
    return text;
}

} // namespace

bool encodeJpeg(const ConstPixelRows &pixels, const WriteOptions &options, ByteSink &sink,
                std::vector<std::string> &notes, std::string &error) {
    if (static_cast<uint32_t>(pixels.width) > kMaxSide || static_cast<uint32_t>(pixels.height) > kMaxSide) {
        error = "JPEG holds at most " + std::to_string(kMaxSide) + " x " + std::to_string(kMaxSide) +
                " pixels, not " + std::to_string(pixels.width) + " x " + std::to_string(pixels.height);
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
    Band band(static_cast<size_t>(pixels.width), static_cast<size_t>(pixels.height));
    JpegEncoder e;
    e.destination.sink = &sink;
    e.destination.errors = &e.errors;
    e.destination.chunk.resize(kOutputChunk);
    bool transparent = false;
    if (!compress(e, pixels, options, markers, band, transparent)) {
        error = e.destination.sinkFailed ? std::string("writing the file failed")
                                         : std::string("JPEG encoding failed (") + e.errors.message + ")";
        return false;
    }
    if (transparent) {
        notes.push_back("JPEG holds no transparency: the image is composited over the background " +
                        hexColour(options.background));
    }
    unkept.note(Format::Jpeg, notes);
    return true;
}

} // namespace penumbrascope::imageio
