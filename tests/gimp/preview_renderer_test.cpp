// preview_renderer_test.cpp - the dialog's proxy renders on GLib's main
// loop: requests made while one runs collapse into the newest, results
// arrive on the loop's thread, and stopping drops what is still to come.
#include "preview_renderer.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace penumbrascope::gimp {
namespace {

class PreviewRendererTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Status st;
        module_ = Module::load(PENUMBRASCOPE_MODULE, {}, st);
        ASSERT_TRUE(module_) << st.message;
        effect_ = module_->createEffect(0, st);
        ASSERT_TRUE(effect_) << st.message;
        layer_.width = 800;
        layer_.height = 600;
        layer_.rgba.assign(size_t(800) * 600 * 4, 0);
        for (size_t i = 0; i < layer_.rgba.size(); i += 4) {
            layer_.rgba[i] = 30, layer_.rgba[i + 3] = (i / 4) % 800 < 400 ? 255 : 0;
        }
    }
    // The effect at `opacity` (stored units), for rendering.
    std::unique_ptr<Effect> at(double opacity) {
        auto copy = effect_->clone();
        EXPECT_TRUE(copy->setValue(copy->findControl("Opacity"), opacity));
        return copy;
    }
    // Runs the default main context until `done` or `limit` has passed.
    static void iterateUntil(const std::function<bool()> &done,
                             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end) {
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::shared_ptr<Module> module_;
    std::unique_ptr<Effect> effect_;
    Image layer_;
};

TEST_F(PreviewRendererTest, RequestsWhileRenderingCollapseIntoTheNewest) {
    const std::thread::id loop = std::this_thread::get_id();
    std::vector<RenderResult> shown;
    bool elsewhere = false;
    PreviewRenderer renderer(layer_, [&](RenderResult &&r, int downsample) {
        elsewhere |= std::this_thread::get_id() != loop || downsample != 2;
        shown.push_back(std::move(r));
    });
    const double opacities[] = {0.1, 0.2, 0.3, 0.4, 0.9};
    for (double o : opacities) {
        renderer.request(at(o), 2);
    }
    RenderResult newest;
    RenderSettings half;
    half.downsample = 2;
    ASSERT_TRUE(at(0.9)->render(layer_, half, newest));
    iterateUntil([&] { return !shown.empty() && shown.back().image.rgba == newest.image.rgba; });
    EXPECT_FALSE(elsewhere);
    // The first request runs; the three after it and before the last are
    // dropped while it does.
    EXPECT_LE(shown.size(), 2u);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().image.rgba, newest.image.rgba);
}

TEST_F(PreviewRendererTest, StopDropsWhatIsStillToCome) {
    int shown = 0;
    {
        PreviewRenderer renderer(layer_, [&](RenderResult &&, int) { ++shown; });
        renderer.request(at(0.5), 1);
        renderer.request(at(0.6), 1);
        renderer.stop();
        iterateUntil([] { return false; }, std::chrono::milliseconds(200));
        renderer.request(at(0.7), 1);
    } // destroyed with a render running: nothing of it may reach the loop
    iterateUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(shown, 0);
}

} // namespace
} // namespace penumbrascope::gimp
