// atomic_write.cpp - the AtomicFile: an unnamed or short hidden temporary
// file in the destination's folder, flushed, then linked or renamed into
// place; symbolic links at the destination followed to their target.
//
// The disk is set writing while the file is still being made: each
// megabyte or so appended is handed to the kernel's write-back at once
// (sync_file_range), so that the flush at the commit finds most of the file
// on its way or written already and waits for the last part only. The flush
// alone decides whether the file is durable; the early write-back only
// starts it sooner.
#include "penumbrascope/frontend/atomic_write.hpp"
#include "interrupt_cleanup.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace penumbrascope::cli {
namespace {

namespace fs = std::filesystem;

std::string systemError() {
    return std::strerror(errno);
}

// ".penumbrascope-" and eight random letters or digits: 23 bytes, whatever
// the destination's name.
std::string hiddenName() {
    static std::atomic<uint64_t> counter{0};
    uint64_t x = (uint64_t(::getpid()) << 40) ^ counter.fetch_add(1) ^
                 static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // splitmix64's finaliser spreads the bits.
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    x ^= x >> 31;
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".penumbrascope-";
    for (int i = 0; i < 8; ++i, x /= 36) {
        name += alphabet[x % 36];
    }
    return name;
}

// A link in a sticky folder that anyone may write to, owned neither by us
// nor by the folder's owner: the kernel's protected_symlinks rule.
bool plantedLink(const fs::path &folder, const struct stat &link) {
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0) {
        return false;
    }
    return (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH) && link.st_uid != ::geteuid() &&
           link.st_uid != dir.st_uid;
}

std::atomic<bool> namedOnly{false};

// Unnamed files are linked in through /proc/self/fd.
bool unnamedAvailable() {
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available && !namedOnly.load(std::memory_order_relaxed);
}

// Runs `create` with fresh hidden names until one is not taken; the name is
// registered for removal on interrupts before it exists.
template <typename Create>
bool createHidden(int folder, std::string &name, std::unique_ptr<InterruptCleanup> &cleanup, Create create) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = hiddenName();
        cleanup = std::make_unique<InterruptCleanup>(folder, name);
        if (create(name)) {
            return true;
        }
        cleanup.reset();
        if (errno != EEXIST) {
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

} // namespace

bool resolveOutputPath(const std::string &path, std::string &target, std::string &error) {
    fs::path current(path);
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = current.string();
            return true;
        }
        const fs::path folder = current.parent_path().empty() ? fs::path(".") : current.parent_path();
        if (plantedLink(folder, st)) {
            error = path + ": not following " + current.string() +
                    ", a symbolic link of another user in a shared folder";
            return false;
        }
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), buffer, sizeof buffer);
        if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) {
            error = path + ": cannot read the symbolic link " + current.string();
            return false;
        }
        const fs::path link(std::string(buffer, static_cast<size_t>(n)));
        current = link.is_absolute() ? link : folder / link;
    }
    error = path + ": too many levels of symbolic links";
    return false;
}

AtomicFile::AtomicFile() = default;

AtomicFile::~AtomicFile() {
    discard();
}

bool AtomicFile::fail(const std::string &what, std::string &error) {
    error = path_ + ": " + what + ": " + systemError();
    discard();
    return false;
}

