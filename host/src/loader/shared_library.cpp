// shared_library.cpp - dlopen/dlsym/dlclose with dlerror()'s text kept.
#include "loader/shared_library.hpp"

#include <dlfcn.h>
#include <utility>

namespace penumbrascope::host {
namespace {

// dlerror()'s text, which starts with the file's name when it concerns one.
std::string loaderError(const std::string &path, const char *fallback) {
    const char *why = dlerror();
    std::string error = why != nullptr ? why : fallback;
    if (const std::string named = path + ": "; error.starts_with(named) && error.size() > named.size())
        error.erase(0, named.size());
    return error;
}

} // namespace

SharedLibrary::~SharedLibrary() {
    close();
}

SharedLibrary::SharedLibrary(SharedLibrary &&other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

SharedLibrary &SharedLibrary::operator=(SharedLibrary &&other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

bool SharedLibrary::open(const std::string &path, std::string &error) {
    close();
    dlerror();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    path_ = path;
    if (handle_ == nullptr) {
        error = loaderError(path, "unknown loader error");
        return false;
    }
    return true;
}

void *SharedLibrary::symbol(const char *name, std::string &error) const {
    if (handle_ == nullptr) {
        error = "no module loaded";
        return nullptr;
    }
    dlerror();
    void *address = dlsym(handle_, name);
    if (address == nullptr) {
        error = loaderError(path_, (std::string(name) + " is null").c_str());
    }
    return address;
}

void SharedLibrary::close() {
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

} // namespace penumbrascope::host
