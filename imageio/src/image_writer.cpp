// image_writer.cpp - checks the pixels and options and hands them to the
// format's encoder; the vector sink; rows packed for the encoders that
// take one buffer.
#include "codecs.hpp"
#include "penumbrascope/platform/pixel_order.hpp"

#include <cstring>
#include <new>

namespace penumbrascope::imageio {

bool VectorSink::writeAt(uint64_t offset, const uint8_t *data, size_t size) {
    if (offset > out_.max_size() || size > out_.max_size() - offset) {
        return false;
    }
    const auto at = static_cast<size_t>(offset);
    if (at == out_.size()) {
        out_.insert(out_.end(), data, data + size);
        return true;
    }
    if (at + size > out_.size()) {
        out_.resize(at + size);
    }
    std::memcpy(out_.data() + at, data, size);
    return true;
}

void packRgbaRows(const ConstPixelRows &pixels, uint8_t *out) {
    const size_t rowBytes = static_cast<size_t>(pixels.width) * 4;
    for (int32_t y = 0; y < pixels.height; ++y, out += rowBytes) {
        if (pixels.order == PixelOrder::Argb) {
            platform::rgbaRowFromArgb(pixels.row(y), out, static_cast<size_t>(pixels.width));
        } else {
            std::memcpy(out, pixels.row(y), rowBytes);
        }
    }
}

namespace {

// WebP: the whole file made in memory, then handed to the sink.
bool encodeWhole(const ConstPixelRows &pixels, const WriteOptions &options, ByteSink &sink,
                 std::vector<std::string> &notes, std::string &error) {
    std::vector<uint8_t> bytes;
    if (!encodeWebp(pixels, options, bytes, notes, error)) {
        return false;
    }
    if (!sink.writeAt(0, bytes.data(), bytes.size())) {
        error = "writing the file failed";
        return false;
    }
    return true;
}

} // namespace

WriteOptions fastPngOptions() {
    WriteOptions options;
    options.pngLevel = 1;
    options.pngFilter = PngRowFilter::Up;
    options.pngAlwaysBanded = true;
    return options;
}

namespace {

bool encodeChecked(Format format, const ConstPixelRows &pixels, uint8_t *expendable,
                   const WriteOptions &options, ByteSink &sink, std::vector<std::string> &notes,
                   std::string &error) {
    if (pixels.width <= 0 || pixels.height <= 0 || pixels.data == nullptr ||
        pixels.rowBytes < static_cast<size_t>(pixels.width) * 4) {
        error = "the image's size does not match its pixels";
        return false;
    }
    if (options.pngLevel < 0 || options.pngLevel > 9) {
        error = "the PNG compression level must be 0 to 9";
        return false;
    }
    try {
        switch (format) {
        case Format::Png:
            return encodePng(pixels, options, sink, notes, error);
        case Format::Tiff:
            return encodeTiff(pixels, options, sink, notes, error, expendable);
        case Format::Jpeg:
            return encodeJpeg(pixels, options, sink, notes, error);
        case Format::WebP:
            return encodeWhole(pixels, options, sink, notes, error);
        }
        error = "unknown output format";
        return false;
    } catch (const std::bad_alloc &) {
        error = "out of memory while encoding";
        return false;
    }
}

} // namespace

bool encodeImage(Format format, const ConstPixelRows &pixels, const WriteOptions &options, ByteSink &sink,
                 std::vector<std::string> &notes, std::string &error) {
    return encodeChecked(format, pixels, nullptr, options, sink, notes, error);
}

bool encodeImageConsuming(Format format, const PixelRows &pixels, const WriteOptions &options, ByteSink &sink,
                          std::vector<std::string> &notes, std::string &error) {
    const ConstPixelRows rows{pixels.data, pixels.rowBytes, pixels.width, pixels.height, pixels.order};
    return encodeChecked(format, rows, pixels.data, options, sink, notes, error);
}

bool encodeImage(Format format, const Image &image, const WriteOptions &options, std::vector<uint8_t> &out,
                 std::vector<std::string> &notes, std::string &error) {
    out.clear();
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4) {
        error = "the image's size does not match its pixels";
        return false;
    }
    const ConstPixelRows pixels{image.rgba.data(), static_cast<size_t>(image.width) * 4, image.width,
                                image.height, PixelOrder::Rgba};
    VectorSink sink(out);
    if (!encodeImage(format, pixels, options, sink, notes, error)) {
        out.clear();
        return false;
    }
    return true;
}

} // namespace penumbrascope::imageio
