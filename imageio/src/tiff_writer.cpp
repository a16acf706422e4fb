// tiff_writer.cpp - TIFF encoding with libtiff: 8-bit RGBA with unassociated
// (straight) alpha, interleaved, in strips; optional LZW or Deflate with the
// horizontal predictor; a position in XPosition/YPosition and the metadata
// tags (tiff_metadata.cpp).
//
// The file goes to a byte sink as libtiff writes it: strips as they are
// done, the directory last and the header's pointer to it at the very end.
//
// Uncompressed strips of packed R, G, B, A pixels are handed to libtiff as
// they lie in the image, without a copy. Other layouts are converted a strip
// at a time: into copies, or, when the caller gives the rows up, where they
// lie (each strip's rows reordered and closed up at the strip's start), so
// that no memory is touched but the image's own.
//
// Deflate strips are independent zlib streams, so they are predicted and
// compressed on several threads, exactly as libtiff's own codec would
// compress them (see StripCodec), and handed to libtiff in order as raw
// strips: the file is the same byte for byte as one written through libtiff's
// scanline interface, whatever the thread count. LZW goes through that
// interface.
#include "codecs.hpp"
#include "penumbrascope/platform/parallel.hpp"
#include "penumbrascope/platform/pixel_order.hpp"
#include "tiff_memory_stream.hpp"
#include "tiff_metadata.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace penumbrascope::imageio {
namespace {

// TIFF compression code 8: zlib's deflate, as current readers expect it.
constexpr uint16_t kCompressionDeflate = 8;
constexpr size_t kPixelBytes = 4;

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

struct StripLayout {
    uint32_t width = 0, height = 0, rowsPerStrip = 0;

    size_t rowBytes() const { return size_t{width} * kPixelBytes; }
    uint32_t strips() const { return (height + rowsPerStrip - 1) / rowsPerStrip; }
    uint32_t firstRow(uint32_t strip) const { return strip * rowsPerStrip; }
    uint32_t rows(uint32_t strip) const { return std::min(rowsPerStrip, height - firstRow(strip)); }
};

// The pixels' rows in R, G, B, A order: their own memory, or converted into
// a scratch row.
const uint8_t *rgbaRow(const ConstPixelRows &pixels, uint32_t y, std::vector<uint8_t> &scratch) {
    const uint8_t *row = pixels.row(static_cast<int32_t>(y));
    if (pixels.order == PixelOrder::Rgba) {
        return row;
    }
    scratch.resize(static_cast<size_t>(pixels.width) * kPixelBytes);
    platform::rgbaRowFromArgb(row, scratch.data(), static_cast<size_t>(pixels.width));
    return scratch.data();
}

// Every tag of the image; fills `layout` with the strip size chosen.
bool setTags(TIFF *tif, const ConstPixelRows &pixels, const WriteOptions &options, uint16_t compression,
             StripLayout &layout, std::vector<std::string> &notes) {
    layout.width = static_cast<uint32_t>(pixels.width);
    layout.height = static_cast<uint32_t>(pixels.height);
    const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.height) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra) &&
              TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    if (ok && compression != COMPRESSION_NONE) {
        ok = TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    }
    // Uncompressed strips are the image's own bytes, written straight from
    // it in pieces of about a megabyte; compressed ones keep libtiff's size.
    layout.rowsPerStrip = compression == COMPRESSION_NONE
                              ? static_cast<uint32_t>(std::clamp<size_t>(
                                    (size_t{1} << 20) / layout.rowBytes(), 1, layout.height))
                              : TIFFDefaultStripSize(tif, 0);
    if (ok) {
        ok = TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
    }
    return ok && writeTiffMetadata(tif, options, notes);
}

// Packed R, G, B, A rows: a strip is a run of the pixels' own bytes.
bool stripsInPlace(const ConstPixelRows &pixels) {
    return pixels.order == PixelOrder::Rgba &&
           pixels.rowBytes == static_cast<size_t>(pixels.width) * kPixelBytes;
}

