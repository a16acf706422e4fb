// png_parallel_encoder.cpp - bands of rows filtered and deflated in parallel,
// joined into one zlib stream inside IDAT chunks.
//
// Each band runs a raw deflate stream of its own. A band after the first is
// primed with the last 32 KiB of filtered data before it (re-filtered from
// the raw rows, which filtering alone needs), so that matches reaching back
// across the band boundary are still found. Every band but the last ends on
// Z_FULL_FLUSH, which leaves the stream byte-aligned with no final block, so
// the raw streams concatenate into one deflate stream; the last ends on
// Z_FINISH. Only the first band carries the zlib header; each band's Adler-32
// is combined in order with adler32_combine for the trailer (libdeflate's
// Adler-32, several times faster than zlib's, sums each band).
//
// Each band writes its compressed bytes straight into IDAT chunks (CRC
// computed on the band's thread). The bands are started costliest first (by
// an estimate from a sample of their rows) and handed on in order as soon
// as they and all before them are done (platform::runOrdered), each band's
// Adler-32 folded into the running total there; the last band's final chunk
// stays open until that total is complete. Pixels in A, R, G, B order are
// turned into R, G, B, A a row at a time as the band reads them.
#include "png_parallel_encoder.hpp"

#include "penumbrascope/platform/parallel.hpp"
#include "penumbrascope/platform/pixel_order.hpp"
#include "png_chunk.hpp"
#include "png_row_filter.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace penumbrascope::imageio {
namespace {

constexpr size_t kPixelBytes = 4;
// Raw bytes per band. Every band boundary ends a deflate block and restarts
// the Huffman codes; with 1 MiB bands a 4K frame keeps that cost within 0.2%
// of one stream (at half the size it reached 1% on a mostly flat layer)
// while still giving some 30 bands to spread over the threads.
constexpr size_t kTargetBandBytes = size_t{1024} << 10;
constexpr size_t kWindowBytes = size_t{1} << 15;
// IDAT data bytes per chunk.
constexpr size_t kChunkBytes = size_t{1} << 18;
// Largest piece handed to one deflate call (avail_in is 32 bits).
constexpr size_t kMaxDeflateInput = size_t{1} << 30;

struct Band {
    int32_t firstRow = 0;
    int32_t endRow = 0; // exclusive
};

struct BandResult {
    std::vector<uint8_t> chunks; // complete IDAT chunks
    std::vector<uint8_t> open;   // last band: data of the final, unclosed chunk
    uLong adler = 1;             // Adler-32 of this band's filtered bytes
    size_t filteredBytes = 0;
    std::string error;
};

// Owns a raw deflate stream.
class Deflater {
  public:
    Deflater() = default;
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;
    ~Deflater() {
        if (initialised_) {
            deflateEnd(&stream_);
        }
    }
    int init(int level) {
        const int rc = deflateInit2(&stream_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        initialised_ = rc == Z_OK;
        return rc;
    }
    z_stream &stream() { return stream_; }

  private:
    z_stream stream_{};
    bool initialised_ = false;
};

// Collects deflate output into fixed-size IDAT chunks.
class ChunkSink {
  public:
    explicit ChunkSink(std::vector<uint8_t> &chunks) : chunks_(chunks), data_(kChunkBytes) {}

    void put(const uint8_t *bytes, size_t size) {
        std::memcpy(data_.data() + used_, bytes, size);
        used_ += size;
    }
    // Points the stream's output at the free part of the current chunk,
    // closing the chunk first when it is full.
    void prepare(z_stream &s) {
        if (used_ == data_.size()) {
            close();
        }
        s.next_out = data_.data() + used_;
        s.avail_out = static_cast<uInt>(data_.size() - used_);
    }
    void taken(const z_stream &s) { used_ = data_.size() - s.avail_out; }
    void close() {
        if (used_ > 0) {
            appendPngChunk(chunks_, "IDAT", data_.data(), used_);
            used_ = 0;
        }
    }
    std::vector<uint8_t> release() {
        data_.resize(used_);
        used_ = 0;
        return std::move(data_);
    }

