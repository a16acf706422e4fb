// tiff_reader.cpp - TIFF decoding with libtiff.
//
// The first image of the file is read. Its width and length are checked
// against the pixel limit before any pixel memory is allocated, and libtiff's
// own allocations are capped. Strip-organised, interleaved 8- and 16-bit grey
// and RGB images (with or without alpha) are read sample by sample, so that
// straight alpha stays exact; every other layout goes through libtiff's RGBA
// reader, whose output is premultiplied whenever there is alpha and is
// therefore unpremultiplied afterwards. 8-bit RGBA strips, the layout the
// tool writes, are decoded straight into the image's rows.
#include "codecs.hpp"
#include "tiff_memory_stream.hpp"
#include "unpremultiply.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace penumbrascope::imageio {
namespace {

enum class Alpha { None, Straight, Associated };

struct Layout {
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, photometric = 0, planar = 0, format = 0, orientation = 0;
    Alpha alpha = Alpha::None;
};

Layout readLayout(TIFF *tif) {
    Layout l;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &l.orientation);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric)) {
        l.photometric = l.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    }
    // The same reading of the extra samples as libtiff's RGBA reader makes.
    uint16_t extras = 0;
    uint16_t *info = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extras, &info);
    if (extras >= 1 && info) {
        if (info[0] == EXTRASAMPLE_ASSOCALPHA) {
            l.alpha = Alpha::Associated;
        } else if (info[0] == EXTRASAMPLE_UNASSALPHA) {
            l.alpha = Alpha::Straight;
        } else if (l.samples > 3) {
            l.alpha = Alpha::Associated;
        }
    } else if (extras == 0 && l.samples == 4 && l.photometric == PHOTOMETRIC_RGB) {
        l.alpha = Alpha::Associated;
    }
    return l;
}

bool directlyReadable(TIFF *tif, const Layout &l) {
    if (TIFFIsTiled(tif) || l.planar != PLANARCONFIG_CONTIG || l.format != SAMPLEFORMAT_UINT ||
        l.orientation != ORIENTATION_TOPLEFT || (l.bits != 8 && l.bits != 16)) {
        return false;
    }
    const int colour = l.photometric == PHOTOMETRIC_RGB ? 3 : l.photometric == PHOTOMETRIC_MINISBLACK ? 1 : 0;
    return colour != 0 && l.samples >= colour && (l.alpha == Alpha::None || l.samples > colour);
}

// 8-bit RGBA in strips is the image's own layout: each strip is decoded
// straight into its rows.
bool readRgba8Strips(TIFF *tif, const Layout &l, ReadResult &result, std::string &error) {
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0 || rowsPerStrip > l.height) {
        rowsPerStrip = l.height;
    }
    const size_t rowBytes = size_t{l.width} * 4;
    const uint32_t strips = (l.height - 1) / rowsPerStrip + 1;
    if (TIFFNumberOfStrips(tif) < strips) {
        error = "truncated or corrupt TIFF data";
        return false;
    }
    uint8_t *pixels = result.image.rgba.data();
    for (uint32_t strip = 0; strip < strips; ++strip) {
        const uint32_t first = strip * rowsPerStrip;
        const size_t bytes = size_t{std::min(rowsPerStrip, l.height - first)} * rowBytes;
        if (TIFFReadEncodedStrip(tif, strip, pixels + first * rowBytes, static_cast<tmsize_t>(bytes)) !=
            static_cast<tmsize_t>(bytes)) {
            error = "truncated or corrupt TIFF data";
            return false;
        }
    }
    if (l.alpha == Alpha::Associated) {
        unpremultiplyRgba(pixels, size_t{l.width} * l.height);
    }
    return true;
}

