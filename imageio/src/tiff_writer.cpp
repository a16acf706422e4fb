// tiff_writer.cpp - TIFF encoding with libtiff: 8-bit RGBA with unassociated
// (straight) alpha, interleaved, in strips; optional LZW or Deflate with the
// horizontal predictor; a position in XPosition/YPosition. Uncompressed
// strips are handed to libtiff as they lie in the image, without a copy.
#include "codecs.hpp"
#include "tiff_memory_stream.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace penumbrascope::imageio {
namespace {

// TIFF compression code 8: zlib's deflate, as current readers expect it.
constexpr uint16_t kCompressionDeflate = 8;

uint16_t compressionTag(TiffCompression c) {
    switch (c) {
    case TiffCompression::Lzw:
        return COMPRESSION_LZW;
    case TiffCompression::Deflate:
        return kCompressionDeflate;
    case TiffCompression::None:
        break;
    }
    return COMPRESSION_NONE;
}

} // namespace

bool encodeTiff(const Image &image, const WriteOptions &options, std::vector<uint8_t> &out,
                std::vector<std::string> &notes, std::string &error) {
    TiffMessages messages;
    TiffOptionsPtr opts(makeTiffOpenOptions(messages, uint64_t{1} << 40));
    TiffMemoryStream stream;
    stream.out = &out;
    TiffPtr tif(openTiffMemory(stream, "w", opts.get()));
    auto fail = [&](const char *what) {
        error = std::string("TIFF encoding failed: ") + what;
        if (!messages.firstError.empty()) {
            error += " (" + messages.firstError + ")";
        }
        return false;
    };
    if (!tif) {
        return fail("cannot start the file");
    }
    const uint32_t width = static_cast<uint32_t>(image.width);
    const uint32_t height = static_cast<uint32_t>(image.height);
    const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    const uint16_t compression = compressionTag(options.tiffCompression);
    bool ok = TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, width) &&
              TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, height) &&
              TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8) &&
              TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 4) &&
              TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
              TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif.get(), TIFFTAG_EXTRASAMPLES, 1, extra) &&
              TIFFSetField(tif.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, compression);
    if (ok && compression != COMPRESSION_NONE) {
        ok = TIFFSetField(tif.get(), TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    }
    const size_t rowBytes = size_t{width} * 4;
    // Uncompressed strips are the image's own bytes, written straight from
    // it in pieces of about a megabyte; compressed ones keep libtiff's size.
    const uint32_t rowsPerStrip =
        compression == COMPRESSION_NONE
            ? static_cast<uint32_t>(std::clamp<size_t>((size_t{1} << 20) / rowBytes, 1, height))
            : TIFFDefaultStripSize(tif.get(), 0);
    if (ok) {
        ok = TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    }
    if (ok && options.position) {
        const Position p = *options.position;
        if (p.x >= 0 && p.y >= 0) {
            // Unit-less resolution 1: positions are in pixels.
            ok = TIFFSetField(tif.get(), TIFFTAG_RESOLUTIONUNIT, RESUNIT_NONE) &&
                 TIFFSetField(tif.get(), TIFFTAG_XRESOLUTION, 1.0) &&
                 TIFFSetField(tif.get(), TIFFTAG_YRESOLUTION, 1.0) &&
                 TIFFSetField(tif.get(), TIFFTAG_XPOSITION, static_cast<double>(p.x)) &&
                 TIFFSetField(tif.get(), TIFFTAG_YPOSITION, static_cast<double>(p.y));
        } else {
            notes.push_back("TIFF cannot hold the negative position " + std::to_string(p.x) + "," +
                            std::to_string(p.y) + "; it is not stored");
        }
    }
    if (!ok) {
        return fail("cannot set the image's tags");
    }
    if (compression == COMPRESSION_NONE) {
        out.reserve(image.rgba.size() + (size_t{64} << 10)); // the pixels, the header and the directory
        const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
        for (uint32_t strip = 0; strip < strips; ++strip) {
            const uint32_t first = strip * rowsPerStrip;
            const size_t bytes = size_t{std::min(rowsPerStrip, height - first)} * rowBytes;
            // libtiff only reads the buffer of a raw strip.
            void *data = const_cast<uint8_t *>(image.rgba.data() + first * rowBytes);
            if (TIFFWriteRawStrip(tif.get(), strip, data, static_cast<tmsize_t>(bytes)) < 0) {
                return fail("cannot write the pixels");
            }
        }
    } else {
        // The predictor rewrites the row it is given, so each row is copied first.
        std::vector<uint8_t> row(rowBytes);
        for (uint32_t y = 0; y < height; ++y) {
            std::memcpy(row.data(), image.rgba.data() + y * rowBytes, rowBytes);
            if (TIFFWriteScanline(tif.get(), row.data(), y, 0) < 0) {
                return fail("cannot write the pixels");
            }
        }
    }
    if (!TIFFWriteDirectory(tif.get())) {
        return fail("cannot finish the file");
    }
    tif.reset();
    if (!messages.firstError.empty()) {
        return fail("incomplete file");
    }
    return true;
}

} // namespace penumbrascope::imageio