  private:
    std::vector<uint8_t> &chunks_;
    std::vector<uint8_t> data_;
    size_t used_ = 0;
};

uint8_t zlibHeaderLevelFlags(int level) {
    if (level < 2) {
        return 0;
    }
    if (level < 6) {
        return 1;
    }
    return level == 6 ? 2 : 3;
}

// Deflates `size` bytes with Z_NO_FLUSH.
bool feed(z_stream &s, ChunkSink &sink, const uint8_t *bytes, size_t size) {
    while (size > 0) {
        const size_t piece = std::min(size, kMaxDeflateInput);
        s.next_in = const_cast<Bytef *>(bytes);
        s.avail_in = static_cast<uInt>(piece);
        while (s.avail_in > 0) {
            sink.prepare(s);
            if (deflate(&s, Z_NO_FLUSH) != Z_OK) {
                return false;
            }
            sink.taken(s);
        }
        bytes += piece;
        size -= piece;
    }
    return true;
}

// Ends the band's stream: a full flush, or Z_FINISH for the last band.
bool finish(z_stream &s, ChunkSink &sink, bool last) {
    s.next_in = nullptr;
    s.avail_in = 0;
    for (;;) {
        sink.prepare(s);
        const int rc = deflate(&s, last ? Z_FINISH : Z_FULL_FLUSH);
        sink.taken(s);
        if (last) {
            if (rc == Z_STREAM_END) {
                return true;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                return false;
            }
        } else {
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                return false;
            }
            // Output space left over means the flush is complete.
            if (s.avail_out > 0) {
                return true;
            }
        }
    }
}

// The image's rows in R, G, B, A order: the pixels' own rows, or rows
// converted into the caller's scratch buffer.
class RowReader {
  public:
    explicit RowReader(const PngPixels &pixels) : pixels_(pixels) {}

    const uint8_t *row(int32_t y, std::vector<uint8_t> &scratch) const {
        const uint8_t *source = pixels_.data + static_cast<size_t>(y) * pixels_.rowBytes;
        if (pixels_.order == PngPixelOrder::Rgba) {
            return source;
        }
        scratch.resize(static_cast<size_t>(pixels_.width) * kPixelBytes);
        platform::rgbaRowFromArgb(source, scratch.data(), static_cast<size_t>(pixels_.width));
        return scratch.data();
    }

  private:
    const PngPixels &pixels_;
};

// Filters rows top to bottom, each against the one above it.
class RowFilterer {
  public:
    RowFilterer(const RowReader &reader, size_t rowBytes, PngRowFilter filter)
        : reader_(reader), rowBytes_(rowBytes), filter_(filter), filtered_(rowBytes + 1) {}

    // Starts at `y`: its row above is read now.
    void start(int32_t y) { above_ = y == 0 ? nullptr : reader_.row(y - 1, scratch_[0]); }

    // Filters the next row, `y`; the result is filtered() until the next call.
    void filter(int32_t y) {
        std::vector<uint8_t> &free = above_ == scratch_[0].data() ? scratch_[1] : scratch_[0];
        const uint8_t *current = reader_.row(y, free);
        filterPngRow(above_, current, rowBytes_, filter_, filtered_.data());
        above_ = current;
    }
    const std::vector<uint8_t> &filtered() const { return filtered_; }

  private:
    const RowReader &reader_;
    size_t rowBytes_;
    PngRowFilter filter_;
    std::vector<uint8_t> scratch_[2];
    std::vector<uint8_t> filtered_;
    const uint8_t *above_ = nullptr;
};

class BandEncoder {
  public:
    BandEncoder(const PngPixels &pixels, const PngEncodeOptions &options)
        : reader_(pixels), height_(pixels.height), rowBytes_(static_cast<size_t>(pixels.width) * kPixelBytes),
          options_(options) {}

    void encode(const Band &band, BandResult &result) const {
        try {
            encodeOrThrow(band, result);
        } catch (const std::bad_alloc &) {
            result.error = "out of memory while encoding PNG";
        }
    }

