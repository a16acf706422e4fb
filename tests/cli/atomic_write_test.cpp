// atomic_write_test.cpp - the output is complete or absent, and an existing
// file survives a failure; no temporary file is left behind.
#include "penumbrascope/cli/atomic_write.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using penumbrascope::cli::writeFileAtomically;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "penumbrascope_atomic_XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(path);
    }
};

std::string contents(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t entries(const fs::path &dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

std::span<const uint8_t> bytesOf(const std::string &s) {
    return {reinterpret_cast<const uint8_t *>(s.data()), s.size()};
}

} // namespace

TEST(AtomicWrite, WritesAndReplaces) {
    TempDir dir;
    const fs::path out = dir.path / "out.png";
    std::string error;
    ASSERT_TRUE(writeFileAtomically(out.string(), bytesOf("first"), error)) << error;
    EXPECT_EQ(contents(out), "first");
    ASSERT_TRUE(writeFileAtomically(out.string(), bytesOf("second, longer"), error)) << error;
    EXPECT_EQ(contents(out), "second, longer");
    EXPECT_EQ(entries(dir.path), 1u); // no temporary file left

    // The file gets the usual permissions, not mkstemp's private ones.
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(AtomicWrite, FailuresLeaveTheDestinationAlone) {
    TempDir dir;
    std::string error;

    EXPECT_FALSE(writeFileAtomically((dir.path / "missing" / "out.png").string(), bytesOf("x"), error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;

    // A folder in the way of the output is not replaced.
    fs::create_directory(dir.path / "taken.png");
    EXPECT_FALSE(writeFileAtomically((dir.path / "taken.png").string(), bytesOf("x"), error));
    EXPECT_TRUE(fs::is_directory(dir.path / "taken.png"));
    fs::remove(dir.path / "taken.png");

    // The write itself fails part way (a file size limit, which holds for
    // root too): the old file keeps its contents and nothing else is left.
    const fs::path out = dir.path / "out.png";
    std::ofstream(out) << "old";
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const bool written = writeFileAtomically(out.string(), bytesOf(std::string(1000, 'n')), error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_FALSE(written);
    EXPECT_NE(error.find("write failed"), std::string::npos) << error;
    EXPECT_EQ(contents(out), "old");
    EXPECT_EQ(entries(dir.path), 1u);
}
