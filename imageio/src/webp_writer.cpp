// webp_writer.cpp - WebP encoding with libwebp: lossy or lossless with
// alpha, quality 75 and method 4 by default (cwebp's defaults), on
// libwebp's own threads, which leave the bytes as they are. The caller's
// rows go into libwebp's picture directly, with no packed copy. For lossy
// output the picture is handed over in YUV 4:2:0 and alpha, made by
// libwebp's own conversion band by band on the pool instead of on the
// encoder's one thread: the same planes, so the same bytes. The ICC
// profile, EXIF and XMP go into the container's chunks with libwebpmux;
// WebP holds no resolution, text, PNG colour chunks or position, which are
// named in one note.
#include "codecs.hpp"
#include "metadata_support.hpp"
#include "penumbrascope/platform/parallel.hpp"

#include <webp/encode.h>
#include <webp/mux.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <memory>

namespace penumbrascope::imageio {
namespace {

constexpr int kMaxSide = WEBP_MAX_DIMENSION; // 16383
// Rows of one band of the YUV conversion: even, so that no 2 x 2 chroma
// block lies across two bands.
constexpr int32_t kBandRows = 64;

struct PictureFree {
    void operator()(WebPPicture *p) const { WebPPictureFree(p); }
};
struct WriterClear {
    void operator()(WebPMemoryWriter *w) const { WebPMemoryWriterClear(w); }
};
struct MuxDelete {
    void operator()(WebPMux *m) const { WebPMuxDelete(m); }
};
struct DataClear {
    void operator()(WebPData *d) const { WebPDataClear(d); }
};

std::string encodeError(WebPEncodingError code) {
    switch (code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
        return "out of memory while encoding";
    case VP8_ENC_ERROR_BAD_DIMENSION:
        return "WebP encoding failed (the size is out of WebP's range)";
    default:
        return "WebP encoding failed (libwebp error " + std::to_string(static_cast<int>(code)) + ")";
    }
}

// The caller's rows into the picture's A, R, G, B words: R, G, B, A rows
// through libwebp's import, A, R, G, B bytes by swapping each word's bytes.
bool importRows(const ConstPixelRows &pixels, WebPPicture &picture) {
    if (pixels.order == PixelOrder::Rgba) {
        return pixels.rowBytes <= static_cast<size_t>(std::numeric_limits<int>::max()) &&
               WebPPictureImportRGBA(&picture, pixels.data, static_cast<int>(pixels.rowBytes));
    }
    if (!WebPPictureAlloc(&picture)) {
        return false;
    }
    const size_t width = static_cast<size_t>(pixels.width);
    for (int32_t y = 0; y < pixels.height; ++y) {
        const uint8_t *from = pixels.row(y);
        uint32_t *to = picture.argb + static_cast<size_t>(y) * static_cast<size_t>(picture.argb_stride);
        for (size_t x = 0; x < width; ++x) {
            uint32_t v;
            std::memcpy(&v, from + x * 4, 4);
            to[x] = __builtin_bswap32(v);
        }
    }
    return true;
}

// Whether any pixel is less than opaque, which gives the picture an alpha plane.
bool anyTransparent(const ConstPixelRows &pixels, int threads) {
    const size_t alpha = pixels.order == PixelOrder::Rgba ? 3 : 0;
    std::atomic<bool> found{false};
    platform::parallelChunks(threads, pixels.height, kBandRows, [&](int64_t begin, int64_t end) {
        for (int64_t y = begin; y < end && !found.load(std::memory_order_relaxed); ++y) {
            const uint8_t *row = pixels.row(static_cast<int32_t>(y));
            for (int32_t x = 0; x < pixels.width; ++x) {
                if (row[static_cast<size_t>(x) * 4 + alpha] != 255) {
                    found.store(true, std::memory_order_relaxed);
                    return;
                }
            }
        }
    });
    return found.load();
}

// `rows` rows of `width` bytes from one plane into another.
void copyPlane(const uint8_t *from, int fromStride, uint8_t *to, int toStride, int width, int rows) {
    for (int y = 0; y < rows; ++y) {
        std::memcpy(to + static_cast<size_t>(y) * static_cast<size_t>(toStride),
                    from + static_cast<size_t>(y) * static_cast<size_t>(fromStride),
                    static_cast<size_t>(width));
    }
}

// Rows [top, top + rows) of `pixels` into the YUV planes of `picture` (and
// its alpha plane, 255 where the band has none): imported into a picture of
// the band's own and converted there by libwebp. `top` is even.
bool convertBand(const ConstPixelRows &pixels, int32_t top, int32_t rows, WebPPicture &picture) {
    WebPPicture band;
    if (!WebPPictureInit(&band)) {
        return false;
    }
    band.width = pixels.width;
    band.height = rows;
    band.use_argb = 1;
    std::unique_ptr<WebPPicture, PictureFree> bandOwner(&band);
    const ConstPixelRows bandRows{pixels.row(top), pixels.rowBytes, pixels.width, rows, pixels.order};
    if (!importRows(bandRows, band) || !WebPPictureARGBToYUVA(&band, WEBP_YUV420)) {
        return false;
    }
    const int chromaWidth = (pixels.width + 1) / 2, chromaRows = (rows + 1) / 2;
    const size_t chromaTop = static_cast<size_t>(top / 2);
    copyPlane(band.y, band.y_stride,
              picture.y + static_cast<size_t>(top) * static_cast<size_t>(picture.y_stride), picture.y_stride,
              pixels.width, rows);
    copyPlane(band.u, band.uv_stride, picture.u + chromaTop * static_cast<size_t>(picture.uv_stride),
              picture.uv_stride, chromaWidth, chromaRows);
    copyPlane(band.v, band.uv_stride, picture.v + chromaTop * static_cast<size_t>(picture.uv_stride),
              picture.uv_stride, chromaWidth, chromaRows);
    if (picture.a != nullptr) {
        uint8_t *to = picture.a + static_cast<size_t>(top) * static_cast<size_t>(picture.a_stride);
        if (band.a != nullptr) {
            copyPlane(band.a, band.a_stride, to, picture.a_stride, pixels.width, rows);
        } else {
            for (int32_t y = 0; y < rows; ++y) {
                std::memset(to + static_cast<size_t>(y) * static_cast<size_t>(picture.a_stride), 255,
                            static_cast<size_t>(pixels.width));
            }
        }
    }
    return true;
}

// The picture in YUV 4:2:0, with an alpha plane when any pixel is not
// opaque, converted band by band on `threads` threads.
bool convertToYuva(const ConstPixelRows &pixels, int threads, WebPPicture &picture) {
    picture.use_argb = 0;
    picture.colorspace = anyTransparent(pixels, threads) ? WEBP_YUV420A : WEBP_YUV420;
    if (!WebPPictureAlloc(&picture)) {
        return false;
    }
    const int64_t bands = (pixels.height + kBandRows - 1) / kBandRows;
    std::atomic<bool> ok{true};
    platform::parallelChunks(threads, bands, 1, [&](int64_t begin, int64_t end) {
        for (int64_t b = begin; b < end && ok.load(std::memory_order_relaxed); ++b) {
            const auto top = static_cast<int32_t>(b * kBandRows);
            if (!convertBand(pixels, top, std::min(kBandRows, pixels.height - top), picture)) {
                ok.store(false, std::memory_order_relaxed);
            }
        }
    });
    return ok.load();
}

bool encodeBitstream(const ConstPixelRows &pixels, const WriteOptions &options, WebPMemoryWriter &writer,
                     std::string &error) {
    WebPConfig config;
    if (!WebPConfigInit(&config)) {
        error = "the WebP library does not match its headers";
        return false;
    }
    config.quality = static_cast<float>(options.webpQuality);
    config.lossless = options.webpLossless ? 1 : 0;
    // libwebp's own threads (the alpha plane beside the colour, the analysis
    // split): the same bytes as on one thread, sooner.
    config.thread_level = 1;
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) {
        error = "the WebP library does not match its headers";
        return false;
    }
    picture.width = pixels.width;
    picture.height = pixels.height;
    picture.use_argb = 1;
    std::unique_ptr<WebPPicture, PictureFree> pictureOwner(&picture);
    if (!(options.webpLossless ? importRows(pixels, picture)
                               : convertToYuva(pixels, options.threads, picture))) {
        error = "out of memory while encoding";
        return false;
    }
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    if (!WebPEncode(&config, &picture)) {
        error = encodeError(picture.error_code);
        return false;
    }
    return true;
}

// The bitstream with the metadata chunks added, assembled into `out`.
bool addChunks(const WebPMemoryWriter &writer, const Metadata &meta, std::vector<uint8_t> &out,
               std::string &error) {
    const WebPData bitstream{writer.mem, writer.size};
    std::unique_ptr<WebPMux, MuxDelete> mux(WebPMuxCreate(&bitstream, 0));
    if (!mux) {
        error = "WebP encoding failed (cannot add the metadata)";
        return false;
    }
    auto set = [&](const char *fourcc, const uint8_t *bytes, size_t size) {
        const WebPData data{bytes, size};
        return size == 0 || WebPMuxSetChunk(mux.get(), fourcc, &data, 0) == WEBP_MUX_OK;
    };
    if (!set("ICCP", meta.iccProfile.data(), meta.iccProfile.size()) ||
        !set("EXIF", meta.exif.data(), meta.exif.size()) ||
        !set("XMP ", reinterpret_cast<const uint8_t *>(meta.xmp.data()), meta.xmp.size())) {
        error = "WebP encoding failed (cannot add the metadata)";
        return false;
    }
    WebPData assembled{nullptr, 0};
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
        WebPDataClear(&assembled);
        error = "WebP encoding failed (cannot add the metadata)";
        return false;
    }
    std::unique_ptr<WebPData, DataClear> assembledOwner(&assembled);
    out.assign(assembled.bytes, assembled.bytes + assembled.size);
    return true;
}

