// png_writer.cpp - PNG encoding with libspng: 8-bit RGBA, the zlib level and
// row filter chosen by the caller, an oFFs chunk in pixels for a position,
// and the metadata chunks. Images of two encoder bands or more go to the
// parallel encoder instead, with the same level, filter, position and
// metadata.
#include "codecs.hpp"
#include "png_metadata.hpp"
#include "png_parallel_encoder.hpp"

#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace penumbrascope::imageio {
namespace {

struct CtxFree {
    void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};

// Smallest image (in RGBA bytes) that the parallel encoder splits in two.
constexpr size_t kParallelMinBytes = size_t{2} << 20;

PngFilter parallelFilter(PngRowFilter f) {
    switch (f) {
    case PngRowFilter::None:
        return PngFilter::None;
    case PngRowFilter::Sub:
        return PngFilter::Sub;
    case PngRowFilter::Up:
        return PngFilter::Up;
    case PngRowFilter::Average:
        return PngFilter::Average;
    case PngRowFilter::Paeth:
        return PngFilter::Paeth;
    case PngRowFilter::Adaptive:
        break;
    }
    return PngFilter::Adaptive;
}

int spngFilterChoice(PngRowFilter f) {
    switch (f) {
    case PngRowFilter::None:
        return SPNG_FILTER_CHOICE_NONE;
    case PngRowFilter::Sub:
        return SPNG_FILTER_CHOICE_SUB;
    case PngRowFilter::Up:
        return SPNG_FILTER_CHOICE_UP;
    case PngRowFilter::Average:
        return SPNG_FILTER_CHOICE_AVG;
    case PngRowFilter::Paeth:
        return SPNG_FILTER_CHOICE_PAETH;
    case PngRowFilter::Adaptive:
        break;
    }
    return SPNG_FILTER_CHOICE_ALL;
}

} // namespace

bool encodePng(const Image &image, const WriteOptions &options, std::vector<uint8_t> &out,
               std::vector<std::string> &notes, std::string &error) {
    const std::vector<PngMetadataChunk> metadata = pngMetadataChunks(options.metadata, notes);
    if (image.rgba.size() >= kParallelMinBytes) {
        PngEncodeOptions parallel;
        parallel.level = options.pngLevel;
        parallel.threads = options.threads;
        parallel.filter = parallelFilter(options.pngFilter);
        if (options.position) {
            parallel.offset = PngOffset{options.position->x, options.position->y};
        }
        parallel.headerChunks = serialisedChunks(metadata);
        return encodePngParallel(image.rgba.data(), image.width, image.height, parallel, out, error);
    }
    std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) {
        error = "out of memory";
        return false;
    }
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, options.pngLevel);
    spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, spngFilterChoice(options.pngFilter));
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(image.width);
    ihdr.height = static_cast<uint32_t>(image.height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    int rc = spng_set_ihdr(ctx.get(), &ihdr);
    if (rc == 0 && options.position) {
        spng_offs offs{options.position->x, options.position->y, 0}; // unit 0: pixels
        rc = spng_set_offs(ctx.get(), &offs);
    }
    std::vector<spng_unknown_chunk> chunks(metadata.size());
    for (size_t i = 0; i < metadata.size(); ++i) {
        std::memcpy(chunks[i].type, metadata[i].type, 4);
        chunks[i].length = metadata[i].data.size();
        chunks[i].data = const_cast<uint8_t *>(metadata[i].data.data()); // libspng only reads it
        chunks[i].location = SPNG_AFTER_IHDR;
    }
    if (rc == 0 && !chunks.empty()) {
        rc = spng_set_unknown_chunks(ctx.get(), chunks.data(), static_cast<uint32_t>(chunks.size()));
    }
    if (rc == 0) {
        rc = spng_encode_image(ctx.get(), image.rgba.data(), image.rgba.size(), SPNG_FMT_PNG,
                               SPNG_ENCODE_FINALIZE);
    }
    if (rc != 0) {
        error = std::string("PNG encoding failed (") + spng_strerror(rc) + ")";
        return false;
    }
    size_t size = 0;
    void *buffer = spng_get_png_buffer(ctx.get(), &size, &rc);
    if (!buffer) {
        error = std::string("PNG encoding failed (") + spng_strerror(rc) + ")";
        return false;
    }
    out.resize(size);
    std::memcpy(out.data(), buffer, size);
    std::free(buffer);
    return true;
}

} // namespace penumbrascope::imageio
