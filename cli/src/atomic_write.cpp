// atomic_write.cpp - temporary file in the destination's folder, fsync,
// rename into place.
#include "penumbrascope/cli/atomic_write.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace penumbrascope::cli {
namespace {

std::string systemError() {
    return std::strerror(errno);
}

// Permission bits a newly created file would get from the process's umask.
mode_t creationMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

bool writeFileAtomically(const std::string &path, std::span<const uint8_t> bytes, std::string &error) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    if (target.filename().empty()) {
        error = path + ": not a file name";
        return false;
    }
    std::error_code ec;
    if (fs::is_directory(target, ec)) {
        error = path + ": is a folder";
        return false;
    }
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string name = ".";
    name += target.filename().string();
    name += ".XXXXXX";
    std::string temp = (folder / name).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = "cannot write in " + folder.string() + ": " + systemError();
        return false;
    }
    auto fail = [&](const std::string &what) {
        error = path + ": " + what + ": " + systemError();
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    };
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("write failed");
        }
        done += static_cast<size_t>(n);
    }
    // mkstemp creates the file private to its owner; give it the usual mode.
    if (::fchmod(fd, creationMode()) != 0) {
        return fail("cannot set permissions");
    }
    if (::fsync(fd) != 0) {
        return fail("write failed");
    }
    if (::close(fd) != 0) {
        error = path + ": write failed: " + systemError();
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": cannot move the finished file into place: " + systemError();
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace penumbrascope::cli
