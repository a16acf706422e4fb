// atomic_write.hpp - write a file so that it is either complete or absent.
//
// An AtomicFile writes into a temporary file beside the destination and
// moves it into place on commit(), after flushing it to disk (the disk
// starts writing while the file is being made, so the flush waits little). The temporary
// file is unnamed (O_TMPFILE, linked in at commit) where the file system
// allows it, so not even SIGKILL can leave it behind; elsewhere it has a
// short hidden name, which fits beside any destination name and is removed
// on SIGINT, SIGTERM and SIGHUP as well as on every failure. An existing
// file at the destination is untouched until the commit and keeps its
// permission bits when replaced, and its owner and group where we may give
// them (as root). A destination that is a symbolic link is
// written through: the link stays and its target is replaced, atomically,
// beside the target.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <sys/types.h>

namespace penumbrascope::cli {

class InterruptCleanup;

enum class Existing {
    Replace, // an existing destination is replaced
    Keep,    // an existing destination is an error, checked atomically at commit
};

class AtomicFile {
  public:
    AtomicFile();
    ~AtomicFile(); // discards an uncommitted file
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Starts the temporary file for `path`. With Existing::Keep an existing
    // destination is refused here already. False with `error` (naming the
    // file or folder) on failure.
    bool open(const std::string &path, Existing existing, std::string &error);

    // Appends `bytes`, or writes them at `offset` (for formats whose encoder
    // goes back to fill in a header); the file grows as needed.
    bool write(std::span<const uint8_t> bytes, std::string &error);
    bool writeAt(uint64_t offset, std::span<const uint8_t> bytes, std::string &error);

    // Flushes the file and moves it into place. On failure the temporary
    // file is removed and the destination left as it was.
    bool commit(std::string &error);

    // Removes the temporary file; nothing is left of the write.
    void discard();

    bool isOpen() const { return fd_ >= 0; }
    // The file that is replaced: the destination, or the end of its chain
    // of symbolic links.
    const std::string &target() const { return target_; }

  private:
    bool fail(const std::string &what, std::string &error);
    bool linkUnnamed(std::string &error);
    bool moveNamed(std::string &error);
    void keepOwner();
    void startWriteBack(); // hands the bytes appended since the last call to the disk

    std::string path_, target_, folder_, name_, tempName_;
    Existing existing_ = Existing::Replace;
    int fd_ = -1, folderFd_ = -1;
    bool unnamed_ = false, keepMode_ = false;
    unsigned mode_ = 0;
    uid_t owner_ = 0;
    gid_t group_ = 0;
    uint64_t end_ = 0;
    uint64_t writeBackStart_ = 0;               // the bytes before it are handed to the disk's write-back
    std::unique_ptr<InterruptCleanup> cleanup_; // the hidden name, while there is one
};

// The whole of `bytes` written through an AtomicFile. Returns false and sets
// `error` (naming the folder or file) on failure.
bool writeFileAtomically(const std::string &path, std::span<const uint8_t> bytes, std::string &error);
bool writeFileAtomically(const std::string &path, std::span<const uint8_t> bytes, Existing existing,
                         std::string &error);

// Checks that `path` can be written as an AtomicFile would (its folder, a
// folder or non-file in the way, an existing file with Existing::Keep) by
// starting a temporary file and discarding it.
bool checkWritable(const std::string &path, Existing existing, std::string &error);

// For tests: temporary files get hidden names even where unnamed ones work.
void useNamedTemporariesForTesting(bool named);

// Follows `path` through its symbolic links to the file they end at (which
// need not exist). False with `error` for a loop of links, or a link that
// another user owns in a shared sticky folder (the kernel would not follow
// it there either).
bool resolveOutputPath(const std::string &path, std::string &target, std::string &error);

} // namespace penumbrascope::cli
