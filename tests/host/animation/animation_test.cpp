// animation_test.cpp - values between keyframes, the checks on a track, and
// an effect's controls set frame by frame (with the fake module, whose popup
// enables its last slider).
#include "../loader/fake_module_access.hpp"
#include "penumbrascope/animation.hpp"

#include <gtest/gtest.h>

namespace {

using namespace penumbrascope;

TEST(Animation, ValueBetweenKeys) {
    const std::vector<Key> slider{{10, 0.0}, {20, 1.0}, {30, 0.5}};
    const std::vector<Key> point{{0, Point{100, -120}}, {4, Point{900, -40}}};
    const std::vector<Key> colour{{0, Color{0, 255, 10}}, {2, Color{255, 0, 11}}};
    const std::vector<Key> checkbox{{1, false}, {10, true}};
    const std::vector<Key> choice{{1, 2}, {5, 1}};
    struct Case {
        const char *what;
        const std::vector<Key> &keys;
        int64_t frame;
        Interpolation mode;
        ControlValue expected;
    };
    const Case cases[] = {
        {"before the first key", slider, -5, Interpolation::Linear, 0.0},
        {"on the first key", slider, 10, Interpolation::Linear, 0.0},
        {"a quarter of the way", slider, 12, Interpolation::Linear, 0.2},
        {"on a middle key", slider, 20, Interpolation::Linear, 1.0},
        {"going down", slider, 25, Interpolation::Linear, 0.75},
        {"after the last key", slider, 1000, Interpolation::Linear, 0.5},
        {"smooth, a fifth of the way", slider, 12, Interpolation::Smooth, 0.104},
        {"smooth, half way", slider, 15, Interpolation::Smooth, 0.5},
        {"smooth, on a key", slider, 20, Interpolation::Smooth, 1.0},
        {"point per component", point, 1, Interpolation::Linear, Point{300, -100}},
        {"point smooth", point, 1, Interpolation::Smooth, Point{225, -107.5}},
        // 127.5 rounds up, 127.5 rounds up, 10.5 rounds up.
        {"colour rounded per channel", colour, 1, Interpolation::Linear, Color{128, 128, 11}},
        {"checkbox holds", checkbox, 9, Interpolation::Linear, false},
        {"checkbox on its key", checkbox, 10, Interpolation::Smooth, true},
        {"choice holds", choice, 4, Interpolation::Smooth, 2},
        {"choice after its key", choice, 6, Interpolation::Linear, 1},
    };
    for (const Case &c : cases) {
        const ControlValue got = valueAt(c.keys, c.frame, c.mode);
        ASSERT_EQ(got.index(), c.expected.index()) << c.what;
        if (const double *d = std::get_if<double>(&got)) {
            EXPECT_NEAR(*d, std::get<double>(c.expected), 1e-12) << c.what;
        } else if (const Point *p = std::get_if<Point>(&got)) {
            EXPECT_NEAR(p->x, std::get<Point>(c.expected).x, 1e-9) << c.what;
            EXPECT_NEAR(p->y, std::get<Point>(c.expected).y, 1e-9) << c.what;
        } else {
            EXPECT_EQ(got, c.expected) << c.what;
        }
    }
}

TEST(Animation, ValuesStayBetweenTheirKeys) {
    // Interpolation must never leave a slider's range: every value between
    // two keys lies between them, also for keys far apart.
    const std::vector<Key> keys{{0, 0.1}, {7, 0.7}, {1'000'000'007, 0.3}};
    for (Interpolation mode : {Interpolation::Linear, Interpolation::Smooth}) {
        for (int64_t f = 0; f <= 7; ++f) {
            const double v = std::get<double>(valueAt(keys, f, mode));
            EXPECT_GE(v, 0.1);
            EXPECT_LE(v, 0.7);
        }
        const double far = std::get<double>(valueAt(keys, 1'000'000'006, mode));
        EXPECT_GE(far, 0.3);
        EXPECT_LE(far, 0.7);
    }
}

TEST(Animation, RefusesMalformedTracks) {
    struct Case {
        const char *what;
        Track track;
        const char *message;
    };
    const Case cases[] = {
        {"no control", {-1, {{1, 0.5}}}, "names no control"},
        {"no keys", {0, {}}, "without keys"},
        {"repeated frame", {0, {{1, 0.5}, {1, 0.6}}}, "two keys at frame 1"},
        {"out of order", {0, {{5, 0.5}, {2, 0.6}}}, "out of frame order at frame 2"},
        {"mixed types", {0, {{1, 0.5}, {2, true}}}, "different types at frame 2"},
    };
    for (const Case &c : cases) {
        Animation animation;
        const Status st = animation.setTrack(c.track);
        EXPECT_FALSE(st.ok()) << c.what;
        EXPECT_NE(st.message.find(c.message), std::string::npos) << c.what << ": " << st.message;
        EXPECT_TRUE(animation.empty()) << c.what;
    }
}

TEST(Animation, TracksKeptInControlOrderAndReplaced) {
    Animation animation;
    ASSERT_TRUE(animation.setTrack({2, {{1, Point{1, 1}}}}).ok());
    ASSERT_TRUE(animation.setTrack({0, {{1, 0.5}}}).ok());
    ASSERT_TRUE(animation.setTrack({2, {{3, Point{2, 2}}}}).ok());
    ASSERT_EQ(animation.tracks().size(), 2u);
    EXPECT_EQ(animation.tracks()[0].control, 0);
    EXPECT_EQ(animation.tracks()[1].control, 2);
    EXPECT_EQ(animation.tracks()[1].keys.front().frame, 3);
}

TEST(Animation, AppliesFrameByFrameAndUpdatesControlsOnlyWhenTheChoiceChanges) {
    FakeModuleAccess fake{FAKE_MODULE_GOOD};
    Status st;
    auto module = Module::load(FAKE_MODULE_GOOD, {}, st);
    ASSERT_NE(module, nullptr) << st.message;
    auto effect = module->createEffect(0, st);
    ASSERT_NE(effect, nullptr) << st.message;

    // Control 0 "Strength" (percent slider), 1 the supervised popup (choice 2
    // enables control 3 "Detail"), 2 a point.
    Animation animation;
    ASSERT_TRUE(animation.setTrack({0, {{1, 0.0}, {11, 1.0}}}).ok());
    ASSERT_TRUE(animation.setTrack({1, {{1, 1}, {4, 2}, {8, 1}}}).ok());
    ASSERT_TRUE(animation.setTrack({2, {{1, Point{0, 0}}, {11, Point{100, -50}}}}).ok());
    const int before = fake.counter("FakeParamChangedCount");
    std::vector<bool> detailEnabled;
    for (int64_t frame = 1; frame <= 11; ++frame) {
        ASSERT_TRUE(animation.apply(*effect, frame).ok());
        EXPECT_NEAR(std::get<double>(effect->value(0)), (frame - 1) / 10.0, 1.0 / 65536); // stored as 16.16
        EXPECT_NEAR(std::get<Point>(effect->value(2)).y, -5.0 * static_cast<double>(frame - 1), 1.0 / 65536);
        detailEnabled.push_back(effect->controls()[3].enabled);
    }
    // Frame 1 sets the popup for the first time, frames 4 and 8 change it.
    EXPECT_EQ(fake.counter("FakeParamChangedCount") - before, 3);
    const std::vector<bool> expected{false, false, false, true, true, true, true, false, false, false, false};
    EXPECT_EQ(detailEnabled, expected);
}

TEST(Animation, RefusedValueNamesTheControl) {
    Status st;
    auto module = Module::load(FAKE_MODULE_GOOD, {}, st);
    ASSERT_NE(module, nullptr) << st.message;
    auto effect = module->createEffect(0, st);
    ASSERT_NE(effect, nullptr) << st.message;
    Animation animation;
    ASSERT_TRUE(animation.setTrack({0, {{1, 0.5}, {2, 7.0}}}).ok()); // 700 % is outside the slider
    EXPECT_TRUE(animation.apply(*effect, 1).ok());
    st = animation.apply(*effect, 2);
    EXPECT_FALSE(st.ok());
    EXPECT_NE(st.message.find("Strength"), std::string::npos) << st.message;
}

} // namespace
