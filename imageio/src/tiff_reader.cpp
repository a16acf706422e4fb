// tiff_reader.cpp - TIFF decoding with libtiff.
//
// The first image of the file is read; the others are counted and named in a
// note. Files are read with read(2), never mapped, so a file cut short while
// it is read gives an error rather than a crash. Before any pixel memory is
// allocated the shown size is checked against the pixel limit and the
// strips or tiles against the file's size (tiff_layout.hpp); libtiff's own
// allocations are capped.
//
// Grey, RGB, palette and CMYK images of 1 to 16 bits, in strips or tiles,
// interleaved or in separate planes, are read sample by sample, so straight
// alpha stays exact, associated alpha is divided out at the samples' own
// precision and all eight orientations are applied. 8-bit RGBA strips, the
// layout the tool writes, are decoded straight into the caller's rows, on
// several threads (tiff_strips.hpp). Only
// colour kinds we do not decode ourselves (YCbCr without JPEG, CIE L*a*b*,
// LogLuv, ...) go through libtiff's RGBA reader.
#include "codecs.hpp"
#include "tiff_layout.hpp"
#include "tiff_memory_stream.hpp"
#include "tiff_metadata.hpp"
#include "tiff_strips.hpp"
#include "unpremultiply.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <sys/stat.h>

