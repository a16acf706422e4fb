// shared_library.cpp - dlopen/dlsym/dlclose with dlerror()'s text kept.
#include "loader/shared_library.hpp"

#include <dlfcn.h>
#include <utility>

namespace penumbrascope::host {

SharedLibrary::~SharedLibrary() {
    close();
}

SharedLibrary::SharedLibrary(SharedLibrary &&other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary &SharedLibrary::operator=(SharedLibrary &&other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

bool SharedLibrary::open(const std::string &path, std::string &error) {
    close();
    dlerror();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char *why = dlerror();
        error = why != nullptr ? why : "unknown loader error";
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
        const char *why = dlerror();
        error = why != nullptr ? why : std::string(name) + " is null";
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
