// save_render.cpp - names the saved render and writes it through a
// temporary file in the same folder, renamed over the target once complete.
#include "save_render.hpp"

#include <penumbrascope/imageio/image_writer.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace penumbrascope::cli::preview {
namespace {

Status writeAtomically(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return Status::error(1, "cannot create a file beside " + path + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return Status::error(1, "cannot write " + path + ": " + std::strerror(error));
        }
        done += static_cast<size_t>(n);
    }
    const bool synced = ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    const int syncError = errno;
    if (::close(fd) != 0 || !synced) {
        const int error = synced ? errno : syncError;
        ::unlink(temp.c_str());
        return Status::error(1, "cannot write " + path + ": " + std::strerror(error));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return Status::error(1, "cannot replace " + path + ": " + std::strerror(error));
    }
    return {};
}

} // namespace

std::string saveRenderPath(const std::string &inputPath) {
    const std::filesystem::path input(inputPath);
    return (input.parent_path() / (input.stem().string() + "-shadow.png")).string();
}

Status saveRender(const RenderResult &result, const std::string &path) {
    imageio::Image image{result.image.width, result.image.height, result.image.rgba};
    imageio::WriteOptions options;
    options.position = imageio::Position{-result.originX, -result.originY};
    std::vector<uint8_t> png;
    std::vector<std::string> notes;
    std::string error;
    if (!imageio::encodeImage(imageio::Format::Png, image, options, png, notes, error))
        return Status::error(1, error);
    return writeAtomically(path, png);
}

} // namespace penumbrascope::cli::preview
