// image_output.cpp - the output's format from its extension, then encode
// straight into an atomic file as the file is made, or to standard output.
// A name that gives no format is told apart: a folder, a
// known image format that is not written, no extension, an unknown one.
#include "penumbrascope/frontend/image_output.hpp"
#include "penumbrascope/frontend/atomic_write.hpp"
#include "penumbrascope/frontend/terminal_text.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace penumbrascope::cli {

namespace {

constexpr const char *kWritten = "use .png, .tif, .tiff, .jpg, .jpeg or .webp";

// Image formats people name outputs after that the tool does not write.
std::optional<std::string_view> knownImageFormat(std::string_view extension) {
    static const std::pair<std::string_view, std::string_view> known[] = {
        {"jpg", "JPEG"},  {"jpeg", "JPEG"}, {"jpe", "JPEG"},         {"jfif", "JPEG"},     {"webp", "WebP"},
        {"gif", "GIF"},   {"bmp", "BMP"},   {"exr", "OpenEXR"},      {"psd", "Photoshop"}, {"heic", "HEIF"},
        {"heif", "HEIF"}, {"avif", "AVIF"}, {"jxl", "JPEG XL"},      {"jp2", "JPEG 2000"}, {"tga", "TGA"},
        {"ppm", "PPM"},   {"pgm", "PGM"},   {"pnm", "PNM"},          {"pam", "PAM"},       {"svg", "SVG"},
        {"ico", "ICO"},   {"dds", "DDS"},   {"hdr", "Radiance HDR"}, {"xcf", "XCF"},       {"pdf", "PDF"},
        {"apng", "APNG"}, {"qoi", "QOI"},   {"dpx", "DPX"},          {"cin", "Cineon"},
    };
    std::string lower(extension);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto &[ext, name] : known) {
        if (ext == lower) {
            return name;
        }
    }
    return std::nullopt;
}

bool writeStandardOutput(const std::vector<uint8_t> &bytes, std::string &error) {
    errno = 0;
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    if (std::fflush(stdout) != 0 || written != bytes.size() || std::ferror(stdout)) {
        error = std::string("standard output: cannot write the image (") +
                (errno != 0 ? std::strerror(errno) : "short write") + ")";
        return false;
    }
    return true;
}

} // namespace

std::optional<imageio::Position> storedPosition(bool placed, int32_t originX, int32_t originY,
                                                const std::optional<imageio::CanvasPosition> &input,
                                                int downsample) {
    if (!placed && !input) {
        return std::nullopt;
    }
    int64_t x = placed ? -int64_t{originX} : 0, y = placed ? -int64_t{originY} : 0;
    if (input) {
        x += static_cast<int64_t>(std::floor(double(input->x) / downsample));
        y += static_cast<int64_t>(std::floor(double(input->y) / downsample));
    }
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) {
        return std::nullopt;
    }
    return imageio::Position{static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

bool outputFormatFor(const std::string &path, imageio::Format &format, std::string &error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!path.empty() && (path.back() == '/' || fs::is_directory(path, ec))) {
        error = path + ": is a folder; give the output file's name (e.g. " +
                (path.back() == '/' ? path : path + "/") + "shadow.png)";
        return false;
    }
    return formatForName(path, format, error);
}

bool formatForName(const std::string &path, imageio::Format &format, std::string &error) {
    namespace fs = std::filesystem;
    if (const auto found = imageio::formatFromExtension(path)) {
        format = *found;
        return true;
    }
    const std::string extension = fs::path(path).extension().string();
    if (extension.size() <= 1) {
        error = path + ": the name has no extension to tell the output format; " + kWritten;
    } else if (const auto name = knownImageFormat(std::string_view(extension).substr(1))) {
        error = path + ": " + std::string(*name) + " is not a format the tool writes; " + kWritten;
    } else {
        // Quoted: a blank copied in after ".png" is otherwise invisible.
        error = path + ": unknown extension " + quotedValue(extension) + "; " + kWritten;
    }
    return false;
}