  private:
    void encodeOrThrow(const Band &band, BandResult &result) const {
        const bool first = band.firstRow == 0;
        const bool last = band.endRow == height_;
        Deflater deflater;
        if (deflater.init(options_.level) != Z_OK) {
            result.error = "zlib could not start a deflate stream";
            return;
        }
        z_stream &s = deflater.stream();
        if (!first && !prime(band.firstRow, s)) {
            result.error = "zlib refused the priming dictionary";
            return;
        }
        ChunkSink sink(result.chunks);
        if (first) {
            const uint8_t flags = static_cast<uint8_t>(zlibHeaderLevelFlags(options_.level) << 6);
            uint8_t header[2] = {0x78, flags};
            header[1] = static_cast<uint8_t>(header[1] + (31 - ((header[0] * 256u + header[1]) % 31)) % 31);
            sink.put(header, 2);
        }
        uint32_t adler = 1; // Adler-32 of no bytes
        RowFilterer rows(reader_, rowBytes_, options_.filter);
        rows.start(band.firstRow);
        for (int32_t y = band.firstRow; y < band.endRow; ++y) {
            rows.filter(y);
            const std::vector<uint8_t> &filtered = rows.filtered();
            adler = libdeflate_adler32(adler, filtered.data(), filtered.size());
            if (!feed(s, sink, filtered.data(), filtered.size())) {
                result.error = "zlib failed while deflating";
                return;
            }
        }
        if (!finish(s, sink, last)) {
            result.error = "zlib failed while flushing";
            return;
        }
        result.adler = adler;
        result.filteredBytes = static_cast<size_t>(band.endRow - band.firstRow) * (rowBytes_ + 1);
        if (last) {
            result.open = sink.release();
        } else {
            sink.close();
        }
    }

    // Sets the last 32 KiB of the filtered rows before `firstRow` as the
    // stream's dictionary.
    bool prime(int32_t firstRow, z_stream &s) const {
        const size_t filteredRow = rowBytes_ + 1;
        const auto rowsNeeded = static_cast<int32_t>(
            std::min<size_t>((kWindowBytes + filteredRow - 1) / filteredRow, static_cast<size_t>(firstRow)));
        std::vector<uint8_t> dictionary;
        dictionary.reserve(kWindowBytes + std::min(filteredRow, kWindowBytes));
        RowFilterer rows(reader_, rowBytes_, options_.filter);
        rows.start(firstRow - rowsNeeded);
        for (int32_t y = firstRow - rowsNeeded; y < firstRow; ++y) {
            rows.filter(y);
            const std::vector<uint8_t> &filtered = rows.filtered();
            const size_t keep = std::min(filteredRow, kWindowBytes);
            dictionary.insert(dictionary.end(), filtered.end() - static_cast<std::ptrdiff_t>(keep),
                              filtered.end());
            if (dictionary.size() > kWindowBytes) {
                dictionary.erase(dictionary.begin(),
                                 dictionary.end() - static_cast<std::ptrdiff_t>(kWindowBytes));
            }
        }
        return deflateSetDictionary(&s, dictionary.data(), static_cast<uInt>(dictionary.size())) == Z_OK;
    }

