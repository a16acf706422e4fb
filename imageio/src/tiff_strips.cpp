// tiff_strips.cpp - strips read one at a time from libtiff (which is not to
// be used from two threads at once) and decompressed, unpredicted,
// unpremultiplied and converted on several threads.
//
// Rows without padding take a strip's bytes as they are decoded, and are
// turned into A, R, G, B in place when asked; padded rows get each strip
// through a scratch buffer. Uncompressed strips are read straight from the
// file or memory by the thread that converts them, so the reading itself is
// shared out too; a strip that is not all there is left to libtiff, whose
// error is the one given. A deflate strip is taken from the file raw and
// inflated with libdeflate,
// which must fill the strip exactly; anything else (a short or overlong
// stream, a predictor other than none or horizontal) is left to libtiff's
// own decoder for that strip, so its verdict on damaged data is the one
// given. Other compressions go through libtiff's decoder too, strip by strip,
// with the work after decoding still shared out.
#include "tiff_strips.hpp"

#include "penumbrascope/platform/parallel.hpp"
#include "penumbrascope/platform/pixel_order.hpp"
#include "penumbrascope/platform/prefault.hpp"
#include "unpremultiply.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace penumbrascope::imageio {
namespace {

constexpr size_t kPixelBytes = 4;

struct DecompressorFree {
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

// One thread's buffers and decompressor.
struct StripScratch {
    std::vector<uint8_t> raw;
    std::vector<uint8_t> pixels;
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater;
};

// Undoes the horizontal predictor on 8-bit samples, 4 to a pixel.
void unpredictRows(uint8_t *data, size_t rows, size_t rowBytes) {
    for (size_t r = 0; r < rows; ++r) {
        uint8_t *row = data + r * rowBytes;
        for (size_t i = kPixelBytes; i < rowBytes; ++i) {
            row[i] = static_cast<uint8_t>(row[i] + row[i - kPixelBytes]);
        }
    }
}

class StripDecoder {
  public:
    StripDecoder(TIFF *tif, const TiffLayout &layout, const TiffBytes &bytes, const PixelRows &rows)
        : tif_(tif), layout_(layout), bytes_(bytes), rows_(rows),
          rowBytes_(size_t{layout.width} * kPixelBytes) {
        const bool deflate =
            layout.compression == COMPRESSION_ADOBE_DEFLATE || layout.compression == COMPRESSION_DEFLATE;
        uint16_t predictor = PREDICTOR_NONE, fillOrder = FILLORDER_MSB2LSB;
        // Only a codec that predicts knows the tag; asking another is an error.
        if (deflate) {
            TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
        }
        TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
        predictor_ = predictor;
        // libtiff reverses the bits of every stored byte of a file filled
        // least significant bit first before decoding it; such strips are
        // left to it.
        inflatable_ = deflate && (predictor == PREDICTOR_NONE || predictor == PREDICTOR_HORIZONTAL) &&
                      fillOrder == FILLORDER_MSB2LSB;
        inPlace_ = rows.rowBytes == rowBytes_;
        // libtiff reads an uncompressed strip as the bytes at its offset; a
        // file filled least significant bit first is left to it.
        if (layout.compression == COMPRESSION_NONE && fillOrder == FILLORDER_MSB2LSB &&
            (bytes.fd >= 0 || bytes.data != nullptr)) {
            offsets_.resize(strips());
            stored_.resize(strips());
            for (uint32_t strip = 0; strip < strips(); ++strip) {
                offsets_[strip] = TIFFGetStrileOffset(tif, strip);
                stored_[strip] = TIFFGetStrileByteCount(tif, strip);
            }
        }
    }

    uint32_t strips() const { return layout_.areasDown(); }
    // Whether the strips are read without libtiff, on the threads that convert them.
    bool readsDirectly() const { return !offsets_.empty(); }

    bool decode(uint32_t strip, StripScratch &scratch) {
        const uint32_t first = strip * layout_.blockHeight;
        const uint32_t count = std::min(layout_.blockHeight, layout_.height - first);
        const size_t bytes = size_t{count} * rowBytes_;
        uint8_t *target = rows_.row(static_cast<int32_t>(first));
        if (!inPlace_) {
            scratch.pixels.resize(bytes);
            target = scratch.pixels.data();
        }
        const bool decoded = readsDirectly() ? readDirectly(strip, bytes, target)
                             : inflatable_   ? inflate(strip, bytes, target, scratch)
                                             : false;
        if (!decoded && !decodeWithLibtiff(strip, bytes, target)) {
            return false;
        }
        if (layout_.alpha == TiffAlpha::Associated) {
            unpremultiplyRgba(target, size_t{count} * layout_.width);
        }
        for (uint32_t r = 0; r < count && (!inPlace_ || rows_.order == PixelOrder::Argb); ++r) {
            uint8_t *out = rows_.row(static_cast<int32_t>(first + r));
            if (rows_.order == PixelOrder::Argb) {
                platform::argbRowFromRgba(target + r * rowBytes_, out,
                                          layout_.width); // in place, or from scratch
            } else {
                std::memcpy(out, target + r * rowBytes_, rowBytes_);
            }
        }
        return true;
    }