namespace {

// The encoder's bytes written into the temporary file as they come. The
// first failure is the one kept: an encoder may write again after it (the
// TIFF writer's directory), and the file is closed by then.
class AtomicFileSink final : public imageio::ByteSink {
  public:
    explicit AtomicFileSink(AtomicFile &file) : file_(file) {}
    bool writeAt(uint64_t offset, const uint8_t *data, size_t size) override {
        return error_.empty() && file_.writeAt(offset, {data, size}, error_);
    }
    const std::string &error() const { return error_; }

  private:
    AtomicFile &file_;
    std::string error_;
};

imageio::ConstPixelRows rowsOf(const imageio::Image &image) {
    return {image.rgba.data(), static_cast<size_t>(image.width) * 4, image.width, image.height,
            imageio::PixelOrder::Rgba};
}

bool sizeMatches(const imageio::Image &image) {
    return image.width > 0 && image.height > 0 &&
           image.rgba.size() == static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4;
}

} // namespace

bool writeImageFile(const std::string &path, const imageio::ConstPixelRows &pixels,
                    const imageio::WriteOptions &options, std::vector<std::string> &notes, std::string &error,
                    Existing existing) {
    imageio::Format format;
    if (!outputFormatFor(path, format, error)) {
        return false;
    }
    return writeImageAs(path, format, pixels, options, notes, error, existing);
}

bool writeImageFile(const std::string &path, const imageio::Image &image,
                    const imageio::WriteOptions &options, std::vector<std::string> &notes, std::string &error,
                    Existing existing) {
    imageio::Format format;
    if (!outputFormatFor(path, format, error)) {
        return false;
    }
    return writeImageAs(path, format, image, options, notes, error, existing);
}

namespace {

// The encoding into a file or standard output; `encode` makes the bytes.
template <class Encode>
bool writeEncoded(const std::string &path, Existing existing, std::string &error, const Encode &encode) {
    if (path == "-") {
        std::vector<uint8_t> bytes;
        imageio::VectorSink sink(bytes);
        if (!encode(sink)) {
            error = "standard output: " + error;
            return false;
        }
        return writeStandardOutput(bytes, error);
    }
    AtomicFile file;
    if (!file.open(path, existing, error)) {
        return false;
    }
    AtomicFileSink sink(file);
    if (!encode(sink)) {
        // A failed write names the file and the system's reason already.
        error = sink.error().empty() ? path + ": " + error : sink.error();
        return false; // the temporary file goes with `file`
    }
    return file.commit(error);
}

} // namespace

bool writeImageAs(const std::string &path, imageio::Format format, const imageio::ConstPixelRows &pixels,
                  const imageio::WriteOptions &options, std::vector<std::string> &notes, std::string &error,
                  Existing existing) {
    return writeEncoded(path, existing, error, [&](imageio::ByteSink &sink) {
        return imageio::encodeImage(format, pixels, options, sink, notes, error);
    });
}

bool writeImageConsuming(const std::string &path, imageio::Format format, const imageio::PixelRows &pixels,
                         const imageio::WriteOptions &options, std::vector<std::string> &notes,
                         std::string &error, Existing existing) {
    return writeEncoded(path, existing, error, [&](imageio::ByteSink &sink) {
        return imageio::encodeImageConsuming(format, pixels, options, sink, notes, error);
    });
}

bool writeImageAs(const std::string &path, imageio::Format format, const imageio::Image &image,
                  const imageio::WriteOptions &options, std::vector<std::string> &notes, std::string &error,
                  Existing existing) {
    if (!sizeMatches(image)) {
        error = (path == "-" ? "standard output" : path) + ": the image's size does not match its pixels";
        return false;
    }
    return writeImageAs(path, format, rowsOf(image), options, notes, error, existing);
}

} // namespace penumbrascope::cli
