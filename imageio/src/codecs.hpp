// codecs.hpp - the per-format readers and encoders behind image_reader.hpp
// and image_writer.hpp.
#pragma once

#include "penumbrascope/imageio/image_reader.hpp"
#include "penumbrascope/imageio/image_writer.hpp"
#include "penumbrascope/imageio/pixel_rows.hpp"

#include <cstdio>

namespace penumbrascope::imageio {

// The PNG readers fill `result.image`, or with `allocate` given they may
// fill the memory it hands out instead (`result.image` then stays empty).
// `file` is read from its start.
bool readPngFile(std::FILE *file, const ReadOptions &options, const PixelAllocator *allocate,
                 ReadResult &result, std::string &error);
bool readPngMemory(const uint8_t *data, size_t size, const ReadOptions &options,
                   const PixelAllocator *allocate, ReadResult &result, std::string &error);
// The TIFF readers likewise.
bool readTiffFile(const std::string &path, const ReadOptions &options, const PixelAllocator *allocate,
                  ReadResult &result, std::string &error);
bool readTiffMemory(const uint8_t *data, size_t size, const ReadOptions &options,
                    const PixelAllocator *allocate, ReadResult &result, std::string &error);

// The JPEG reader fills `result.image`; the WebP reader likewise, or with
// `allocate` given the memory it hands out.
bool readJpeg(const uint8_t *data, size_t size, const ReadOptions &options, ReadResult &result,
              std::string &error);
bool readWebp(const uint8_t *data, size_t size, const ReadOptions &options, const PixelAllocator *allocate,
              ReadResult &result, std::string &error);

// The most bytes a JPEG that starts with `data` may take: once its frame
// header is among them, room for its pixels (8 bytes a sample) and metadata;
// before, room for the metadata that comes first. A stream is read no
// further.
uint64_t jpegStreamBound(const uint8_t *data, size_t size);

// The most bytes one file may take in memory under `options` (the caller's
// maxInputBytes, or what an image within maxPixels could need), with the
// message for a file over it.
uint64_t byteLimit(const ReadOptions &options, std::string *message = nullptr);

// A JPEG's stored size and EXIF orientation (0 when it has none) from its
// header, read from `file` up to its first scan.
bool readJpegHeader(std::FILE *file, uint32_t &width, uint32_t &height, int &orientation, std::string &error);

// `pixels` are checked already: a positive size, rows at least width * 4
// bytes apart. PNG, TIFF and JPEG stream into `sink`; WebP makes the whole
// file in `out`.
bool encodePng(const ConstPixelRows &pixels, const WriteOptions &options, ByteSink &sink,
               std::vector<std::string> &notes, std::string &error);
// With `expendable` (the same rows, writable) the TIFF encoder may change the
// rows as it goes; null keeps them as they are.
bool encodeTiff(const ConstPixelRows &pixels, const WriteOptions &options, ByteSink &sink,
                std::vector<std::string> &notes, std::string &error, uint8_t *expendable = nullptr);
bool encodeJpeg(const ConstPixelRows &pixels, const WriteOptions &options, ByteSink &sink,
                std::vector<std::string> &notes, std::string &error);
bool encodeWebp(const ConstPixelRows &pixels, const WriteOptions &options, std::vector<uint8_t> &out,
                std::vector<std::string> &notes, std::string &error);

// Copies `pixels` into `out` as packed R, G, B, A rows, width * 4 bytes
// each.
void packRgbaRows(const ConstPixelRows &pixels, uint8_t *out);

// An allocator that makes `image` width x height packed R, G, B, A pixels.
PixelAllocator imageAllocator(Image &image);

// Hands decoded rows of `order` (R, G, B, A unless said), `stride` bytes
// apart, to `allocate`: they are copied into the memory given, in its order,
// on `threads` threads.
bool deliverRows(const uint8_t *pixels, size_t stride, int32_t width, int32_t height,
                 const PixelAllocator &allocate, std::string &error, PixelOrder order = PixelOrder::Rgba,
                 int threads = 1);

// The same for a decoded `image`, whose own pixels are then freed.
bool deliverImage(Image &image, const PixelAllocator &allocate, std::string &error);

// The note for an image of `space` ("CMYK", "YCCK") turned into RGB.
std::string formulaConversionNote(const char *space);

// The size check shared by the readers: false with a message when the image
// is empty or over the limit.
bool checkImageSize(uint64_t width, uint64_t height, const ReadOptions &options, std::string &error);

} // namespace penumbrascope::imageio