// Where a strip's first row lies in rows the caller gave up.
uint8_t *stripStart(const ConstPixelRows &pixels, uint8_t *expendable, const StripLayout &layout,
                    uint32_t strip) {
    return expendable + size_t{layout.firstRow(strip)} * pixels.rowBytes;
}

// Puts the strip's rows in R, G, B, A order, packed from its first row on,
// in the rows' own memory. Each row moves towards the strip's start or
// stays, so in row order nothing is overwritten before it is read.
void packStripInPlace(const ConstPixelRows &pixels, uint8_t *expendable, const StripLayout &layout,
                      uint32_t strip) {
    uint8_t *start = stripStart(pixels, expendable, layout, strip);
    for (uint32_t r = 0; r < layout.rows(strip); ++r) {
        uint8_t *from = start + size_t{r} * pixels.rowBytes;
        uint8_t *to = start + size_t{r} * layout.rowBytes();
        if (pixels.order == PixelOrder::Argb) {
            platform::rgbaRowFromArgb(from, to, static_cast<size_t>(pixels.width));
        } else if (to != from) {
            std::memmove(to, from, layout.rowBytes());
        }
    }
}

// Strips of other layouts are converted on several threads, a few strips
// ahead of the one being written, and handed to libtiff in order: the
// conversion runs while the strips before it go to the file.
bool writeUncompressed(TIFF *tif, const ConstPixelRows &pixels, uint8_t *expendable,
                       const StripLayout &layout, int threads) {
    if (stripsInPlace(pixels)) {
        for (uint32_t strip = 0; strip < layout.strips(); ++strip) {
            const size_t bytes = size_t{layout.rows(strip)} * layout.rowBytes();
            // libtiff only reads the buffer of a raw strip.
            auto *data = const_cast<uint8_t *>(pixels.row(static_cast<int32_t>(layout.firstRow(strip))));
            if (TIFFWriteRawStrip(tif, strip, data, static_cast<tmsize_t>(bytes)) < 0) {
                return false;
            }
        }
        return true;
    }
    platform::OrderedWork work;
    work.count = layout.strips();
    work.threads = threads;
    if (expendable != nullptr) {
        work.produce = [&](size_t strip, int) {
            packStripInPlace(pixels, expendable, layout, static_cast<uint32_t>(strip));
            return true;
        };
        work.consume = [&](size_t strip) {
            const auto s = static_cast<uint32_t>(strip);
            const size_t bytes = size_t{layout.rows(s)} * layout.rowBytes();
            return TIFFWriteRawStrip(tif, s, stripStart(pixels, expendable, layout, s),
                                     static_cast<tmsize_t>(bytes)) >= 0;
        };
        return platform::runOrdered(work);
    }
    // Each strip in flight holds its converted copy (about a megabyte).
    work.window = std::min<size_t>(2 * static_cast<size_t>(platform::threadCount(threads)), 16);
    std::vector<std::vector<uint8_t>> converted(std::min<size_t>(work.window, layout.strips()));
    work.produce = [&](size_t strip, int) {
        std::vector<uint8_t> &out = converted[strip % converted.size()];
        const auto first = layout.firstRow(static_cast<uint32_t>(strip));
        const uint32_t rows = layout.rows(static_cast<uint32_t>(strip));
        out.resize(size_t{rows} * layout.rowBytes());
        for (uint32_t r = 0; r < rows; ++r) {
            const uint8_t *row = pixels.row(static_cast<int32_t>(first + r));
            uint8_t *to = out.data() + r * layout.rowBytes();
            if (pixels.order == PixelOrder::Rgba) {
                std::memcpy(to, row, layout.rowBytes());
            } else {
                platform::rgbaRowFromArgb(row, to, static_cast<size_t>(pixels.width));
            }
        }
        return true;
    };
    work.consume = [&](size_t strip) {
        std::vector<uint8_t> &bytes = converted[strip % converted.size()];
        return TIFFWriteRawStrip(tif, static_cast<uint32_t>(strip), bytes.data(),
                                 static_cast<tmsize_t>(bytes.size())) >= 0;
    };
    return platform::runOrdered(work);
}

