// image_writer.cpp - checks the image and hands it to the format's encoder.
#include "codecs.hpp"

#include <new>

namespace penumbrascope::imageio {

bool encodeImage(Format format, const Image &image, const WriteOptions &options, std::vector<uint8_t> &out,
                 std::vector<std::string> &notes, std::string &error) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4) {
        error = "the image's size does not match its pixels";
        return false;
    }
    if (options.pngLevel < 0 || options.pngLevel > 9) {
        error = "the PNG compression level must be 0 to 9";
        return false;
    }
    out.clear();
    try {
        switch (format) {
        case Format::Png:
            return encodePng(image, options, out, notes, error);
        case Format::Tiff:
            return encodeTiff(image, options, out, notes, error);
        case Format::Jpeg:
            return encodeJpeg(image, options, out, notes, error);
        case Format::WebP:
            return encodeWebp(image, options, out, notes, error);
        }
        error = "unknown output format";
        return false;
    } catch (const std::bad_alloc &) {
        out.clear();
        error = "out of memory while encoding";
        return false;
    }
}

} // namespace penumbrascope::imageio