    RowReader reader_;
    int32_t height_;
    size_t rowBytes_;
    const PngEncodeOptions &options_;
};

std::vector<Band> splitIntoBands(int32_t width, int32_t height) {
    const auto rowsPerBand = static_cast<size_t>(pngBandRows(width, height));
    std::vector<Band> bands;
    bands.reserve(static_cast<size_t>(height) / rowsPerBand + 1);
    for (size_t y = 0; y < static_cast<size_t>(height); y += rowsPerBand) {
        const size_t end = std::min(static_cast<size_t>(height), y + rowsPerBand);
        bands.push_back({static_cast<int32_t>(y), static_cast<int32_t>(end)});
    }
    return bands;
}

// The bands, costliest first: zlib's time on a band grows with the filtered
// bytes that are not zero (a band that filters to zeros goes several times
// faster than a textured one), so every eighth row is filtered and its
// non-zero bytes counted, and each band's whole bytes weigh in for the part
// of the time every byte costs. Started in that order, the long bands run
// side by side from the beginning instead of one of them starting last.
std::vector<size_t> costliestFirst(const PngPixels &pixels, const PngEncodeOptions &options,
                                   const std::vector<Band> &bands) {
    constexpr int32_t kSampleEvery = 8;
    // A byte that filters to zero costs about this share of a non-zero one
    // (measured on 4K frames at level 6).
    constexpr size_t kZeroByteShare = 25;
    const size_t rowBytes = static_cast<size_t>(pixels.width) * kPixelBytes;
    const RowReader reader(pixels);
    std::vector<size_t> cost(bands.size());
    platform::parallelChunks(
        options.threads, static_cast<int64_t>(bands.size()), 1, [&](int64_t begin, int64_t end) {
            std::vector<uint8_t> above, current, filtered(rowBytes + 1);
            for (auto i = static_cast<size_t>(begin); i < static_cast<size_t>(end); ++i) {
                size_t nonZero = 0, sampled = 0;
                for (int32_t y = bands[i].firstRow; y < bands[i].endRow; y += kSampleEvery) {
                    const uint8_t *row = reader.row(y, current);
                    filterPngRow(y == 0 ? nullptr : reader.row(y - 1, above), row, rowBytes, options.filter,
                                 filtered.data());
                    nonZero +=
                        rowBytes - static_cast<size_t>(std::count(filtered.begin() + 1, filtered.end(), 0));
                    sampled += rowBytes;
                }
                cost[i] = nonZero + sampled / kZeroByteShare;
            }
        });
    std::vector<size_t> order(bands.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cost[a] > cost[b]; });
    return order;
}

std::vector<uint8_t> leadingChunks(int32_t width, int32_t height, const PngEncodeOptions &options) {
    std::vector<uint8_t> out(std::begin(kPngSignature), std::end(kPngSignature));
    std::vector<uint8_t> ihdr;
    appendBigEndian32(ihdr, static_cast<uint32_t>(width));
    appendBigEndian32(ihdr, static_cast<uint32_t>(height));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0}); // depth 8, RGBA, deflate, adaptive filtering, no interlace
    appendPngChunk(out, "IHDR", ihdr.data(), ihdr.size());
    out.insert(out.end(), options.headerChunks.begin(), options.headerChunks.end());
    if (options.offset) {
        std::vector<uint8_t> offs;
        appendBigEndian32(offs, static_cast<uint32_t>(options.offset->x));
        appendBigEndian32(offs, static_cast<uint32_t>(options.offset->y));
        offs.push_back(0); // unit: pixels
        appendPngChunk(out, "oFFs", offs.data(), offs.size());
    }
    return out;
}

bool checkArguments(const PngPixels &pixels, const PngEncodeOptions &options, std::string &error) {
    if (pixels.data == nullptr) {
        error = "no pixels to encode";
        return false;
    }
    if (pixels.width <= 0 || pixels.height <= 0) {
        error = "image size must be at least 1 x 1";
        return false;
    }
    const size_t filteredRow = static_cast<size_t>(pixels.width) * kPixelBytes + 1;
    if (static_cast<size_t>(pixels.height) > std::numeric_limits<size_t>::max() / filteredRow ||
        pixels.rowBytes < filteredRow - 1) {
        error = "image too large to encode";
        return false;
    }
    if (options.level < 0 || options.level > 9) {
        error = "zlib level must be 0 to 9";
        return false;
    }
    if (options.threads < 0) {
        error = "thread count must not be negative";
        return false;
    }
    // PNG's signed integers exclude -2^31.
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    if (options.offset && (options.offset->x == kMin || options.offset->y == kMin)) {
        error = "image offset out of PNG's range";
        return false;
    }
    return true;
}

