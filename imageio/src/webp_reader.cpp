// webp_reader.cpp - WebP decoding with libwebp: lossy or lossless, with or
// without alpha (straight, as WebP stores it), in A, R, G, B order and with
// libwebp's own second thread. The size is checked against the pixel limit
// from the header, and the container's length against the file's, before
// the pixels are allocated. A few kilobytes may claim a
// gigabyte of pixels and a lossless stream may code a plain image in no bits
// at all, so the data cannot bound the size: libwebp decodes into memory of
// its own, which is backed only as its rows are written, and the pixels are
// handed on once the whole image has decoded. A damaged stream so costs
// only the rows decoded before the damage. An animation is refused, naming
// its frame count.
// The container's ICCP, EXIF and XMP chunks are read into the metadata.
#include "codecs.hpp"
#include "metadata_support.hpp"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

namespace penumbrascope::imageio {
namespace {

struct DemuxDelete {
    void operator()(WebPDemuxer *d) const { WebPDemuxDelete(d); }
};
using DemuxPtr = std::unique_ptr<WebPDemuxer, DemuxDelete>;

struct OutputFree {
    void operator()(WebPDecBuffer *b) const { WebPFreeDecBuffer(b); }
};

std::string statusError(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return "truncated WebP file";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return "unsupported WebP file";
    case VP8_STATUS_OUT_OF_MEMORY:
        return "out of memory for the image";
    default:
        return "corrupt WebP file";
    }
}

std::vector<uint8_t> chunk(WebPDemuxer *demux, const char fourcc[4]) {
    WebPChunkIterator it;
    std::vector<uint8_t> bytes;
    if (WebPDemuxGetChunk(demux, fourcc, 1, &it)) {
        bytes.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
    }
    return bytes;
}

void readChunks(WebPDemuxer *demux, Metadata &metadata) {
    metadata.iccProfile = chunk(demux, "ICCP");
    metadata.exif = chunk(demux, "EXIF");
    // Some writers keep JPEG's "Exif\0\0" in front of the TIFF structure.
    if (metadata.exif.size() > 6 && std::memcmp(metadata.exif.data(), "Exif\0\0", 6) == 0) {
        metadata.exif.erase(metadata.exif.begin(), metadata.exif.begin() + 6);
    }
    const std::vector<uint8_t> xmp = chunk(demux, "XMP ");
    metadata.xmp.assign(xmp.begin(), xmp.end());
}

} // namespace

bool readWebp(const uint8_t *data, size_t size, const ReadOptions &options, const PixelAllocator *allocate,
              ReadResult &result, std::string &error) {
    WebPBitstreamFeatures features;
    if (const VP8StatusCode status = WebPGetFeatures(data, size, &features); status != VP8_STATUS_OK) {
        error = statusError(status);
        return false;
    }
    // The container says how long it is: a file cut short is refused before
    // the pixels are allocated.
    const uint64_t riffSize =
        size >= 8
            ? (uint64_t{data[4]} | uint64_t{data[5]} << 8 | uint64_t{data[6]} << 16 | uint64_t{data[7]} << 24)
            : 0;
    if (riffSize + 8 > size) {
        error = "truncated WebP file";
        return false;
    }
    const WebPData whole{data, size};
    DemuxPtr demux(WebPDemux(&whole));
    if (features.has_animation) {
        const uint32_t frames = demux ? WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT) : 0;
        error = "an animated WebP (" + std::to_string(frames) + (frames == 1 ? " frame" : " frames") +
                ") is not supported; extract one frame first";
        return false;
    }
    if (features.width <= 0 || features.height <= 0 ||
        !checkImageSize(static_cast<uint64_t>(features.width), static_cast<uint64_t>(features.height),
                        options, error)) {
        if (error.empty()) {
            error = "the image has no pixels";
        }
        return false;
    }
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        error = "the WebP library does not match its headers";
        return false;
    }
    // A, R, G, B, the host's layout, in memory libwebp allocates; the
    // filtering on a thread of its own beside the decode (the same pixels).
    config.output.colorspace = MODE_ARGB;
    config.options.use_threads = options.threads != 1 ? 1 : 0;
    const VP8StatusCode status = WebPDecode(data, size, &config);
    const std::unique_ptr<WebPDecBuffer, OutputFree> output(&config.output);
    if (status != VP8_STATUS_OK) {
        error = statusError(status);
        return false;
    }
    if (demux) {
        readChunks(demux.get(), result.metadata);
    }
    // The pixels go straight to the caller unless an EXIF orientation is
    // still to turn them.
    const WebPRGBABuffer &rgba = config.output.u.RGBA;
    const bool straight = allocate && exifOrientation(result.metadata.exif) < 2;
    return deliverRows(rgba.rgba, static_cast<size_t>(rgba.stride), config.output.width, config.output.height,
                       straight ? *allocate : imageAllocator(result.image), error, PixelOrder::Argb,
                       options.threads);
}

} // namespace penumbrascope::imageio
