// gimp_core_test.cpp - the GIMP plug-in's GIMP-free part against the real
// module: the procedure's arguments, script values through the tool's
// parser, remembered values, the output plan, the render thread, and the
// dialog's Reset, sensitivity and light marker, and the tiles a render
// sends to GIMP.
#include "dialog_state.hpp"
#include "output_plan.hpp"
#include "procedure_args.hpp"
#include "remembered_values.hpp"
#include "render_job.hpp"
#include "tile_runs.hpp"

#include "penumbrascope/frontend/value_parsing.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <thread>

namespace penumbrascope::gimp {
namespace {

// Each test gets its own load of the module and an effect with nothing set yet. A fatal failure in
// SetUp keeps the test body from running, so the tests can use both pointers without checking
// them.
class GimpCore : public ::testing::Test {
  protected:
    void SetUp() override {
        Status st;
        module_ = Module::load(PENUMBRASCOPE_MODULE, {}, st);
        ASSERT_TRUE(module_) << st.message;
        effect_ = module_->createEffect(0, st);
        ASSERT_TRUE(effect_) << st.message;
    }
    // Another effect of the same module, for tests that must not see values set on effect_ or that
    // compare two effects.
    std::unique_ptr<Effect> fresh() {
        Status st;
        return module_->createEffect(0, st);
    }
    // Looks a control up by its displayed name, not its argument name. The result serves both as
    // the index into controls() and as the number that value(), setValue() and isSet() take.
    int control(const char *name) const { return effect_->findControl(name); }