namespace penumbrascope::imageio {
namespace {

const std::string kCorrupt = "truncated or corrupt TIFF data";

// Where the stored row `r`'s pixels land in the shown image: pixel `c` of
// the row goes to pixel index base + c * step.
struct Placement {
    ptrdiff_t base = 0;
    ptrdiff_t step = 1;
};

Placement placeRow(const TiffLayout &l, uint32_t r) {
    const ptrdiff_t w = l.width, h = l.height, row = r;
    const ptrdiff_t shownWidth = l.shownWidth();
    switch (l.orientation) {
    case ORIENTATION_TOPRIGHT:
        return {row * shownWidth + w - 1, -1};
    case ORIENTATION_BOTRIGHT:
        return {(h - 1 - row) * shownWidth + w - 1, -1};
    case ORIENTATION_BOTLEFT:
        return {(h - 1 - row) * shownWidth, 1};
    case ORIENTATION_LEFTTOP: // rows are columns, left to right, top down
        return {row, shownWidth};
    case ORIENTATION_RIGHTTOP:
        return {h - 1 - row, shownWidth};
    case ORIENTATION_RIGHTBOT:
        return {(w - 1) * shownWidth + h - 1 - row, -shownWidth};
    case ORIENTATION_LEFTBOT:
        return {(w - 1) * shownWidth + row, -shownWidth};
    default:
        return {row * shownWidth, 1};
    }
}

// The colour map at 8 bits. Old writers store 8-bit maps; as libtiff's RGBA
// reader does, a map with no entry above 255 is taken as one.
bool readPalette(TIFF *tif, const TiffLayout &l, std::vector<std::array<uint8_t, 3>> &palette,
                 std::string &error) {
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) {
        error = "corrupt TIFF file (a palette image without a colour map)";
        return false;
    }
    const size_t entries = size_t{1} << l.bits;
    bool eightBit = true;
    for (size_t i = 0; i < entries && eightBit; ++i) {
        eightBit = red[i] < 256 && green[i] < 256 && blue[i] < 256;
    }
    palette.resize(entries);
    for (size_t i = 0; i < entries; ++i) {
        const uint16_t rgb[3] = {red[i], green[i], blue[i]};
        for (int c = 0; c < 3; ++c) {
            palette[i][c] = eightBit ? static_cast<uint8_t>(rgb[c]) : reduce16(rgb[c]);
        }
    }
    return true;
}

template <int Bits> uint32_t sampleAt(const uint8_t *row, size_t index) {
    if constexpr (Bits == 8) {
        return row[index];
    } else if constexpr (Bits == 16) {
        uint16_t v;
        std::memcpy(&v, row + index * 2, 2); // libtiff hands samples in host order
        return v;
    } else { // packed, most significant bits first, across bytes when wider than what is left of one
        const size_t bit = index * Bits;
        const unsigned skip = bit & 7, bytes = (skip + Bits + 7) / 8;
        uint32_t v = 0;
        for (unsigned i = 0; i < bytes; ++i) {
            v = v << 8 | row[(bit >> 3) + i];
        }
        return (v >> (bytes * 8 - skip - Bits)) & ((1u << Bits) - 1);
    }
}

// Rounded to the nearest 8-bit value (exact for 1, 2 and 4 bits).
template <int Bits> uint8_t to8(uint32_t v) {
    if constexpr (Bits == 8) {
        return static_cast<uint8_t>(v);
    } else if constexpr (Bits == 16) {
        return reduce16(static_cast<uint16_t>(v));
    } else {
        constexpr uint32_t max = (1u << Bits) - 1;
        return static_cast<uint8_t>((v * 255 + max / 2) / max);
    }
}

// A premultiplied sample divided by its alpha, rounded, at `max`'s precision.
uint32_t straighten(uint32_t v, uint32_t alpha, uint32_t max) {
    if (alpha == max) {
        return v;
    }
    if (alpha == 0) {
        return 0;
    }
    return std::min(max, (v * max + alpha / 2) / alpha);
}

// The samples of one stored row: sample k of column c is at index
// first[k] + c * stride of rows[k].
struct SampleRow {
    std::array<const uint8_t *, 5> rows{};
    std::array<size_t, 5> first{};
    size_t stride = 1;
};

struct Converter {
    const TiffLayout &layout;
    const std::vector<std::array<uint8_t, 3>> &palette;
    uint8_t *image; // the shown image, RGBA
};

template <int Bits, TiffColour Colour>
void convertRow(const Converter &cv, const SampleRow &src, uint32_t columns, uint32_t firstColumn,
                Placement place) {
    const TiffLayout &l = cv.layout;
    constexpr uint32_t max = (1u << Bits) - 1;
    constexpr uint16_t colours = Colour == TiffColour::Rgb ? 3 : Colour == TiffColour::Cmyk ? 4 : 1;
    const bool hasAlpha = l.alpha != TiffAlpha::None;
    const bool associated = l.alpha == TiffAlpha::Associated;
    for (uint32_t c = 0; c < columns; ++c) {
        uint32_t s[colours];
        for (uint16_t k = 0; k < colours; ++k) {
            s[k] = sampleAt<Bits>(src.rows[k], src.first[k] + c * src.stride);
        }
        const uint32_t alpha =
            hasAlpha ? sampleAt<Bits>(src.rows[colours], src.first[colours] + c * src.stride) : max;
        if (Colour != TiffColour::Palette && associated) {
            for (uint16_t k = 0; k < colours; ++k) {
                s[k] = straighten(s[k], alpha, max);
            }
        }
        uint8_t *out = cv.image + (place.base + (ptrdiff_t(firstColumn) + c) * place.step) * 4;
        if constexpr (Colour == TiffColour::Rgb) {
            out[0] = to8<Bits>(s[0]);
            out[1] = to8<Bits>(s[1]);
            out[2] = to8<Bits>(s[2]);
        } else if constexpr (Colour == TiffColour::Palette) {
            const auto &rgb = cv.palette[s[0]];
            const uint8_t a8 = to8<Bits>(alpha);
            for (int k = 0; k < 3; ++k) {
                out[k] = associated ? static_cast<uint8_t>(straighten(rgb[k], a8, 255)) : rgb[k];
            }
        } else if constexpr (Colour == TiffColour::Cmyk) {
            const uint32_t white = 255 - to8<Bits>(s[3]);
            for (int k = 0; k < 3; ++k) {
                out[k] = static_cast<uint8_t>(((255 - to8<Bits>(s[k])) * white + 127) / 255);
            }
        } else if constexpr (Colour == TiffColour::GreyInverted) {
            out[0] = out[1] = out[2] = static_cast<uint8_t>(255 - to8<Bits>(s[0]));
        } else {
            out[0] = out[1] = out[2] = to8<Bits>(s[0]);
        }
        out[3] = to8<Bits>(alpha);
    }
}

template <int Bits>
void convertRowOfColour(const Converter &cv, const SampleRow &src, uint32_t columns, uint32_t firstColumn,
                        Placement place) {
    switch (cv.layout.colour) {
    case TiffColour::Rgb:
        return convertRow<Bits, TiffColour::Rgb>(cv, src, columns, firstColumn, place);
    case TiffColour::Palette:
        return convertRow<Bits, TiffColour::Palette>(cv, src, columns, firstColumn, place);
    case TiffColour::Cmyk:
        return convertRow<Bits, TiffColour::Cmyk>(cv, src, columns, firstColumn, place);
    case TiffColour::GreyInverted:
        return convertRow<Bits, TiffColour::GreyInverted>(cv, src, columns, firstColumn, place);
    default:
        return convertRow<Bits, TiffColour::Grey>(cv, src, columns, firstColumn, place);
    }
}

// Samples of 1 to 16 bits.
template <int Bits = 1>
void convertRowAnyBits(const Converter &cv, const SampleRow &src, uint32_t columns, uint32_t firstColumn,
                       Placement place) {
    if (cv.layout.bits == Bits) {
        return convertRowOfColour<Bits>(cv, src, columns, firstColumn, place);
    }
    if constexpr (Bits < 16) {
        return convertRowAnyBits<Bits + 1>(cv, src, columns, firstColumn, place);
    }
}

// Decodes the blocks of one area (one per plane) into buffers of its own.
class AreaDecoder {
  public:
    AreaDecoder(TIFF *tif, const TiffLayout &l) : tif_(tif), l_(l) {
        rowBytes_ = static_cast<size_t>(l.tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif));
        blockBytes_ = static_cast<size_t>(l.tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif));
    }

    // False when one area's buffers would take more than `cap` bytes.
    bool fits(uint64_t cap) const { return blockBytes_ <= cap / l_.planes(); }

    // False when libtiff's sizes do not describe rows of this layout.
    bool sizesMatch() const {
        const uint64_t samplesPerRow = uint64_t{l_.blockWidth} * (l_.separatePlanes() ? 1 : l_.samples);
        return rowBytes_ > 0 && rowBytes_ == (samplesPerRow * l_.bits + 7) / 8 &&
               blockBytes_ >= rowBytes_ * (l_.tiled ? l_.blockHeight : 1);
    }

    bool decode(uint32_t across, uint32_t down, uint32_t rows) {
        planes_.resize(l_.planes());
        for (uint16_t p = 0; p < l_.planes(); ++p) {
            planes_[p].resize(blockBytes_);
            const uint32_t block = tiffBlockIndex(l_, across, down, p);
            const tmsize_t size = static_cast<tmsize_t>(blockBytes_);
            const tmsize_t got = l_.tiled ? TIFFReadEncodedTile(tif_, block, planes_[p].data(), size)
                                          : TIFFReadEncodedStrip(tif_, block, planes_[p].data(), size);
            if (got < 0 || static_cast<uint64_t>(got) < uint64_t{rows} * rowBytes_) {
                return false;
            }
        }
        return true;
    }

    SampleRow row(uint32_t r) const {
        SampleRow s;
        const size_t offset = size_t{r} * rowBytes_;
        for (uint16_t k = 0; k < 5 && k < l_.samples; ++k) {
            s.rows[k] = planes_[l_.separatePlanes() ? k : 0].data() + offset;
            s.first[k] = l_.separatePlanes() ? 0 : k;
        }
        s.stride = l_.separatePlanes() ? 1 : l_.samples;
        return s;
    }

  private:
    TIFF *tif_;
    const TiffLayout &l_;
    size_t rowBytes_ = 0, blockBytes_ = 0;
    std::vector<std::vector<uint8_t>> planes_;
};