void noteUnkept(const WriteOptions &options, std::vector<std::string> &notes) {
    const Metadata &meta = options.metadata;
    UnkeptMetadata unkept;
    if (meta.resolution) {
        unkept.add("the resolution " + resolutionText(*meta.resolution));
    }
    if (const std::string chunks = pngColourChunkNames(meta); !chunks.empty()) {
        unkept.add("PNG's " + chunks);
    }
    std::vector<const TextEntry *> text;
    for (const TextEntry &t : meta.text) {
        text.push_back(&t);
    }
    unkept.addText(text);
    if (options.position) {
        unkept.add("the position " + std::to_string(options.position->x) + "," +
                   std::to_string(options.position->y));
    }
    unkept.note(Format::WebP, notes);
}

} // namespace

bool encodeWebp(const ConstPixelRows &pixels, const WriteOptions &options, std::vector<uint8_t> &out,
                std::vector<std::string> &notes, std::string &error) {
    if (pixels.width > kMaxSide || pixels.height > kMaxSide) {
        error = "WebP holds at most " + std::to_string(kMaxSide) + " x " + std::to_string(kMaxSide) +
                " pixels, not " + std::to_string(pixels.width) + " x " + std::to_string(pixels.height);
        return false;
    }
    if (options.webpQuality < 0 || options.webpQuality > 100) {
        error = "the WebP quality must be 0 to 100";
        return false;
    }
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    std::unique_ptr<WebPMemoryWriter, WriterClear> writerOwner(&writer);
    if (!encodeBitstream(pixels, options, writer, error)) {
        return false;
    }
    const Metadata &meta = options.metadata;
    if (meta.iccProfile.empty() && meta.exif.empty() && meta.xmp.empty()) {
        out.assign(writer.mem, writer.mem + writer.size);
    } else if (!addChunks(writer, meta, out, error)) {
        return false;
    }
    noteUnkept(options, notes);
    return true;
}

} // namespace penumbrascope::imageio