    // Declared before effect_ because members are destroyed in reverse order: the effect goes
    // first, while this pointer still holds the module.
    std::shared_ptr<Module> module_;
    std::unique_ptr<Effect> effect_;
};

// Shadow colour, opacity, light x, light y, projection distance, softness,
// render, colour influence, shadow only, resize layer, then our own.
std::vector<ArgValue> scriptValues(double opacity = 50, int32_t render = 1, int32_t resize = 0,
                                   int32_t ownLayer = 0) {
    // Eleven values in the order of the procedure's arguments, the light taking two. The types
    // count too: a whole number in a float slot is refused, so floats are written as 100.0 and
    // switches as int32_t.
    return {Color{255, 128, 0}, opacity, 100.0,   -120.0, 40.0, 15.0, render, 150.0,
            int32_t{0},         resize,  ownLayer};
}

// An RGBA layer with a block in the middle and a transparent border, so a shadow has room to show.
// For 120 x 90 the block covers x 30 to 89 and y 22 to 66; it is opaque up to x 59 and half
// transparent (alpha 120) from there on.
Image layer(int32_t w, int32_t h) {
    Image img{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 4)};
    for (int32_t y = h / 4; y < h * 3 / 4; ++y) {
        for (int32_t x = w / 4; x < w * 3 / 4; ++x) {
            uint8_t *p = img.rgba.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
            p[0] = 200, p[1] = 40, p[2] = 90, p[3] = x < w / 2 ? 255 : 120;
        }
    }
    return img;
}

TEST_F(GimpCore, ArgumentsFollowTheControlsInTheirOrder) {
    std::vector<std::pair<std::string, ArgType>> got;
    for (const ProcedureArg &a : procedureArgs(effect_->controls())) {
        got.emplace_back(a.name, a.type);
    }
    // The light source is one point control but gives two float arguments, so the positions after
    // it are one further on than the controls' own.
    const std::vector<std::pair<std::string, ArgType>> expected = {{"shadow-color", ArgType::Color},
                                                                   {"opacity", ArgType::Float},
                                                                   {"light-source-x", ArgType::Float},
                                                                   {"light-source-y", ArgType::Float},
                                                                   {"projection-distance", ArgType::Float},
                                                                   {"softness", ArgType::Float},
                                                                   {"render", ArgType::Int32},
                                                                   {"color-influence", ArgType::Float},
                                                                   {"shadow-only", ArgType::Int32},
                                                                   {"resize-layer", ArgType::Int32},
                                                                   {"shadow-layer", ArgType::Int32}};
    EXPECT_EQ(got, expected);
    // The range is described in percent, the unit a script passes, although the control itself
    // stores a fraction.
    EXPECT_EQ(procedureArgs(effect_->controls())[1].description, "Opacity, 0 to 100 %");
}

TEST_F(GimpCore, ScriptValuesSetWhatTheToolsOptionsSet) {
    PluginOptions options;
    std::string error;
    ASSERT_TRUE(applyArgs(*effect_, scriptValues(62.5, 2, 1, 1), options, error)) << error;
    EXPECT_TRUE(options.ownLayer);
    // One line for each control under its option name, in the tool's units: the two light
    // arguments are joined again, render 2 becomes its choice name and the switches become on or
    // off.
    EXPECT_EQ(rememberedText(*effect_, options), "shadow-color=#FF8000\nopacity=62.5\nlight-source=100,-120\n"
                                                 "projection-distance=40\nsoftness=15\nrender=glass-edge\n"
                                                 "color-influence=150\nshadow-only=off\nresize-layer=on\n"
                                                 "shadow-layer=on\n");
    EXPECT_TRUE(effect_->controls()[size_t(control("Color Influence"))].enabled);

    // A number with more digits than the tool would show reaches the module
    // exactly as the tool would parse it from the command line.
    auto values = scriptValues(33.3333333333);
    ASSERT_TRUE(applyArgs(*effect_, values, options, error)) << error;
    ControlValue parsed;
    const int opacity = control("Opacity");
    ASSERT_TRUE(cli::parseControlValue(effect_->controls()[size_t(opacity)], "33.3333333333", parsed, error));
    // The second route to the same setting: the tool's parser reads the text and a separate effect
    // takes the result. Comparing what the two effects return, not the parsed number, includes
    // whatever the module does to a value it is given.
    const auto byTool = fresh();
    ASSERT_TRUE(byTool->setValue(opacity, parsed));
    EXPECT_EQ(effect_->value(opacity), byTool->value(opacity));
}

TEST_F(GimpCore, BadScriptValuesAreRefusedNamingTheArgument) {
    struct Case {
        // Position in scriptValues(): 1 is opacity, 2 light x, 5 softness, 6 render, 8 shadow only
        // and 10 our own layer switch.
        size_t slot;
        ArgValue value;
        std::string message;
    };
    // A light coordinate is reported under the control's name, light-source, not as
    // light-source-x. The last row has a sensible number in the wrong type: 15 as an integer where
    // softness takes a float.
    const Case cases[] = {
        {1, 150.0, "opacity: 150 is outside the range 0 to 100"},
        {1, std::numeric_limits<double>::quiet_NaN(), "opacity: \"nan\" is not a number"},
        {2, 40000.0, "light-source: 40000 is outside the range -32768 to 32767"},
        {6, int32_t{3}, "render: unknown choice \"3\""},
        {8, int32_t{2}, "shadow-only: expected 0 or 1, not 2"},
        {10, int32_t{-1}, "shadow-layer: expected 0 or 1"},
        {5, int32_t{15}, "softness: a value of the wrong type"},
    };
    for (const Case &c : cases) {
        auto values = scriptValues();
        // Only this slot differs from a valid list, so the error can come from nowhere else.
        values[c.slot] = c.value;
        PluginOptions options;
        std::string error;
        EXPECT_FALSE(applyArgs(*fresh(), values, options, error)) << c.message;
        // Compares just the start of the error, and unlike a plain search shows both texts on
        // failure.
        EXPECT_EQ(error.substr(0, c.message.size()), c.message);
    }
    auto tooFew = scriptValues();
    tooFew.pop_back();
    PluginOptions options;
    std::string error;
    EXPECT_FALSE(applyArgs(*effect_, tooFew, options, error));
    EXPECT_EQ(error, "expected 11 values after the drawable, not 10");
}

TEST_F(GimpCore, RememberedValuesComeBackAndUnsetOnesStayUnset) {
    const int opacity = control("Opacity"), render = control("Render"), light = control("Light Source");
    // Set in the control's stored unit, so this is 25 percent. Only opacity and render are set;
    // the light is left alone on purpose for the checks below.
    ASSERT_TRUE(effect_->setValue(opacity, 0.25));
    ASSERT_TRUE(effect_->setValue(render, 2));
    const std::string text = rememberedText(*effect_, {true});
    // An unset control must be left out: writing its current value would turn it into a set one
    // when the text is restored.
    EXPECT_EQ(text.find("light-source"), std::string::npos);

    auto restored = fresh();
    PluginOptions options;
    restoreRemembered(text, *restored, options);
    // Writing the restored state out again must give the same text, which checks the values and
    // our own option in one go.
    EXPECT_EQ(rememberedText(*restored, options), text);
    EXPECT_FALSE(restored->isSet(light)); // follows the next layer's size
    EXPECT_TRUE(restored->controls()[size_t(control("Color Influence"))].enabled);

    // Lines that no longer fit the module are skipped, the rest still apply.
    auto other = fresh();
    // Three kinds of bad line come first (a value out of range, an unknown name, no equals sign),
    // so the softness line applies only if reading goes on after each of them.
    restoreRemembered("opacity=500\nno-such-control=1\ngarbage\nsoftness=12\n", *other, options);
    // The value out of range is dropped, not clamped to 100, so the control still counts as unset.
    EXPECT_FALSE(other->isSet(opacity));
    EXPECT_EQ(other->value(control("Softness")), ControlValue(12.0));
}

TEST_F(GimpCore, PlanPlacesTheGrownLayerSoItsPixelsStay) {
    // The offsets are not zero and differ from each other, so a plan that ignores them or swaps x
    // and y shows up.
    const LayerBox box{7, 5, 120, 90};
    const SizeLimits limits{1u << 30, 524288};
    struct Case {
        int32_t resize, ownLayer;
    };
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{1, 1}, Case{0, 1}}) {
        SCOPED_TRACE("resize " + std::to_string(c.resize) + ", own layer " + std::to_string(c.ownLayer));
        auto effect = fresh();
        PluginOptions options;
        std::string error;
        ASSERT_TRUE(applyArgs(*effect, scriptValues(50, 1, c.resize, c.ownLayer), options, error)) << error;
        // With our own layer on, the effect to render has Shadow Only switched on, so the new
        // layer holds just the shadow.
        const auto toRender = effectToRender(*effect, options, error);
        ASSERT_TRUE(toRender) << error;
        const int shadowOnly = effect->findControl("Shadow Only");
        EXPECT_EQ(toRender->value(shadowOnly), ControlValue(c.ownLayer == 1));
        EXPECT_EQ(effect->value(shadowOnly), ControlValue(false)); // the caller's values stay

        OutputPlan plan;
        ASSERT_TRUE(planOutput(*toRender, box, options, limits, plan, error)) << error;
        EXPECT_EQ(plan.newLayer, c.ownLayer == 1);
        // The origin is where the input's top-left lies inside the render, so the target moves
        // back by that much. With an origin of 10 the layer at x 7 would start at -3, and its
        // first pixel would still fall on -3 + 10 = 7.
        EXPECT_EQ(plan.target.x, box.x - plan.originX);
        EXPECT_EQ(plan.target.y, box.y - plan.originY);
        if (c.resize) {
            EXPECT_GT(plan.target.width, box.width);
            // The sum is enough, because the shadow may grow the layer on the left or the top
            // without doing both.
            EXPECT_GT(plan.originX + plan.originY, 0);
        } else {
            EXPECT_EQ(plan.target, box);
        }
        // The drawable itself is resized only when the render goes back into it; a shadow on its
        // own layer gets a new layer of the right size instead.
        EXPECT_EQ(plan.resizes, c.resize == 1 && c.ownLayer == 0);

        // The render is the size the plan made room for.
        RenderResult result;
        ASSERT_TRUE(toRender->render(layer(box.width, box.height), {}, result));
        EXPECT_EQ(result.image.width, plan.target.width);
        EXPECT_EQ(result.image.height, plan.target.height);
        EXPECT_EQ(result.originX, plan.originX);
        EXPECT_EQ(result.originY, plan.originY);
    }
}