bool readSamples(TIFF *tif, const TiffLayout &l, uint64_t bufferCap, Image &image, std::string &error) {
    std::vector<std::array<uint8_t, 3>> palette;
    if (l.colour == TiffColour::Palette && !readPalette(tif, l, palette, error)) {
        return false;
    }
    AreaDecoder decoder(tif, l);
    if (!decoder.sizesMatch()) {
        error = "unsupported TIFF: a row layout libtiff does not describe as expected";
        return false;
    }
    if (!decoder.fits(bufferCap)) {
        error = "corrupt TIFF file (its strips or tiles are too large)";
        return false;
    }
    const Converter cv{l, palette, image.rgba.data()};
    for (uint32_t down = 0; down < l.areasDown(); ++down) {
        const uint32_t firstRow = down * l.blockHeight;
        const uint32_t rows = std::min(l.blockHeight, l.height - firstRow);
        for (uint32_t across = 0; across < l.areasAcross(); ++across) {
            if (!decoder.decode(across, down, l.tiled ? l.blockHeight : rows)) {
                error = kCorrupt;
                return false;
            }
            const uint32_t firstColumn = across * l.blockWidth;
            const uint32_t columns = std::min(l.blockWidth, l.width - firstColumn);
            for (uint32_t r = 0; r < rows; ++r) {
                convertRowAnyBits(cv, decoder.row(r), columns, firstColumn, placeRow(l, firstRow + r));
            }
        }
    }
    return true;
}

