// module_image_test.cpp - the built penumbrascope.so as a host loads it:
// its exported names resolve, the string table symbols lie in writable
// memory that stays writable after loading, and the registration and
// global setup work through the loaded image.
#include "host_interface.h"
#include "recording_host.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class LoadedModule : public ::testing::Test {
  protected:
    void SetUp() override {
        handle_ = dlopen(PENUMBRASCOPE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void TearDown() override {
        if (handle_)
            dlclose(handle_);
    }
    void *symbol(const char *name) {
        void *p = dlsym(handle_, name);
        EXPECT_NE(p, nullptr) << name << ": " << dlerror();
        return p;
    }
    void *handle_ = nullptr;
};

// The permissions of the mapping that holds address p, e.g. "rw-p".
std::string MappingPermissions(const void *p) {
    const auto address = reinterpret_cast<uintptr_t>(p);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        uintptr_t start = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) == 3 && address >= start &&
            address < end)
            return perms;
    }
    return "unmapped";
}

uint64_t Word(const void *base, size_t offset) {
    uint64_t w;
    std::memcpy(&w, static_cast<const unsigned char *>(base) + offset, sizeof w);
    return w;
}

TEST_F(LoadedModule, ExportedNamesResolve) {
    for (const char *name : {"FilterMain", "PluginDataEntryFunction", "FrameSetup", "Render",
                             "Vexel_AcquireSuite", "Vexel_ReleaseSuite", "ZVRK_Penumbrascope_G_ztab",
                             "ZVRK_Penumbrascope_G_zhdr", "ZVRK_Penumbrascope_G_zref"})
        symbol(name);
    // Nothing of the implementation is reachable by name.
    for (const char *name : {"ParamsSetup", "UpdateControlState", "GlobalSetup", "LookupText",
                             "_Z10ParamsSetupP9HostInputP10HostOutput"})
        EXPECT_EQ(dlsym(handle_, name), nullptr) << name;
}

// After relocation and RELRO protection the three symbols are still in
// writable pages, and a write to each of them sticks.
TEST_F(LoadedModule, TableSymbolsAreWritableAtRunTime) {
    struct Sym {
        const char *name;
        size_t size;
    } syms[] = {{"ZVRK_Penumbrascope_G_ztab", 576},
                {"ZVRK_Penumbrascope_G_zhdr", 32},
                {"ZVRK_Penumbrascope_G_zref", 8}};
    for (const Sym &s : syms) {
        SCOPED_TRACE(s.name);
        auto *bytes = static_cast<volatile unsigned char *>(symbol(s.name));
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(MappingPermissions(const_cast<unsigned char *>(bytes)).substr(0, 2), "rw");
        EXPECT_EQ(MappingPermissions(const_cast<unsigned char *>(bytes + s.size - 1)).substr(0, 2), "rw");
        // Flip the last byte and restore it.
        const unsigned char last = bytes[s.size - 1];
        bytes[s.size - 1] = static_cast<unsigned char>(last ^ 0x5A);
        EXPECT_EQ(bytes[s.size - 1], static_cast<unsigned char>(last ^ 0x5A));
        bytes[s.size - 1] = last;
    }
}

// The layout as the host reads it from the loaded image: the reference
// holds the header's address, the header names the array and its extent.
TEST_F(LoadedModule, ReferenceHeaderAndTableAreLinked) {
    void *ztab = symbol("ZVRK_Penumbrascope_G_ztab");
    void *zhdr = symbol("ZVRK_Penumbrascope_G_zhdr");
    void *zref = symbol("ZVRK_Penumbrascope_G_zref");
    ASSERT_TRUE(ztab && zhdr && zref);
    EXPECT_EQ(Word(zref, 0), reinterpret_cast<uintptr_t>(zhdr));
    EXPECT_STREQ(reinterpret_cast<const char *>(Word(zhdr, 0)), "ZVRK_Penumbrascope");
    EXPECT_EQ(Word(zhdr, 8), 18u);
    EXPECT_EQ(Word(zhdr, 16), reinterpret_cast<uintptr_t>(ztab));
    EXPECT_EQ(Word(zhdr, 24), 0u);
    EXPECT_STREQ(reinterpret_cast<const char *>(Word(ztab, 32)),
                 "$$$/Vexel/Penumbrascope/LStr/0001=Shadow Color");
}

TEST_F(LoadedModule, RegistrationNamesTheExportedEntryPoint) {
    auto registerFn = reinterpret_cast<PluginDataEntryFn>(symbol("PluginDataEntryFunction"));
    ASSERT_NE(registerFn, nullptr);
    RecordingHost host;
    ASSERT_EQ(registerFn(nullptr, &RecordingHost::registerEffect), 0);
    auto calls = host.argsOf<RegisterEffectArgs>();
    ASSERT_EQ(calls.size(), 1u);
    void *entry = dlsym(handle_, calls[0].entryPointName.c_str());
    EXPECT_NE(entry, nullptr);
    EXPECT_EQ(entry, symbol("FilterMain"));
}

TEST_F(LoadedModule, GlobalSetupHandsTheLoadedHeaderToTheHost) {
    auto filterMain = reinterpret_cast<FilterMainFn>(symbol("FilterMain"));
    ASSERT_NE(filterMain, nullptr);
    RecordingHost host;
    ASSERT_EQ(filterMain(CMD_GLOBAL_SETUP, &host.in, &host.out, nullptr, nullptr), 0);
    auto opens = host.argsOf<OpenStringTableArgs>();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].holderValue, symbol("ZVRK_Penumbrascope_G_zhdr"));
    ASSERT_EQ(filterMain(CMD_ABOUT, &host.in, &host.out, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(host.out.message).rfind("Penumbrascope, v1.1", 0), 0u);
    EXPECT_EQ(filterMain(CMD_GLOBAL_TEARDOWN, &host.in, &host.out, nullptr, nullptr), 0);
    EXPECT_EQ(host.liveHandles(), 0u);
}

} // namespace