TEST_F(GimpCore, LayersAndRendersOverTheLimitsAreRefused) {
    PluginOptions options;
    std::string error;
    // Resize Layer is on, since the first refusals below depend on the render being larger than
    // the layer.
    ASSERT_TRUE(applyArgs(*effect_, scriptValues(50, 1, 1), options, error)) << error;
    OutputPlan plan;
    // The layer fits; the grown render does not.
    EXPECT_FALSE(planOutput(*effect_, {0, 0, 100, 100}, options, {10000, 524288}, plan, error));
    // A 100 x 100 layer has exactly the 10000 pixels allowed, so a single extra row is too much.
    // The next check does the same for the side limit: 100 fits within 105, the grown side does
    // not.
    EXPECT_EQ(error.rfind("the shadow would make the layer ", 0), 0u) << error;
    EXPECT_FALSE(planOutput(*effect_, {0, 0, 100, 100}, options, {1u << 30, 105}, plan, error));
    EXPECT_FALSE(layerWithinLimits({0, 0, 30001, 30000}, {30000ull * 30000ull, 524288}, error));
    EXPECT_EQ(error,
              "the layer is 30001 x 30000 pixels, too large to render (the limit is 900000000 pixels and "
              "524288 on a side)");
    // An empty layer is refused although its 0 pixels are under the limit.
    EXPECT_FALSE(layerWithinLimits({0, 0, 0, 10}, {100, 100}, error));
    // More memory than the machine has.
    EXPECT_TRUE(
        planOutput(*effect_, {0, 0, 1000, 1000}, options, {1u << 30, 524288, 100'000'000}, plan, error))
        << error;
    // The same plan as just before with a tenth of the memory, so only the third limit, given in
    // bytes, can be the cause.
    EXPECT_FALSE(
        planOutput(*effect_, {0, 0, 1000, 1000}, options, {1u << 30, 524288, 10'000'000}, plan, error));
    EXPECT_EQ(error.rfind("the render needs about ", 0), 0u) << error;
    EXPECT_NE(error.find("more than the 10 MB this machine has"), std::string::npos) << error;
}