// 8-bit RGBA in strips, top-left first, is the image's own layout: each
// strip is decoded straight into its rows.
bool isRgba8Strips(const TiffLayout &l) {
    return !l.tiled && l.colour == TiffColour::Rgb && l.bits == 8 && l.samples == 4 &&
           l.alpha != TiffAlpha::None && !l.separatePlanes() && l.orientation == ORIENTATION_TOPLEFT;
}

struct RgbaImageEnd {
    void operator()(TIFFRGBAImage *img) const { TIFFRGBAImageEnd(img); }
};

// Colour kinds only libtiff knows, through its RGBA reader, whose output is
// premultiplied whenever there is alpha. `premultiplied` says so.
bool readThroughRgba(TIFF *tif, const TiffLayout &l, Image &image, bool &premultiplied, std::string &error) {
    TIFFRGBAImage state;
    char message[1024] = {};
    if (!TIFFRGBAImageBegin(&state, tif, 1, message)) {
        error = std::string("unsupported TIFF: ") + message;
        return false;
    }
    std::unique_ptr<TIFFRGBAImage, RgbaImageEnd> end(&state);
    // Stored order; the orientation is applied below, as for every layout.
    state.req_orientation = ORIENTATION_TOPLEFT;
    state.orientation = ORIENTATION_TOPLEFT;
    std::vector<uint32_t> raster(size_t{l.width} * l.height);
    if (!TIFFRGBAImageGet(&state, raster.data(), l.width, l.height)) {
        error = kCorrupt;
        return false;
    }
    premultiplied = state.alpha != 0;
    for (uint32_t r = 0; r < l.height; ++r) {
        const Placement place = placeRow(l, r);
        const uint32_t *in = raster.data() + size_t{r} * l.width;
        for (uint32_t c = 0; c < l.width; ++c) {
            uint8_t *out = image.rgba.data() + (place.base + ptrdiff_t(c) * place.step) * 4;
            out[0] = static_cast<uint8_t>(TIFFGetR(in[c]));
            out[1] = static_cast<uint8_t>(TIFFGetG(in[c]));
            out[2] = static_cast<uint8_t>(TIFFGetB(in[c]));
            out[3] = static_cast<uint8_t>(TIFFGetA(in[c]));
        }
    }
    if (premultiplied) {
        unpremultiplyRgba(image.rgba.data(), size_t{l.width} * l.height);
    }
    return true;
}

void addNotes(TIFF *tif, const TiffLayout &l, bool roundedAlpha, ReadResult &result) {
    // LogLuv's 16-bit samples are logarithms, not levels.
    if (l.bits > 8 && l.photometric != PHOTOMETRIC_LOGLUV && l.photometric != PHOTOMETRIC_LOGL) {
        result.notes.push_back(std::to_string(l.bits) + "-bit samples reduced to 8 bits");
    }
    if (l.colour == TiffColour::Cmyk) {
        result.notes.push_back(formulaConversionNote("CMYK"));
    }
    if (l.alpha == TiffAlpha::Associated) {
        result.notes.push_back("premultiplied alpha converted to straight alpha");
    } else if (l.alpha == TiffAlpha::Unspecified) {
        result.notes.push_back("the extra sample is not marked as alpha; it is read as straight alpha");
    }
    if (roundedAlpha && l.alpha != TiffAlpha::Associated) {
        result.notes.push_back("this colour kind is read premultiplied at 8 bits; semi-transparent colours "
                               "are rounded");
    }
    // A damaged chain of directories after the first counts as nothing more.
    result.pages = std::max<uint32_t>(1, TIFFNumberOfDirectories(tif));
    if (result.pages > 1) {
        result.notes.push_back("the file has " + std::to_string(result.pages) +
                               " pages; only the first is used");
    }
}

