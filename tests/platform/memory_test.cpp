// memory_test.cpp - pre-faulting makes the range's whole pages resident and
// leaves every byte as it was, inside the range and around it; the byte-order conversions move each channel
// to its place, in place too, and back.
#include "penumbrascope/platform/pixel_order.hpp"
#include "penumbrascope/platform/prefault.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using namespace penumbrascope::platform;

TEST(Prefault, LeavesContentsAsTheyWere) {
    // Ranges that start and end inside pages, span many chunks or hold no
    // whole page at all.
    constexpr size_t kBytes = size_t{12} << 20;
    std::vector<uint8_t> buffer(kBytes);
    for (size_t i = 0; i < kBytes; ++i) {
        buffer[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    const std::vector<uint8_t> before = buffer;
    for (const auto &[offset, bytes] :
         {std::pair<size_t, size_t>{0, kBytes}, {123, kBytes - 5000}, {4097, 100}}) {
        for (const int threads : {1, 0}) {
            prefault(buffer.data() + offset, bytes, threads);
            ASSERT_EQ(buffer, before) << offset << " " << bytes << " on " << threads;
        }
    }
    prefault(nullptr, 1 << 20, 0);
}

// Fresh anonymous pages are not resident until written; after prefault
// every whole page of the range is, and the partly covered pages at its
// ends are left alone.
TEST(Prefault, MakesTheWholePagesResident) {
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t pages = 600; // a few chunks' worth
    void *map = ::mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto *base = static_cast<uint8_t *>(map);
    auto resident = [&] {
        std::vector<unsigned char> in(pages);
        EXPECT_EQ(::mincore(map, pages * page, in.data()), 0);
        std::vector<bool> r(pages);
        for (size_t i = 0; i < pages; ++i)
            r[i] = (in[i] & 1) != 0;
        return r;
    };
    ASSERT_EQ(resident(), std::vector<bool>(pages, false));
    // From inside page 1 to inside page pages - 2: pages 2 .. pages - 3 are whole.
    prefault(base + page + 10, (pages - 3) * page, 0);
    std::vector<bool> expected(pages, true);
    expected[0] = expected[1] = expected[pages - 2] = expected[pages - 1] = false;
    EXPECT_EQ(resident(), expected);
    for (size_t i = 0; i < pages * page; i += 97)
        ASSERT_EQ(base[i], 0) << i;
    ::munmap(map, pages * page);
}

TEST(PixelOrder, MovesEachChannelAndBack) {
    const std::vector<uint8_t> rgba = {1, 2, 3, 4, 250, 0, 128, 255, 9, 8, 7, 6};
    const std::vector<uint8_t> argb = {4, 1, 2, 3, 255, 250, 0, 128, 6, 9, 8, 7};
    std::vector<uint8_t> out(rgba.size());
    argbRowFromRgba(rgba.data(), out.data(), 3);
    EXPECT_EQ(out, argb);
    rgbaRowFromArgb(argb.data(), out.data(), 3);
    EXPECT_EQ(out, rgba);
    std::vector<uint8_t> inPlace = rgba;
    argbRowFromRgba(inPlace.data(), inPlace.data(), 3);
    EXPECT_EQ(inPlace, argb);
    rgbaRowFromArgb(inPlace.data(), inPlace.data(), 2); // the last pixel untouched
    EXPECT_EQ(std::vector<uint8_t>(inPlace.begin(), inPlace.begin() + 8),
              std::vector<uint8_t>(rgba.begin(), rgba.begin() + 8));
    EXPECT_EQ(std::vector<uint8_t>(inPlace.begin() + 8, inPlace.end()),
              std::vector<uint8_t>(argb.begin() + 8, argb.end()));
}