  private:
    // The strip's stored bytes inflated into `target`; false (with nothing
    // reported) when they do not inflate to exactly the strip.
    bool inflate(uint32_t strip, size_t bytes, uint8_t *target, StripScratch &scratch) {
        {
            std::lock_guard lock(tiffMutex_);
            const uint64_t stored = TIFFGetStrileByteCount(tif_, strip);
            scratch.raw.resize(static_cast<size_t>(stored));
            if (stored == 0 ||
                TIFFReadRawStrip(tif_, strip, scratch.raw.data(), static_cast<tmsize_t>(stored)) !=
                    static_cast<tmsize_t>(stored)) {
                return false;
            }
        }
        if (!scratch.inflater) {
            scratch.inflater.reset(libdeflate_alloc_decompressor());
            if (!scratch.inflater) {
                return false;
            }
        }
        if (libdeflate_zlib_decompress(scratch.inflater.get(), scratch.raw.data(), scratch.raw.size(), target,
                                       bytes, nullptr) != LIBDEFLATE_SUCCESS) {
            return false;
        }
        if (predictor_ == PREDICTOR_HORIZONTAL) {
            unpredictRows(target, bytes / rowBytes_, rowBytes_);
        }
        return true;
    }

    // The strip's `bytes` bytes at its offset into `target`; false (with
    // nothing reported) when the strip says it holds fewer or the file or
    // memory ends before them.
    bool readDirectly(uint32_t strip, size_t bytes, uint8_t *target) const {
        const uint64_t offset = offsets_[strip];
        if (stored_[strip] < bytes || offset > bytes_.size || bytes > bytes_.size - offset) {
            return false;
        }
        if (bytes_.data != nullptr) {
            std::memcpy(target, bytes_.data + offset, bytes);
            return true;
        }
        for (size_t done = 0; done < bytes;) {
            const ssize_t n =
                ::pread(bytes_.fd, target + done, bytes - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    bool decodeWithLibtiff(uint32_t strip, size_t bytes, uint8_t *target) {
        std::lock_guard lock(tiffMutex_);
        return TIFFReadEncodedStrip(tif_, strip, target, static_cast<tmsize_t>(bytes)) ==
               static_cast<tmsize_t>(bytes);
    }

    TIFF *tif_;
    const TiffLayout &layout_;
    const TiffBytes &bytes_;
    std::vector<uint64_t> offsets_, stored_; // each strip's offset and size, when read directly
    const PixelRows &rows_;
    size_t rowBytes_;
    uint16_t predictor_ = PREDICTOR_NONE;
    bool inflatable_ = false;
    bool inPlace_ = false;
    std::mutex tiffMutex_; // libtiff's handle, one thread at a time
};

} // namespace

bool readRgbaStrips(TIFF *tif, const TiffLayout &layout, const TiffBytes &bytes, const PixelRows &rows,
                    int threads, std::string &error) {
    if (static_cast<uint64_t>(TIFFScanlineSize64(tif)) != uint64_t{layout.width} * kPixelBytes) {
        error = "unsupported TIFF: a row layout libtiff does not describe as expected";
        return false;
    }
    StripDecoder decoder(tif, layout, bytes, rows);
    // Strips read through libtiff are read one at a time: the pages they
    // land on are faulted in by all the threads first.
    if (!decoder.readsDirectly()) {
        platform::prefault(rows.data,
                           rows.rowBytes * (layout.height - 1) + size_t{layout.width} * kPixelBytes, threads);
    }
    // Uncompressed strips read through libtiff into R, G, B, A rows as they
    // are leave nothing for other threads to do.
    const bool nothingToShare = layout.compression == COMPRESSION_NONE && rows.order == PixelOrder::Rgba &&
                                layout.alpha != TiffAlpha::Associated && !decoder.readsDirectly();
    std::vector<StripScratch> scratch(
        static_cast<size_t>(nothingToShare ? 1 : platform::threadCount(threads)));
    // Several strips to a task, so that the hand-offs cost little next to
    // decoding them.
    constexpr size_t kTaskBytes = size_t{256} << 10;
    const size_t stripBytes = size_t{layout.blockHeight} * layout.width * kPixelBytes;
    const auto group = static_cast<uint32_t>(
        std::clamp<size_t>(kTaskBytes / std::max<size_t>(stripBytes, 1), 1, decoder.strips()));
    platform::OrderedWork work;
    work.count = (decoder.strips() + group - 1) / group;
    work.threads = static_cast<int>(scratch.size());
    work.produce = [&](size_t task, int worker) {
        const auto first = static_cast<uint32_t>(task * group);
        const uint32_t end = std::min(decoder.strips(), first + group);
        for (uint32_t strip = first; strip < end; ++strip) {
            if (!decoder.decode(strip, scratch[static_cast<size_t>(worker)])) {
                return false;
            }
        }
        return true;
    };
    work.consume = [](size_t) { return true; };
    if (!platform::runOrdered(work)) {
        error = "truncated or corrupt TIFF data";
        return false;
    }
    return true;
}

} // namespace penumbrascope::imageio