// GIMP's maximum new image size holds for a layer the shadow grows or
// makes anew, to the byte and at the layer's own pixel size, and never for
// a layer that keeps its size.
TEST_F(GimpCore, AGrownLayerPastGimpsMaximumNewImageSizeIsRefused) {
    const LayerBox box{0, 0, 100, 100};
    constexpr bool relative = true; // the limit is the output's bytes at 8 bits, plus `slack`
    const struct {
        const char *what;
        int32_t resize, ownLayer;
        bool relative;
        int64_t bytes; // the slack, or the limit itself (0: unchecked)
        uint32_t pixelBytes;
        const char *refusal; // empty when it is rendered
    } cases[] = {
        {"grown to exactly the limit", 1, 0, relative, 0, 4, ""},
        {"grown a byte past it", 1, 0, relative, -1, 4, "the shadow would make the layer "},
        {"grown at 16 bits a channel", 1, 0, relative, 0, 8, "the shadow would make the layer "},
        {"a layer of its own past it", 1, 1, relative, -1, 4, "the shadow would make its layer "},
        {"the layer's own size, past it already", 0, 0, !relative, 100, 4, ""},
        {"unchecked", 1, 0, !relative, 0, 4, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto effect = fresh();
        PluginOptions options;
        std::string error;
        ASSERT_TRUE(applyArgs(*effect, scriptValues(50, 1, c.resize, c.ownLayer), options, error)) << error;
        const auto toRender = effectToRender(*effect, options, error);
        ASSERT_TRUE(toRender) << error;
        OutputBounds out;
        ASSERT_TRUE(toRender->bounds(box.width, box.height, {}, out));
        const int64_t outputBytes = int64_t{out.width} * out.height * 4;
        SizeLimits limits{1u << 30, 524288};
        limits.maxNewLayerBytes = uint64_t(c.relative ? outputBytes + c.bytes : c.bytes);
        limits.layerPixelBytes = c.pixelBytes;
        limits.maxNewLayerText = "128 MiB";
        OutputPlan plan;
        const bool planned = planOutput(*toRender, box, options, limits, plan, error);
        EXPECT_EQ(planned, *c.refusal == '\0') << error;
        if (planned)
            continue;
        EXPECT_EQ(error.rfind(c.refusal + std::to_string(out.width) + " x " + std::to_string(out.height) +
                                  " pixels, more than GIMP's maximum new image size of 128 MiB allows",
                              0),
                  0u)
            << error;
    }
}

// A grown render that reaches the module's largest side has lost part of
// the shadow, and the plan says so; a layer that wide of its own does not.
TEST_F(GimpCore, ARenderCutToTheModulesLargestSideIsWarnedAbout) {
    std::vector<ArgValue> far = scriptValues(50, 1, 1);
    far[2] = -30000.0, far[3] = -30000.0, far[4] = 99.9;
    const struct {
        const char *what;
        std::vector<ArgValue> values;
        LayerBox box;
        bool warned;
    } cases[] = {
        {"a far light", far, {0, 0, 64, 64}, true},
        {"a near one", scriptValues(50, 1, 1), {0, 0, 64, 64}, false},
        {"a layer as wide as the limit, not grown", scriptValues(50, 1, 0), {0, 0, 30000, 8}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto effect = fresh();
        PluginOptions options;
        std::string error;
        ASSERT_TRUE(applyArgs(*effect, c.values, options, error)) << error;
        OutputPlan plan;
        ASSERT_TRUE(planOutput(*effect, c.box, options, {1ull << 40, 524288}, plan, error)) << error;
        EXPECT_EQ(
            plan.cutWarning.rfind("the render is cut to the module's limit of 30000 pixels a side", 0) == 0,
            c.warned)
            << plan.cutWarning;
    }
}

TEST_F(GimpCore, RenderThreadReportsOnTheCallersThread) {
    PluginOptions options;
    std::string error;
    ASSERT_TRUE(applyArgs(*effect_, scriptValues(50, 2, 1), options, error)) << error;
    // Rendered directly with the same settings and layer, as the reference for the threaded
    // render.
    RenderResult direct;
    ASSERT_TRUE(effect_->render(layer(640, 480), {}, direct));

    const std::thread::id caller = std::this_thread::get_id();
    std::vector<double> reports;
    bool elsewhere = false;
    RenderResult result;
    const Status st = renderReporting(
        *effect_, layer(640, 480), 0, result,
        [&](double f) {
            // Once set this stays set, so a single report from another thread fails the test even
            // if later ones come from the right one.
            elsewhere |= std::this_thread::get_id() != caller;
            reports.push_back(f);
        },
        std::chrono::milliseconds(1));
    ASSERT_TRUE(st) << st.message;
    EXPECT_EQ(result.image.rgba, direct.image.rgba);
    EXPECT_EQ(result.originX, direct.originX);
    EXPECT_FALSE(elsewhere);
    // Must stop the test here, because back() on an empty vector is undefined.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 1.0);

    // A render the host refuses comes back as its status, with no final report.
    reports.clear();
    // 64 x 64 RGBA pixels need 16384 bytes; this buffer has 10.
    Image broken{64, 64, std::vector<uint8_t>(10)};
    EXPECT_FALSE(
        renderReporting(*effect_, std::move(broken), 0, result, [&](double f) { reports.push_back(f); }));
    // Early reports are allowed and only the final 1.0 is ruled out. The empty check comes first
    // so that back() is not called without an element.
    EXPECT_TRUE(reports.empty() || reports.back() != 1.0);
}

TEST_F(GimpCore, ResetRendersAsAFreshEffectDoes) {
    PluginOptions options;
    std::string error;
    ASSERT_TRUE(applyArgs(*effect_, scriptValues(80, 2, 1, 1), options, error)) << error;
    ASSERT_TRUE(resetToDefaults(*effect_, options, error)) << error;
    EXPECT_FALSE(options.ownLayer);
    // Nothing is remembered but the plug-in's own option.
    EXPECT_EQ(rememberedText(*effect_, options), "shadow-layer=off\n");

    const auto defaults = fresh();
    for (size_t i = 0; i < defaults->controls().size(); ++i) {
        EXPECT_EQ(effect_->controls()[i].enabled, defaults->controls()[i].enabled) << i;
    }
    EXPECT_FALSE(effect_->controls()[size_t(control("Color Influence"))].enabled);
    // The light's default is a share of the layer, again for any layer.
    const int light = control("Light Source");
    EXPECT_FALSE(effect_->isSet(light));
    EXPECT_EQ(pointInPixels(*effect_, light, 120, 90), (Point{30, 22.5}));
    RenderResult reset, untouched;
    ASSERT_TRUE(effect_->render(layer(120, 90), {}, reset));
    ASSERT_TRUE(defaults->render(layer(120, 90), {}, untouched));
    EXPECT_EQ(reset.image.rgba, untouched.image.rgba);
    EXPECT_EQ(reset.image.width, untouched.image.width);
}

TEST_F(GimpCore, SensitivityFollowsTheModuleAndTheShadowLayer) {
    const int influence = control("Color Influence"), shadowOnly = control("Shadow Only");
    struct Case {
        int render;
        bool ownLayer, influenceOn, shadowOnlyOn;
    };
    for (const Case c : {Case{1, false, false, true}, Case{2, false, true, true}, Case{1, true, false, false},
                         Case{2, true, true, false}}) {
        SCOPED_TRACE("render " + std::to_string(c.render) + (c.ownLayer ? ", own layer" : ""));
        ASSERT_TRUE(effect_->setValue(control("Render"), c.render));
        const std::vector<bool> sensitive = controlSensitivity(*effect_, {c.ownLayer});
        ASSERT_EQ(sensitive.size(), effect_->controls().size());
        EXPECT_EQ(sensitive[size_t(influence)], c.influenceOn);
        EXPECT_EQ(sensitive[size_t(shadowOnly)], c.shadowOnlyOn);
        EXPECT_TRUE(sensitive[size_t(control("Opacity"))]);
    }
}

TEST(LightMarker, ShowsOnLightDarkAndBusyPixelsAndStaysInside) {
    constexpr int w = 40, h = 30;
    const auto grey = [](int v) { return [v](int, int) { return uint8_t(v); }; };
    const std::function<uint8_t(int, int)> backgrounds[] = {
        grey(0), grey(255), grey(128), [](int x, int y) { return uint8_t((x + y) % 2 ? 255 : 0); }};
    for (const auto &background : backgrounds) {
        std::vector<uint8_t> px(size_t(w) * h * 4);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint8_t *p = &px[(size_t(y) * w + x) * 4];
                p[0] = p[1] = p[2] = background(x, y), p[3] = 255;
            }
        }
        const std::vector<uint8_t> before = px;
        drawLightMarker(px, w, h, 20, 15);
        const auto at = [&](int x, int y) { return px[(size_t(y) * w + x) * 4]; };
        // Along each arm a white line with black on both sides of it.
        for (int d = -10; d <= 10; ++d) {
            EXPECT_EQ(at(20 + d, 15), 255);
            EXPECT_EQ(at(20 + d, 14), d == 0 ? 255 : 0);
            EXPECT_EQ(at(20 + d, 16), d == 0 ? 255 : 0);
            EXPECT_EQ(at(20, 15 + d), 255);
            EXPECT_EQ(at(19, 15 + d), d == 0 ? 255 : 0);
        }
        EXPECT_EQ(at(31, 15), 0); // the ends are outlined too
        EXPECT_EQ(at(20, 26), 0);
        // Nothing beyond the outline changes.
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const bool onCross = (std::abs(y - 15) <= 1 && std::abs(x - 20) <= 11) ||
                                     (std::abs(x - 20) <= 1 && std::abs(y - 15) <= 11);
                if (!onCross) {
                    EXPECT_EQ(at(x, y), before[(size_t(y) * w + x) * 4]) << x << "," << y;
                }
            }
        }
    }
    // At and beyond the corners it is cut, never written outside.
    std::vector<uint8_t> small(size_t(5) * 4 * 4, 7);
    for (const auto &[x, y] : {std::pair{0, 0}, std::pair{-3, 6}, std::pair{100, 100}}) {
        drawLightMarker(small, 5, 4, x, y);
    }
    EXPECT_EQ(small[0], 255);
    drawLightMarker(small, 5, 400, 0, 0); // a buffer too small for the size given is left alone
}

