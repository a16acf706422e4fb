// module_file.cpp - the ownership and permission checks on a module file and
// the folders above it, made before the file is loaded.
#include "loader/module_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace penumbrascope::host {
namespace {

bool trustedOwner(uid_t owner) {
    return owner == 0 || owner == ::geteuid();
}

// Writable by a user other than the owner: anyone, or a group not our own.
bool writableByOthers(const struct stat &st) {
    return (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid());
}

std::string modeText(const struct stat &st) {
    char text[8];
    std::snprintf(text, sizeof text, "%03o", static_cast<unsigned>(st.st_mode & 0777));
    return text;
}

// `folder` holds `child`, whose owner is `childOwner`: may anyone else
// rename or replace the child there? `st` receives the folder's status.
bool folderProtects(const std::filesystem::path &folder, uid_t childOwner, struct stat &st,
                    std::string &error) {
    if (::stat(folder.c_str(), &st) != 0) {
        error = "cannot check the folder " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    if (!trustedOwner(st.st_uid)) {
        error = "the folder " + folder.string() + " belongs to another user";
        return false;
    }
    const bool sticky = (st.st_mode & S_ISVTX) != 0;
    if (writableByOthers(st) && !(sticky && trustedOwner(childOwner))) {
        error = "other users can write in the folder " + folder.string() + " (mode " + modeText(st) + ")";
        return false;
    }
    return true;
}

} // namespace

std::string moduleFilePath(const std::string &path) {
    return path.find('/') == std::string::npos ? "./" + path : path;
}

bool checkModuleFile(const std::string &path, std::string &error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path file = fs::canonical(path, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return false;
    }
    if (!trustedOwner(st.st_uid)) {
        error = "the file belongs to another user (uid " + std::to_string(st.st_uid) + ")";
        return false;
    }
    if (writableByOthers(st)) {
        error = "other users can write the file (mode " + modeText(st) + ")";
        return false;
    }
    uid_t owner = st.st_uid;
    for (fs::path folder = file.parent_path();; folder = folder.parent_path()) {
        struct stat dir {};
        if (!folderProtects(folder, owner, dir, error)) {
            return false;
        }
        if (folder == folder.root_path()) {
            return true;
        }
        owner = dir.st_uid;
    }
}

} // namespace penumbrascope::host
