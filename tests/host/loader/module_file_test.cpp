// module_file_test.cpp - a module file that another user could have written
// or swapped in is refused before it is loaded, and a bare file name means
// the file in the current folder.
#include "penumbrascope/host.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using penumbrascope::Module;
using penumbrascope::Status;

struct ModuleCopy {
    fs::path dir, file;
    ModuleCopy() {
        std::string pattern = (fs::temp_directory_path() / "penumbrascope_module_XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        file = dir / "fake.so";
        fs::copy_file(FAKE_MODULE_GOOD, file);
        fs::permissions(file, fs::perms(0755));
    }
    ~ModuleCopy() {
        fs::permissions(dir, fs::perms(0700));
        fs::remove_all(dir);
    }
};

std::string loadError(const std::string &path) {
    Status st;
    auto module = Module::load(path, {}, st);
    return module ? std::string() : st.message;
}

} // namespace

TEST(ModuleFile, OnlyFilesNoOtherUserCanChangeAreLoaded) {
    struct Case {
        const char *name;
        fs::perms file, folder;
        const char *refusal; // empty: loads
    };
    const Case cases[] = {
        {"private", fs::perms(0755), fs::perms(0700), ""},
        {"writable by anyone", fs::perms(0757), fs::perms(0700), "other users can write the file (mode 757)"},
        {"in a folder anyone can write in", fs::perms(0755), fs::perms(0777),
         "other users can write in the folder"},
        // Like /tmp: others may add files but not replace ours.
        {"in a sticky shared folder", fs::perms(0755), fs::perms(01777), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModuleCopy copy;
        fs::permissions(copy.file, c.file);
        fs::permissions(copy.dir, c.folder);
        const std::string error = loadError(copy.file.string());
        if (*c.refusal == '\0') {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error.find("cannot load the module " + copy.file.string() + ": " + c.refusal),
                      std::string::npos)
                << error;
        }
    }
}

TEST(ModuleFile, AnotherUsersFileIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user takes root";
    }
    ModuleCopy copy;
    ASSERT_EQ(::chown(copy.file.c_str(), 65534, 65534), 0);
    EXPECT_NE(loadError(copy.file.string()).find("the file belongs to another user (uid 65534)"),
              std::string::npos);
    ASSERT_EQ(::chown(copy.file.c_str(), 0, 65534), 0);
    fs::permissions(copy.file, fs::perms(0775)); // writable by a group that is not ours
    EXPECT_NE(loadError(copy.file.string()).find("other users can write the file"), std::string::npos);
}

TEST(ModuleFile, BareNameIsTheFileInTheCurrentFolder) {
    ModuleCopy copy;
    const fs::path previous = fs::current_path();
    fs::current_path(copy.dir);
    const std::string error = loadError("fake.so");
    fs::current_path(previous);
    EXPECT_EQ(error, "");
    // A library the dynamic loader would find on its search path is not
    // looked for there.
    EXPECT_NE(loadError("libm.so.6").find("No such file or directory"), std::string::npos)
        << loadError("libm.so.6");
}
