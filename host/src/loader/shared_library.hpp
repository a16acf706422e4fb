// shared_library.hpp - a loaded module file, unloaded when the object dies.
#pragma once

#include <string>

namespace penumbrascope::host {

class SharedLibrary {
  public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(SharedLibrary &&other) noexcept;
    SharedLibrary &operator=(SharedLibrary &&other) noexcept;
    SharedLibrary(const SharedLibrary &) = delete;
    SharedLibrary &operator=(const SharedLibrary &) = delete;

    // dlopen with RTLD_NOW | RTLD_LOCAL. On failure `error` holds dlerror()'s
    // text without the file's name, which the caller gives.
    bool open(const std::string &path, std::string &error);
    // The address of an exported symbol, or null with dlerror()'s text
    // (without the file's name).
    void *symbol(const char *name, std::string &error) const;
    bool isOpen() const { return handle_ != nullptr; }
    void close();

  private:
    void *handle_ = nullptr;
    std::string path_;
};

} // namespace penumbrascope::host
