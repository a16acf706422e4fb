// fake_module_access.hpp - reads the counters that a fake module exports.
//
// The test keeps its own dlopen of the module file, so the counters outlive
// the host's unload and can be read after teardown.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>

class FakeModuleAccess {
  public:
    explicit FakeModuleAccess(const std::string &path)
        : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        EXPECT_NE(handle_, nullptr) << dlerror();
        for (const char *name :
             {"FakeSetupCount", "FakeTeardownCount", "FakeUpdateControlsCount", "FakeParamChangedCount"})
            counter(name) = 0;
    }
    ~FakeModuleAccess() {
        if (handle_ != nullptr)
            dlclose(handle_);
    }
    FakeModuleAccess(const FakeModuleAccess &) = delete;
    FakeModuleAccess &operator=(const FakeModuleAccess &) = delete;

    template <typename T = int> T &variable(const char *name) {
        void *p = handle_ != nullptr ? dlsym(handle_, name) : nullptr;
        if (p == nullptr) {
            ADD_FAILURE() << "no " << name;
            static T dummy{};
            return dummy;
        }
        return *static_cast<T *>(p);
    }
    int &counter(const char *name) { return variable<int>(name); }

  private:
    void *handle_;
};