// A 10 x 7 render in tiles of 4 x 3: bands of rows 0-2, 3-5 and 6, columns
// of tiles 0-3, 4-7 and 8-9. Any byte other than zero sends its tile, the
// colour of a transparent pixel too, and the tiles at the cut edges are cut
// as the render is.
TEST(TileRuns, EveryTileWithANonZeroByteIsSentAndNoOther) {
    struct Case {
        std::vector<std::array<int, 3>> bytes; // x, y, channel set to 1
        int64_t band;
        std::vector<TileRun> want;
    };
    const Case cases[] = {
        {{}, 0, {}},
        {{{0, 0, 3}}, 0, {{0, 0, 4, 3}}},                          // alpha alone
        {{{5, 4, 0}}, 1, {{4, 3, 4, 3}}},                          // red of a transparent pixel
        {{{5, 4, 0}}, 0, {}},                                      // another band's byte
        {{{9, 6, 2}}, 2, {{8, 6, 2, 1}}},                          // the last byte, in the cut corner tile
        {{{3, 2, 1}, {4, 0, 3}}, 0, {{0, 0, 8, 3}}},               // neighbours make one run
        {{{0, 1, 3}, {8, 2, 3}}, 0, {{0, 0, 4, 3}, {8, 0, 2, 3}}}, // a zero tile between splits it
    };
    for (const Case &c : cases) {
        Image render{10, 7, std::vector<uint8_t>(10 * 7 * 4, 0)};
        for (const auto &[x, y, channel] : c.bytes) {
            render.rgba[static_cast<size_t>((y * 10 + x) * 4 + channel)] = 1;
        }
        std::vector<TileRun> runs{{1, 1, 1, 1}}; // cleared first
        nonZeroRuns(render, 4, 3, c.band, runs);
        EXPECT_EQ(runs, c.want) << "case with " << c.bytes.size() << " bytes set, band " << c.band;
    }
    EXPECT_EQ(tileBands(Image{10, 7, std::vector<uint8_t>(10 * 7 * 4, 0)}, 3), 3);
    EXPECT_EQ(tileBands(Image{}, 3), 0);
}

} // namespace
} // namespace penumbrascope::gimp