// One allocation inside libtiff may hold at most a 16-bit RGBA image of the
// largest size allowed, plus room for tables.
uint64_t allocationCap(const ReadOptions &options) {
    const uint64_t limit = options.maxPixels > (uint64_t{1} << 56) ? (uint64_t{1} << 56) : options.maxPixels;
    return limit * 8 + (16u << 20);
}

bool decodeTiff(TIFF *tif, TiffMessages &messages, const TiffBytes &bytes, const ReadOptions &options,
                const PixelAllocator *allocate, ReadResult &result, std::string &error) {
    if (!tif) {
        error = messages.firstError.empty() ? "corrupt TIFF file"
                                            : "corrupt TIFF file (" + messages.firstError + ")";
        return false;
    }
    const TiffLayout l = readTiffLayout(tif);
    if (!checkImageSize(l.shownWidth(), l.shownHeight(), options, error) ||
        !checkTiffSupported(tif, l, error) || !checkTiffBlocks(tif, l, error)) {
        return false;
    }
    bool roundedAlpha = false;
    bool ok = false;
    // Whatever libtiff's codecs report while the pixels are decoded (a bad
    // code word, a stream that ends early) means rows are wrong, even where
    // the codec carries on.
    messages.watching = true;
    if (isRgba8Strips(l)) {
        // The strips decode straight into the caller's memory.
        PixelRows rows;
        const PixelAllocator toImage = imageAllocator(result.image);
        ok = (allocate ? *allocate : toImage)(static_cast<int32_t>(l.width), static_cast<int32_t>(l.height),
                                              rows, error) &&
             readRgbaStrips(tif, l, bytes, rows, options.threads, error);
    } else {
        Image &image = result.image;
        image.width = static_cast<int32_t>(l.shownWidth());
        image.height = static_cast<int32_t>(l.shownHeight());
        image.rgba.assign(size_t{l.width} * l.height * 4, 0);
        ok = l.colour == TiffColour::Other ? readThroughRgba(tif, l, image, roundedAlpha, error)
                                           : readSamples(tif, l, allocationCap(options), image, error);
    }
    messages.watching = false;
    if (ok && !messages.firstProblem.empty()) {
        error = kCorrupt;
        ok = false;
    }
    if (!ok) {
        const std::string &why = messages.firstProblem.empty() ? messages.firstError : messages.firstProblem;
        if (!why.empty()) {
            error += " (" + why + ")";
        }
        return false;
    }
    readTiffMetadata(tif, options, result);
    addNotes(tif, l, roundedAlpha, result);
    return true;
}

} // namespace

bool readTiffFile(const std::string &path, const ReadOptions &options, const PixelAllocator *allocate,
                  ReadResult &result, std::string &error) {
    TiffMessages messages;
    TiffOptionsPtr opts(makeTiffOpenOptions(messages, allocationCap(options)));
    // "m": read(2) only. A mapped file that shrinks while it is read kills
    // the process with SIGBUS.
    TiffPtr tif(TIFFOpenExt(path.c_str(), "rm", opts.get()));
    TiffBytes bytes;
    struct stat st {};
    if (tif && ::fstat(TIFFFileno(tif.get()), &st) == 0 && S_ISREG(st.st_mode)) {
        bytes.fd = TIFFFileno(tif.get());
        bytes.size = static_cast<uint64_t>(st.st_size);
    }
    return decodeTiff(tif.get(), messages, bytes, options, allocate, result, error);
}

bool readTiffMemory(const uint8_t *data, size_t size, const ReadOptions &options,
                    const PixelAllocator *allocate, ReadResult &result, std::string &error) {
    TiffMessages messages;
    TiffOptionsPtr opts(makeTiffOpenOptions(messages, allocationCap(options)));
    TiffMemoryStream stream;
    stream.data = data;
    stream.size = size;
    TiffPtr tif(openTiffMemory(stream, "r", opts.get()));
    return decodeTiff(tif.get(), messages, TiffBytes{-1, data, size}, options, allocate, result, error);
}

} // namespace penumbrascope::imageio
