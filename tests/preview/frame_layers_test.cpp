// frame_layers_test.cpp - a shot's frame layers and proxies: each file read
// once while the bound allows, the right frame's pixels handed out, the
// bound kept (full layers going before proxies), the background worker
// reading and scaling ahead, and a frame that cannot be read failing with
// the tool's line until its file is there.
#include "frame_layers.hpp"

#include <penumbrascope/imageio/image_writer.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <unistd.h>

namespace penumbrascope::cli::preview {
namespace {

namespace fs = std::filesystem;

constexpr int W = 64, H = 48, kFrames = 12;
constexpr uint64_t kLayerBytes = uint64_t(W) * H * 4;

// Frame `frame`'s layer: every pixel says which frame it is.
Image frameLayer(int frame) {
    Image image{W, H, std::vector<uint8_t>(size_t(W) * H * 4)};
    for (size_t i = 0; i < image.rgba.size(); ++i)
        image.rgba[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(frame * 10 + i % 7);
    return image;
}

class FrameLayersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("frame-layers-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (int frame = 1; frame <= kFrames; ++frame) {
            char name[32];
            std::snprintf(name, sizeof name, "f%d.png", frame);
            files_.push_back({frame, (dir_ / name).string()});
            write(files_.back().path, frameLayer(frame));
        }
    }
    void TearDown() override { fs::remove_all(dir_); }

    static void write(const std::string &path, const Image &image) {
        std::vector<uint8_t> png;
        std::vector<std::string> notes;
        std::string error;
        ASSERT_TRUE(imageio::encodeImage(imageio::Format::Png, {image.width, image.height, image.rgba}, {},
                                         png, notes, error))
            << error;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
    }

    static void waitIdle(const FrameLayers &layers) {
        for (int i = 0; i < 2000 && !layers.idle(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(layers.idle());
    }

    fs::path dir_;
    std::vector<FrameFile> files_;
};

TEST_F(FrameLayersTest, EachFileIsReadOnceAndEachFrameGetsItsOwnPixels) {
    FrameLayers layers(files_, {}, 1ull << 30);
    layers.prefetch(0);
    waitIdle(layers);
    EXPECT_EQ(layers.reads(), uint64_t(kFrames)); // all read ahead, each once
    // Many requests at once for the frames, full size and as proxies.
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int frame = 1; frame <= kFrames; ++frame) {
                FrameLayers::Shared layer;
                WorldImage proxy, expected;
                int32_t width = 0, height = 0;
                const Image want = frameLayer(frame);
                if (!layers.layer(frame, layer) || layer->image.rgba != want.rgba ||
                    !layers.proxy(frame, 3, proxy, width, height) || width != W || height != H ||
                    !downscaleLayer(want, 3, 1, expected))
                    ++wrong;
                else
                    for (int32_t y = 0; y < proxy.height(); ++y)
                        if (std::memcmp(proxy.row(y), expected.row(y), size_t(proxy.width()) * 4) != 0)
                            ++wrong;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(layers.reads(), uint64_t(kFrames)); // the proxies came from the kept layers
}

// Under a bound that holds four layers, the worker reads no further than
// the bound; proxies for every frame are then made, pushing out full layers,
// and are all kept, so playback from them reads nothing more.
TEST_F(FrameLayersTest, TheBoundIsKeptAndProxiesOutlastFullLayers) {
    const uint64_t bound = 4 * kLayerBytes;
    FrameLayers layers(files_, {}, bound);
    layers.prefetch(0);
    waitIdle(layers);
    EXPECT_EQ(layers.reads(), 4u);
    EXPECT_LE(layers.bytesKept(), bound);
    layers.prefetch(4, 6); // a proxy at 1/4 is 1/16 of a layer: all twelve fit
    waitIdle(layers);
    EXPECT_LE(layers.bytesKept(), bound);
    const uint64_t reads = layers.reads();
    EXPECT_EQ(reads, uint64_t(kFrames)); // each frame read once
    for (int pass = 0; pass < 2; ++pass)
        for (int frame = 1; frame <= kFrames; ++frame) {
            WorldImage proxy;
            int32_t width = 0, height = 0;
            ASSERT_TRUE(layers.proxy(frame, 4, proxy, width, height));
        }
    EXPECT_EQ(layers.reads(), reads);
    // A full layer asked for now is read again (it could not be kept), and
    // the bound still holds.
    FrameLayers::Shared layer;
    ASSERT_TRUE(layers.layer(1, layer));
    EXPECT_LE(layers.bytesKept(), bound);
}

TEST_F(FrameLayersTest, AFrameThatCannotBeReadFailsWithItsLineUntilItsFileIsThere) {
    fs::remove(files_[2].path);
    FrameLayers layers(files_, {}, 1ull << 30);
    FrameLayers::Shared layer;
    const Status missing = layers.layer(3, layer);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.message, "frame 3: " + files_[2].path + ": No such file or directory");
    WorldImage proxy;
    int32_t width = 0, height = 0;
    EXPECT_EQ(layers.proxy(3, 2, proxy, width, height).message, missing.message);
    EXPECT_EQ(layers.layer(99, layer).message, "frame 99 is not a frame of the shot");
    write(files_[2].path, frameLayer(3));
    ASSERT_TRUE(layers.layer(3, layer));
    EXPECT_EQ(layer->image.rgba, frameLayer(3).rgba);
}

} // namespace
} // namespace penumbrascope::cli::preview