bool readDirect(TIFF *tif, const Layout &l, ReadResult &result, std::string &error) {
    if (l.bits == 8 && l.samples == 4 && l.photometric == PHOTOMETRIC_RGB && l.alpha != Alpha::None) {
        return readRgba8Strips(tif, l, result, error);
    }
    const size_t colour = l.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    const size_t spp = l.samples;
    const size_t bytesPerSample = l.bits / 8;
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    if (lineSize <= 0 || static_cast<uint64_t>(lineSize) != uint64_t{l.width} * spp * bytesPerSample) {
        error = "unsupported TIFF scanline layout";
        return false;
    }
    std::vector<uint8_t> line(static_cast<size_t>(lineSize));
    Image &image = result.image;
    for (uint32_t y = 0; y < l.height; ++y) {
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0) {
            error = "truncated or corrupt TIFF data";
            return false;
        }
        uint8_t *out = image.rgba.data() + size_t{y} * l.width * 4;
        for (size_t x = 0; x < l.width; ++x, out += 4) {
            auto sample = [&](size_t s) -> uint8_t {
                const size_t i = x * spp + s;
                if (bytesPerSample == 1) {
                    return line[i];
                }
                uint16_t v;
                std::memcpy(&v, line.data() + i * 2, 2); // libtiff hands samples in host order
                return reduce16(v);
            };
            for (size_t c = 0; c < 3; ++c) {
                out[c] = sample(colour == 3 ? c : 0);
            }
            out[3] = l.alpha == Alpha::None ? 255 : sample(colour);
        }
    }
    if (l.alpha == Alpha::Associated) {
        unpremultiplyRgba(image.rgba.data(), size_t{l.width} * l.height);
    }
    return true;
}

bool readThroughRgba(TIFF *tif, const Layout &l, ReadResult &result, std::string &error) {
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message)) {
        error = std::string("unsupported TIFF image (") + message + ")";
        return false;
    }
    const size_t pixels = size_t{l.width} * l.height;
    std::vector<uint32_t> raster(pixels);
    if (!TIFFReadRGBAImageOriented(tif, l.width, l.height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        error = "truncated or corrupt TIFF data";
        return false;
    }
    uint8_t *out = result.image.rgba.data();
    for (size_t i = 0; i < pixels; ++i, out += 4) {
        const uint32_t p = raster[i];
        out[0] = static_cast<uint8_t>(TIFFGetR(p));
        out[1] = static_cast<uint8_t>(TIFFGetG(p));
        out[2] = static_cast<uint8_t>(TIFFGetB(p));
        out[3] = static_cast<uint8_t>(TIFFGetA(p));
    }
    if (l.alpha != Alpha::None) {
        unpremultiplyRgba(result.image.rgba.data(), pixels);
    }
    return true;
}

bool decodeTiff(TIFF *tif, const TiffMessages &messages, const ReadOptions &options, ReadResult &result,
                std::string &error) {
    if (!tif) {
        error = messages.firstError.empty() ? "corrupt TIFF file"
                                            : "corrupt TIFF file (" + messages.firstError + ")";
        return false;
    }
    const Layout l = readLayout(tif);
    if (!checkImageSize(l.width, l.height, options, error)) {
        return false;
    }
    result.image.width = static_cast<int32_t>(l.width);
    result.image.height = static_cast<int32_t>(l.height);
    result.image.rgba.assign(size_t{l.width} * l.height * 4, 0);
    const bool ok =
        directlyReadable(tif, l) ? readDirect(tif, l, result, error) : readThroughRgba(tif, l, result, error);
    if (!ok) {
        if (!messages.firstError.empty()) {
            error += " (" + messages.firstError + ")";
        }
        return false;
    }
    if (l.bits == 16) {
        result.notes.push_back("16-bit samples reduced to 8 bits");
    }
    if (l.alpha == Alpha::Associated) {
        result.notes.push_back("premultiplied alpha converted to straight alpha");
    }
    return true;
}

// One allocation inside libtiff may hold at most a 16-bit RGBA image of the
// largest size allowed, plus room for tables.
uint64_t allocationCap(const ReadOptions &options) {
    const uint64_t limit = options.maxPixels > (uint64_t{1} << 56) ? (uint64_t{1} << 56) : options.maxPixels;
    return limit * 8 + (16u << 20);
}

} // namespace

bool readTiffFile(const std::string &path, const ReadOptions &options, ReadResult &result,
                  std::string &error) {
    TiffMessages messages;
    TiffOptionsPtr opts(makeTiffOpenOptions(messages, allocationCap(options)));
    TiffPtr tif(TIFFOpenExt(path.c_str(), "r", opts.get()));
    return decodeTiff(tif.get(), messages, options, result, error);
}

bool readTiffMemory(const uint8_t *data, size_t size, const ReadOptions &options, ReadResult &result,
                    std::string &error) {
    TiffMessages messages;
    TiffOptionsPtr opts(makeTiffOpenOptions(messages, allocationCap(options)));
    TiffMemoryStream stream;
    stream.data = data;
    stream.size = size;
    TiffPtr tif(openTiffMemory(stream, "r", opts.get()));
    return decodeTiff(tif.get(), messages, options, result, error);
}

} // namespace penumbrascope::imageio