bool AtomicFile::open(const std::string &path, Existing existing, std::string &error) {
    discard();
    path_ = path;
    existing_ = existing;
    // What the links lead to decides first: /dev/stdout and /proc/self/fd/N
    // are links whose text names no file, only the pipe or terminal open there.
    struct stat end {};
    if (::stat(path.c_str(), &end) == 0 && !S_ISREG(end.st_mode) && !S_ISDIR(end.st_mode)) {
        error =
            path + ": is not a regular file, so it is not replaced" +
            (S_ISFIFO(end.st_mode) || path.rfind("/dev/std", 0) == 0 ? " (- writes standard output)" : "");
        return false;
    }
    if (!resolveOutputPath(path, target_, error)) {
        return false;
    }
    const fs::path target(target_);
    name_ = target.filename().string();
    if (name_.empty() || name_ == "." || name_ == "..") {
        error = path + ": not a file name";
        return false;
    }
    folder_ = target.parent_path().empty() ? std::string(".") : target.parent_path().string();
    folderFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0 && errno == EACCES) { // writable but not readable: no flush of the folder
        folderFd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (folderFd_ < 0) {
        error = errno == ENOENT    ? path + ": the folder " + folder_ + " does not exist"
                : errno == ENOTDIR ? path + ": " + folder_ + " is not a folder"
                                   : "cannot write in " + folder_ + ": " + systemError();
        return false;
    }
    struct stat st {};
    if (::fstatat(folderFd_, name_.c_str(), &st, 0) == 0) {
        // A file the user may not write to is not replaced either, although
        // the rename could: its mode says to leave it, as cp and the image
        // tools do.
        const bool readOnly = S_ISREG(st.st_mode) &&
                              ::faccessat(folderFd_, name_.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
        const char *refusal = S_ISDIR(st.st_mode)          ? "is a folder"
                              : !S_ISREG(st.st_mode)       ? "is not a regular file, so it is not replaced"
                              : existing == Existing::Keep ? "already exists (not replaced)"
                              : readOnly                   ? "is read-only, so it is not replaced"
                                                           : nullptr;
        if (refusal) {
            error = path + ": " + refusal;
            discard();
            return false;
        }
        keepMode_ = true;
        mode_ = st.st_mode & 07777;
        owner_ = st.st_uid;
        group_ = st.st_gid;
    }
    // The kernel applies the umask to 0666, as for any new file.
    if (unnamedAvailable()) {
        fd_ = ::openat(folderFd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        unnamed_ = fd_ >= 0;
    }
    if (fd_ < 0 && !createHidden(folderFd_, tempName_, cleanup_, [&](const std::string &name) {
            fd_ = ::openat(folderFd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            return fd_ >= 0;
        })) {
        error = "cannot write in " + folder_ + ": " + systemError();
        tempName_.clear();
        discard();
        return false;
    }
    return true;
}

bool AtomicFile::writeAt(uint64_t offset, std::span<const uint8_t> bytes, std::string &error) {
    if (fd_ < 0) {
        error = path_ + ": write failed: the file is not open";
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("write failed", error);
        }
        done += static_cast<size_t>(n);
    }
    end_ = std::max(end_, offset + bytes.size());
    startWriteBack();
    return true;
}

void AtomicFile::startWriteBack() {
    // From a megabyte on: the TIFF writer's strips of just under one go two
    // at a time. The tool's whole run on a 4K TIFF (33 MB out) took 11-15 %
    // less than with ranges of 4 MB and more, and 9-12 % less than strip by
    // strip.
    constexpr uint64_t kWriteBackBytes = uint64_t{1} << 20;
    if (end_ - writeBackStart_ < kWriteBackBytes) {
        return;
    }
    // Asynchronous: it queues the dirty pages of the range and returns. A
    // file system that cannot do it leaves all to the flush.
    (void)::sync_file_range(fd_, static_cast<off_t>(writeBackStart_),
                            static_cast<off_t>(end_ - writeBackStart_), SYNC_FILE_RANGE_WRITE);
    writeBackStart_ = end_;
}

bool AtomicFile::write(std::span<const uint8_t> bytes, std::string &error) {
    return writeAt(end_, bytes, error);
}

bool AtomicFile::linkUnnamed(std::string &error) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    auto linkAs = [&](const std::string &name) {
        return ::linkat(AT_FDCWD, self.c_str(), folderFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    };
    if (existing_ == Existing::Keep) {
        if (linkAs(name_)) {
            return true;
        }
        if (errno != EEXIST) {
            return fail("cannot move the finished file into place", error);
        }
        error = path_ + ": already exists (not replaced)";
        discard();
        return false;
    }
    // A name of its own first, since a link cannot replace a file.
    if (!createHidden(folderFd_, tempName_, cleanup_, linkAs)) {
        tempName_.clear();
        return fail("cannot move the finished file into place", error);
    }
    unnamed_ = false; // from here on it has a name to remove on failure
    return moveNamed(error);
}

bool AtomicFile::moveNamed(std::string &error) {
    int moved = -1;
    if (existing_ == Existing::Keep) {
        moved = ::renameat2(folderFd_, tempName_.c_str(), folderFd_, name_.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // No RENAME_NOREPLACE here: a hard link is refused just as atomically.
            moved = ::linkat(folderFd_, tempName_.c_str(), folderFd_, name_.c_str(), 0);
            if (moved == 0) {
                ::unlinkat(folderFd_, tempName_.c_str(), 0);
            }
        }
        if (moved != 0 && errno == EEXIST) {
            error = path_ + ": already exists (not replaced)";
            discard();
            return false;
        }
    } else {
        moved = ::renameat(folderFd_, tempName_.c_str(), folderFd_, name_.c_str());
    }
    if (moved != 0) {
        return fail("cannot move the finished file into place", error);
    }
    tempName_.clear();
    cleanup_.reset();
    return true;
}

bool AtomicFile::commit(std::string &error) {
    if (fd_ < 0) {
        error = path_ + ": write failed: the file is not open";
        return false;
    }
    if (keepMode_) {
        keepOwner();
        if (::fchmod(fd_, static_cast<mode_t>(mode_)) != 0) {
            return fail("cannot set permissions", error);
        }
    }
    if (::fsync(fd_) != 0) {
        return fail("write failed", error);
    }
    if (!(unnamed_ ? linkUnnamed(error) : moveNamed(error))) {
        return false;
    }
    ::fsync(folderFd_); // the new name on disk too; a folder opened O_PATH cannot be
    discard();          // nothing is left to remove: only closes
    return true;
}

// The replaced file's owner and group, where we may give them (root may;
// another user may give only a group of their own). Where we may not, the
// new file is ours, as any file we create. Before the mode is set: a change
// of owner clears the set-user-ID and set-group-ID bits.
void AtomicFile::keepOwner() {
    struct stat now {};
    if (::fstat(fd_, &now) != 0 || (now.st_uid == owner_ && now.st_gid == group_)) {
        return;
    }
    if (::fchown(fd_, owner_, group_) != 0 && now.st_gid != group_) {
        (void)::fchown(fd_, static_cast<uid_t>(-1), group_);
    }
}

void AtomicFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempName_.empty()) {
        ::unlinkat(folderFd_, tempName_.c_str(), 0);
        tempName_.clear();
    }
    cleanup_.reset(); // before the folder's descriptor it refers to is closed
    if (folderFd_ >= 0) {
        ::close(folderFd_);
        folderFd_ = -1;
    }
    unnamed_ = keepMode_ = false;
    end_ = writeBackStart_ = 0;
}

bool checkWritable(const std::string &path, Existing existing, std::string &error) {
    AtomicFile probe;
    return probe.open(path, existing, error);
}

void useNamedTemporariesForTesting(bool named) {
    namedOnly.store(named, std::memory_order_relaxed);
}

bool writeFileAtomically(const std::string &path, std::span<const uint8_t> bytes, Existing existing,
                         std::string &error) {
    AtomicFile file;
    return file.open(path, existing, error) && file.write(bytes, error) && file.commit(error);
}

bool writeFileAtomically(const std::string &path, std::span<const uint8_t> bytes, std::string &error) {
    return writeFileAtomically(path, bytes, Existing::Replace, error);
}

} // namespace penumbrascope::cli
