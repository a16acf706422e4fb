// codecs.hpp - the per-format readers and encoders behind image_reader.hpp
// and image_writer.hpp.
#pragma once

#include "penumbrascope/imageio/image_reader.hpp"
#include "penumbrascope/imageio/image_writer.hpp"

#include <cstdio>

namespace penumbrascope::imageio {

// `file` is read from its start.
bool readPngFile(std::FILE *file, const ReadOptions &options, ReadResult &result, std::string &error);
bool readPngMemory(const uint8_t *data, size_t size, const ReadOptions &options, ReadResult &result,
                   std::string &error);
bool readTiffFile(const std::string &path, const ReadOptions &options, ReadResult &result,
                  std::string &error);
bool readTiffMemory(const uint8_t *data, size_t size, const ReadOptions &options, ReadResult &result,
                    std::string &error);

bool readJpeg(const uint8_t *data, size_t size, const ReadOptions &options, ReadResult &result,
              std::string &error);
bool readWebp(const uint8_t *data, size_t size, const ReadOptions &options, ReadResult &result,
              std::string &error);

// A JPEG's stored size and EXIF orientation (0 when it has none) from its
// header, read from `file` up to its first scan.
bool readJpegHeader(std::FILE *file, uint32_t &width, uint32_t &height, int &orientation, std::string &error);

bool encodePng(const Image &image, const WriteOptions &options, std::vector<uint8_t> &out,
               std::vector<std::string> &notes, std::string &error);
bool encodeTiff(const Image &image, const WriteOptions &options, std::vector<uint8_t> &out,
                std::vector<std::string> &notes, std::string &error);
bool encodeJpeg(const Image &image, const WriteOptions &options, std::vector<uint8_t> &out,
                std::vector<std::string> &notes, std::string &error);
bool encodeWebp(const Image &image, const WriteOptions &options, std::vector<uint8_t> &out,
                std::vector<std::string> &notes, std::string &error);

// The size check shared by the readers: false with a message when the image
// is empty or over the limit.
bool checkImageSize(uint64_t width, uint64_t height, const ReadOptions &options, std::string &error);

} // namespace penumbrascope::imageio