// The horizontal predictor for 8-bit samples, 4 to a pixel: each byte less
// the same sample of the pixel to its left, row by row.
void predictRows(const ConstPixelRows &pixels, uint32_t first, uint32_t count, std::vector<uint8_t> &scratch,
                 uint8_t *out) {
    const size_t rowBytes = static_cast<size_t>(pixels.width) * kPixelBytes;
    for (uint32_t r = 0; r < count; ++r) {
        const uint8_t *in = rgbaRow(pixels, first + r, scratch);
        uint8_t *o = out + r * rowBytes;
        std::memcpy(o, in, std::min(rowBytes, kPixelBytes));
        for (size_t i = kPixelBytes; i < rowBytes; ++i) {
            o[i] = static_cast<uint8_t>(in[i] - in[i - kPixelBytes]);
        }
    }
}

// libtiff's deflate codec compresses a strip that it is handed whole in one
// libdeflate call at level 7, and a strip that comes in pieces (several
// scanlines) with zlib at its default level. The tool's files were written a
// scanline at a time, so strips of one row came out of libdeflate and taller
// ones out of zlib; each is reproduced here to keep the files as they were.
enum class StripCodec { Libdeflate, Zlib };

constexpr int kLibdeflateLevel = 7;

struct LibdeflateFree {
    void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};

// One thread's compressor and buffers, reused for every strip it takes.
class StripDeflater {
  public:
    explicit StripDeflater(StripCodec codec) : codec_(codec) {}
    StripDeflater(const StripDeflater &) = delete;
    StripDeflater &operator=(const StripDeflater &) = delete;
    ~StripDeflater() {
        if (zlibStarted_) {
            deflateEnd(&zlib_);
        }
    }

    // Predicts and compresses `count` rows from `first` into `out`.
    bool compress(const ConstPixelRows &pixels, uint32_t first, uint32_t count, std::vector<uint8_t> &out) {
        predicted_.resize(size_t{count} * static_cast<size_t>(pixels.width) * kPixelBytes);
        predictRows(pixels, first, count, row_, predicted_.data());
        return codec_ == StripCodec::Libdeflate ? compressWithLibdeflate(out) : compressWithZlib(out);
    }

  private:
    bool compressWithLibdeflate(std::vector<uint8_t> &out) {
        if (!libdeflate_) {
            libdeflate_.reset(libdeflate_alloc_compressor(kLibdeflateLevel));
            if (!libdeflate_) {
                return false;
            }
        }
        out.resize(libdeflate_zlib_compress_bound(libdeflate_.get(), predicted_.size()));
        const size_t size = libdeflate_zlib_compress(libdeflate_.get(), predicted_.data(), predicted_.size(),
                                                     out.data(), out.size());
        out.resize(size);
        return size > 0;
    }

    bool compressWithZlib(std::vector<uint8_t> &out) {
        if (!zlibStarted_) {
            if (deflateInit(&zlib_, Z_DEFAULT_COMPRESSION) != Z_OK) {
                return false;
            }
            zlibStarted_ = true;
        } else if (deflateReset(&zlib_) != Z_OK) {
            return false;
        }
        out.resize(deflateBound(&zlib_, static_cast<uLong>(predicted_.size())));
        zlib_.next_in = predicted_.data();
        zlib_.avail_in = static_cast<uInt>(predicted_.size());
        zlib_.next_out = out.data();
        zlib_.avail_out = static_cast<uInt>(out.size());
        if (deflate(&zlib_, Z_FINISH) != Z_STREAM_END) {
            return false;
        }
        out.resize(out.size() - zlib_.avail_out);
        return true;
    }

    StripCodec codec_;
    std::unique_ptr<libdeflate_compressor, LibdeflateFree> libdeflate_;
    z_stream zlib_{};
    bool zlibStarted_ = false;
    std::vector<uint8_t> row_; // a converted row
    std::vector<uint8_t> predicted_;
};

// Strips over this size are left to libtiff's scanline path: one zlib call
// takes less than 4 GiB (the default strip size is 8 KiB).
constexpr size_t kMaxParallelStrip = size_t{1} << 30;