// Hands the file on in order: the header chunks before the first band, each
// band's chunks as it comes, the Adler-32 and IEND after the last.
class FileAssembler {
  public:
    FileAssembler(const PngPixels &pixels, const PngEncodeOptions &options, const PngWrite &write)
        : pixels_(pixels), options_(options), write_(write) {}

    bool take(BandResult &band, bool first, bool last, std::string &error) {
        if (!band.error.empty()) {
            error = band.error;
            return false;
        }
        if (first && !put(leadingChunks(pixels_.width, pixels_.height, options_), error)) {
            return false;
        }
        adler_ = adler32_combine(adler_, band.adler, static_cast<z_off_t>(band.filteredBytes));
        if (!put(band.chunks, error)) {
            return false;
        }
        std::vector<uint8_t>().swap(band.chunks);
        if (!last) {
            return true;
        }
        std::vector<uint8_t> tail;
        appendBigEndian32(band.open, static_cast<uint32_t>(adler_));
        appendPngChunk(tail, "IDAT", band.open.data(), band.open.size());
        appendPngChunk(tail, "IEND", nullptr, 0);
        return put(tail, error);
    }

  private:
    bool put(const std::vector<uint8_t> &bytes, std::string &error) {
        if (bytes.empty() || write_(bytes.data(), bytes.size())) {
            return true;
        }
        error = "writing the PNG file stopped";
        return false;
    }

    const PngPixels &pixels_;
    const PngEncodeOptions &options_;
    const PngWrite &write_;
    uLong adler_ = adler32_z(0, nullptr, 0);
};

bool encodeBands(const PngPixels &pixels, const PngEncodeOptions &options, const PngWrite &write,
                 std::string &error) {
    const std::vector<Band> bands = splitIntoBands(pixels.width, pixels.height);
    std::vector<BandResult> results(bands.size());
    const BandEncoder encoder(pixels, options);
    FileAssembler assembler(pixels, options, write);
    platform::OrderedWork work;
    work.count = bands.size();
    work.threads = options.threads;
    if (bands.size() > 1 && platform::threadCount(options.threads) > 1) {
        work.startOrder = costliestFirst(pixels, options, bands);
    }
    work.produce = [&](size_t i, int) {
        encoder.encode(bands[i], results[i]);
        return results[i].error.empty();
    };
    work.consume = [&](size_t i) {
        const bool ok = assembler.take(results[i], i == 0, i + 1 == bands.size(), error);
        results[i] = {};
        return ok;
    };
    if (!platform::runOrdered(work)) {
        for (const BandResult &r : results) {
            if (error.empty() && !r.error.empty()) {
                error = r.error;
            }
        }
        if (error.empty()) {
            error = "PNG encoding stopped";
        }
        return false;
    }
    return true;
}

} // namespace

int32_t pngBandRows(int32_t width, int32_t height) {
    const size_t rowBytes = static_cast<size_t>(std::max(width, 1)) * kPixelBytes;
    return static_cast<int32_t>(
        std::clamp<size_t>(kTargetBandBytes / rowBytes, 1, static_cast<size_t>(std::max(height, 1))));
}

bool encodePngParallel(const PngPixels &pixels, const PngEncodeOptions &options, const PngWrite &write,
                       std::string &error) {
    error.clear();
    if (!checkArguments(pixels, options, error)) {
        return false;
    }
    try {
        return encodeBands(pixels, options, write, error);
    } catch (const std::bad_alloc &) {
        error = "out of memory while encoding PNG";
        return false;
    }
}

bool encodePngParallel(const uint8_t *rgba, int32_t width, int32_t height, const PngEncodeOptions &options,
                       std::vector<uint8_t> &out, std::string &error) {
    out.clear();
    const PngPixels pixels{rgba, static_cast<size_t>(width > 0 ? width : 0) * kPixelBytes, width, height,
                           PngPixelOrder::Rgba};
    const bool ok = encodePngParallel(
        pixels, options,
        [&out](const uint8_t *data, size_t size) {
            out.insert(out.end(), data, data + size);
            return true;
        },
        error);
    if (!ok) {
        out.clear();
    }
    return ok;
}

} // namespace penumbrascope::imageio