// Strips handed to one worker at a time: enough rows that the hand-offs
// between threads cost little next to compressing them.
uint32_t stripsPerTask(const StripLayout &layout) {
    constexpr size_t kTaskBytes = size_t{256} << 10;
    const size_t stripBytes = size_t{layout.rowsPerStrip} * layout.rowBytes();
    return static_cast<uint32_t>(
        std::clamp<size_t>(kTaskBytes / std::max<size_t>(stripBytes, 1), 1, layout.strips()));
}

bool writeDeflate(TIFF *tif, const ConstPixelRows &pixels, const StripLayout &layout, int threads) {
    const int workers = platform::threadCount(threads);
    const StripCodec codec =
        std::min(layout.rowsPerStrip, layout.height) == 1 ? StripCodec::Libdeflate : StripCodec::Zlib;
    std::vector<std::unique_ptr<StripDeflater>> deflaters;
    for (int i = 0; i < workers; ++i) {
        deflaters.push_back(std::make_unique<StripDeflater>(codec));
    }
    const uint32_t group = stripsPerTask(layout);
    auto stripsOf = [&](size_t task) {
        const auto first = static_cast<uint32_t>(task * group);
        return std::pair{first, std::min(layout.strips(), first + group)};
    };
    std::vector<std::vector<uint8_t>> compressed(layout.strips());
    platform::OrderedWork work;
    work.count = (layout.strips() + group - 1) / group;
    work.threads = workers;
    work.produce = [&](size_t task, int worker) {
        const auto [first, end] = stripsOf(task);
        StripDeflater &deflater = *deflaters[static_cast<size_t>(worker)];
        for (uint32_t s = first; s < end; ++s) {
            if (!deflater.compress(pixels, layout.firstRow(s), layout.rows(s), compressed[s])) {
                return false;
            }
        }
        return true;
    };
    work.consume = [&](size_t task) {
        const auto [first, end] = stripsOf(task);
        for (uint32_t s = first; s < end; ++s) {
            std::vector<uint8_t> &bytes = compressed[s];
            if (TIFFWriteRawStrip(tif, s, bytes.data(), static_cast<tmsize_t>(bytes.size())) < 0) {
                return false;
            }
            std::vector<uint8_t>().swap(bytes);
        }
        return true;
    };
    return platform::runOrdered(work);
}

bool writeScanlines(TIFF *tif, const ConstPixelRows &pixels, const StripLayout &layout) {
    // The predictor rewrites the row it is given, so each row is copied first.
    std::vector<uint8_t> row(layout.rowBytes()), scratch;
    for (uint32_t y = 0; y < layout.height; ++y) {
        std::memcpy(row.data(), rgbaRow(pixels, y, scratch), layout.rowBytes());
        if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) {
            return false;
        }
    }
    return true;
}

} // namespace

bool encodeTiff(const ConstPixelRows &pixels, const WriteOptions &options, ByteSink &sink,
                std::vector<std::string> &notes, std::string &error, uint8_t *expendable) {
    TiffMessages messages;
    TiffOptionsPtr opts(makeTiffOpenOptions(messages, uint64_t{1} << 40));
    TiffMemoryStream stream;
    stream.sink = &sink;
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
    const uint16_t compression = compressionTag(options.tiffCompression);
    StripLayout layout;
    if (!setTags(tif.get(), pixels, options, compression, layout, notes)) {
        return fail("cannot set the image's tags");
    }
    const bool parallelDeflate = compression == kCompressionDeflate &&
                                 size_t{layout.rowsPerStrip} * layout.rowBytes() <= kMaxParallelStrip;
    const bool written = compression == COMPRESSION_NONE
                             ? writeUncompressed(tif.get(), pixels, expendable, layout, options.threads)
                         : parallelDeflate ? writeDeflate(tif.get(), pixels, layout, options.threads)
                                           : writeScanlines(tif.get(), pixels, layout);
    if (!written) {
        return fail("cannot write the pixels");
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
