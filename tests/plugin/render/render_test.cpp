// render_test.cpp - Render through the recording host: the call sequences of
// the softness pre-pass and the shading, every failure path, the context it
// hands to the shading, and the output it produces with real pixel
// operations on one thread and on several.
#include "entry_points.h"
#include "recording_host.h"
#include "render/shading.h"
#include "render/shadow_context.h"
#include "support/render_param_set.h"
#include "support/test_pixel_ops.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using render::ShadowContext;

// The sides differ so that swapped axes show up in sizes and rectangles. They are small enough for
// the colour ramps in PaintLayer to stay within a byte.
constexpr int32_t W = 9, H = 7;

// A layer with an opaque block, a half-transparent block and a gradient of
// colours, on transparent ground.
void PaintLayer(TestWorld &layer) {
    for (int32_t y = 0; y < layer.world().height; ++y)
        for (int32_t x = 0; x < layer.world().width; ++x) {
            uint8_t a = 0;
            if (x >= 2 && x < 5 && y >= 1 && y < 4)
                a = 255;
            else if (x >= 5 && x < 8 && y >= 3 && y < 6)
                a = 150;
            // At most 20 × 8 = 160 and 30 × 6 = 180, so neither ramp wraps. Transparent pixels
            // carry colour as well, so a render that wrongly lets it through changes the output.
            layer.at(x, y) = Pixel8{a, static_cast<uint8_t>(20 * x), static_cast<uint8_t>(30 * y), 200};
        }
}

// Test names may hold only letters, digits and underscores. Case names that differ just in
// punctuation would collide.
std::string CaseName(const char *name) {
    std::string s = name;
    for (char &ch : s)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return s;
}

// Each test starts from a small painted layer, an output full of a marker colour and a host with
// working pixel operations. The iteration hook keeps copies of what Render hands to the shading,
// for tests to inspect after the call. Those copies and the recorded calls pile up over several
// renders in one test, so index 0 is the first render.
class RenderTest : public testing::Test {
  protected:
    RenderTest() : input(W, H), output(W, H), params(W, H) {
        PaintLayer(input);
        // A marker that is not zero, so a missing clear of the output can be seen.
        output.fill(Pixel8{77, 77, 77, 77});
        // With projection 0 the shadow lies exactly under the layer, so a test that needs no
        // displacement can leave it alone. Softness is not set here; tests that want the pre-pass
        // ask for it.
        params.layer(input.world()).opacityPercent(50).light(4, 3).projectionDistance(0);
        host.in.quality = 1;
        host.in.field = 3;
        host.in.downsampleX = {1, 1};
        host.in.downsampleY = {1, 1};
        InstallPixelOps(host, Sampler::Nearest);
        // Installed after the pixel operations so that it is the hook in force. It records, then
        // runs the ordinary serial iteration.
        host.hooks.iteratePixels = [this](HostInput *in, int32_t start, int32_t end, const PixelWorld *src,
                                          const HostRect *area, void *context, PixelFunction fn,
                                          PixelWorld *dst) {
            contexts.push_back(*static_cast<const ShadowContext *>(context));
            // The context copy still holds only a pointer to its source. The padded copy is
            // disposed before Render returns, so the world record has to be copied now, while the
            // pointer is valid.
            sources.push_back(*contexts.back().sampling.source);
            return RecordingHost::iterateSerial()(in, start, end, src, area, context, fn, dst);
        };
        // There is a sample for every output pixel, which would bury the calls whose order the
        // tests compare.
        host.setRecording(Op::SampleSubpixel, false);
    }

    // The layer as the module sees it: the world in slot 0's value area.
    const PixelWorld *layerWorld() { return &params.record(ParamInput).u.layer; }

    // Renders into the fixture's own output. A test that needs another world calls Render
    // directly.
    int32_t render() { return Render(&host.in, &host.out, params.array(), &output.world()); }

    // The recorded call sequence without the per-pixel samples.
    std::vector<Op> ops() const { return host.ops(); }

    RecordingHost host;
    TestWorld input, output;
    RenderParamSet params;
    std::vector<ShadowContext> contexts; // copied as IteratePixels starts
    std::vector<PixelWorld> sources;     // the world that the shading samples
};

// ---- Softness pre-pass ------------------------------------------------------

struct SoftCase {
    const char *name;
    double softness;
    Ratio dsX, dsY;
    int32_t popup;
    double influence; // percent
    // The blur radius is half the softness times the downsample ratio, and the margin is its whole
    // part plus one. Softness 10 at 1/2 gives a radius of 2.5 and a margin of 3; softness 1 at 1/4
    // gives 0.125 and 1.
    int32_t px, py;
    double rx, ry;
    // The flags expected in the horizontal and the vertical pass. They differ between the passes
    // and change again when the glass edge is in effect.
    uint32_t flagsH, flagsV;
    bool glass;
};

// The glass edge needs both popup value 2 and an influence above zero. Without influence, the
// flags and the shading function are those of the regular mode.
const SoftCase kSoftCases[] = {
    {"softness 10 at 1/1", 10, {1, 1}, {1, 1}, 1, 100, 6, 6, 5.0, 5.0, 0x41, 0x21, false},
    {"softness 10 at 1/2 by 1/1", 10, {1, 2}, {1, 1}, 1, 100, 3, 6, 2.5, 5.0, 0x41, 0x21, false},
    {"softness 1 at 1/4", 1, {1, 4}, {1, 4}, 1, 100, 1, 1, 0.125, 0.125, 0x41, 0x21, false},
    {"glass edge without influence", 10, {1, 1}, {1, 1}, 2, 0, 6, 6, 5.0, 5.0, 0x41, 0x21, false},
    {"glass edge with influence", 10, {1, 1}, {1, 1}, 2, 100, 6, 6, 5.0, 5.0, 0x4f, 0x2f, true},
    {"popup outside the choices shades regular",
     10,
     {1, 1},
     {1, 1},
     3,
     100,
     6,
     6,
     5.0,
     5.0,
     0x41,
     0x21,
     false},
    {"zero denominators count as 1/1", 10, {3, 0}, {-2, 0}, 1, 100, 6, 6, 5.0, 5.0, 0x41, 0x21, false},
};

class RenderSoftness : public RenderTest, public testing::WithParamInterface<SoftCase> {};

TEST_P(RenderSoftness, PrePassSequence) {
    const SoftCase &c = GetParam();
    params.softness(c.softness).renderMode(c.popup).colorInfluencePercent(c.influence);
    host.in.downsampleX = c.dsX;
    host.in.downsampleY = c.dsY;
    // An origin that is not zero while "Resize Layer" is off: it must reach the transfer but not
    // the sampling offsets.
    host.in.outputOriginX = 2;
    host.in.outputOriginY = 1;

    ASSERT_EQ(render(), 0);

    // The output is cleared first, then the padded copy is made, its four margins cleared and the
    // layer copied into the middle. The blur routine is fetched anew before each pass. This must
    // match before the checks below, which index the recorded calls by position.
    const std::vector<Op> expected = {
        Op::FillWorld, Op::NewWorld,      Op::FillWorld,          Op::FillWorld,   Op::FillWorld,
        Op::FillWorld, Op::CopyWorld,     Op::GetCallbackAddress, Op::BlurPass,    Op::GetCallbackAddress,
        Op::BlurPass,  Op::IteratePixels, Op::TransferRect,       Op::DisposeWorld};
    ASSERT_EQ(ops(), expected);
    // For a margin of 6 the copy is 9 + 12 = 21 wide and 7 + 12 = 19 high.
    const int32_t tw = W + 2 * c.px, th = H + 2 * c.py;

    const auto fills = host.argsOf<FillWorldArgs>();
    EXPECT_FALSE(fills[0].rect.has_value());
    EXPECT_EQ(fills[0].world, &output.world());
    const auto world = host.argsOf<NewWorldArgs>().at(0);
    EXPECT_EQ(world.width, tw);
    EXPECT_EQ(world.height, th);
    EXPECT_EQ(world.flags, 0u);
    // Top and bottom bands span the full width, and the side bands fill the rows between them, so
    // no pixel is cleared twice. With margins of 6 the left band is (0, 6) to (6, 13). Together
    // with the layer at (6, 6) to (15, 13) they cover the whole copy, so no pixel of it is left
    // unset before the blur.
    const HostRect bands[4] = {{0, 0, tw, c.py},
                               {0, th - c.py, tw, th},
                               {0, c.py, c.px, th - c.py},
                               {tw - c.px, c.py, tw, th - c.py}};
    // The first fill belongs to the output, so the bands start at index 1.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fills[1 + i].world, world.world);
        EXPECT_FALSE(fills[1 + i].color.has_value());
        ASSERT_TRUE(fills[1 + i].rect.has_value());
        const HostRect r = *fills[1 + i].rect;
        EXPECT_EQ(r.left, bands[i].left);
        EXPECT_EQ(r.top, bands[i].top);
        EXPECT_EQ(r.right, bands[i].right);
        EXPECT_EQ(r.bottom, bands[i].bottom);
    }
    const auto copy = host.argsOf<CopyWorldArgs>().at(0);
    EXPECT_EQ(copy.src, layerWorld());
    EXPECT_EQ(copy.dst, world.world);
    // No source rectangle means the whole layer. The destination has the layer's own size, so the
    // copy only moves it and does not scale.
    EXPECT_FALSE(copy.srcRect.has_value());
    ASSERT_TRUE(copy.dstRect.has_value());
    EXPECT_EQ(copy.dstRect->left, c.px);
    EXPECT_EQ(copy.dstRect->top, c.py);
    EXPECT_EQ(copy.dstRect->right, c.px + W);
    EXPECT_EQ(copy.dstRect->bottom, c.py + H);

    for (const auto &get : host.argsOf<GetCallbackAddressArgs>()) {
        EXPECT_EQ(get.quality, 1);
        EXPECT_EQ(get.modeWord, 1);
        EXPECT_EQ(get.routineId, -2);
    }
    const auto blurs = host.argsOf<BlurPassArgs>();
    EXPECT_EQ(blurs[0].passBlock, (std::array<int32_t, 3>{33, 45, 99}));
    EXPECT_EQ(blurs[1].passBlock, (std::array<int32_t, 3>{45, 66, 99}));
    EXPECT_EQ(blurs[0].flags, c.flagsH);
    EXPECT_EQ(blurs[1].flags, c.flagsV);
    // Exact comparison works because 5, 2.5 and 0.125 have exact binary values.
    EXPECT_EQ(blurs[0].radius, c.rx);
    EXPECT_EQ(blurs[1].radius, c.ry);
    // Both passes name the same world, so the second blurs the result of the first.
    for (const auto &b : blurs) {
        EXPECT_EQ(b.in, &host.in);
        EXPECT_EQ(b.out, &host.out);
        EXPECT_EQ(b.world, world.world);
    }

    const auto iterate = host.argsOf<IteratePixelsArgs>().at(0);
    EXPECT_EQ(iterate.fn, c.glass ? &render::ShadeGlassEdge : &render::ShadeRegular);
    // The shading samples the padded copy; "Resize Layer" is off, so the
    // offsets are the margins alone.
    const auto dispose = host.argsOf<DisposeWorldArgs>().at(0);
    // The padded world is gone by now, so its pixel address is compared with the one recorded when
    // it was disposed.
    EXPECT_EQ(sources.at(0).data, dispose.record.data);
    EXPECT_EQ(sources.at(0).width, tw);
    EXPECT_EQ(sources.at(0).height, th);
    // Offsets are 16.16 in 64 bits: a margin of 6 becomes 393216. Without this shift the shading
    // would read the layer too far up and left in the padded copy.
    EXPECT_EQ(contexts[0].offsetX, int64_t{c.px} * 65536);
    EXPECT_EQ(contexts[0].offsetY, int64_t{c.py} * 65536);

    // The layer goes over the shadow at the reported origin; the copy is
    // given back last, the record that NewWorld filled.
    const auto transfer = host.argsOf<TransferRectArgs>().at(0);
    EXPECT_EQ(transfer.destX, 2);
    EXPECT_EQ(transfer.destY, 1);
    EXPECT_EQ(dispose.world, world.world);
    EXPECT_EQ(host.liveWorlds(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, RenderSoftness, testing::ValuesIn(kSoftCases),
                         [](const auto &info) { return CaseName(info.param.name); });

// ---- Without softness ------------------------------------------------------

TEST_F(RenderTest, NoSoftnessSamplesTheLayer) {
    // Glass edge without softness shows that the mode does not depend on the blur pre-pass.
    params.renderMode(2).colorInfluencePercent(50);
    host.in.outputOriginX = 0;
    host.in.outputOriginY = 0;
    ASSERT_EQ(render(), 0);
    EXPECT_EQ(ops(), (std::vector<Op>{Op::FillWorld, Op::IteratePixels, Op::TransferRect}));

    const auto iterate = host.argsOf<IteratePixelsArgs>().at(0);
    EXPECT_EQ(iterate.in, &host.in);
    EXPECT_EQ(iterate.progressStart, 0);
    EXPECT_EQ(iterate.progressEnd, H);
    // The shading reaches the layer through its context, so the iteration gets no source world and
    // no area and runs over the whole output.
    EXPECT_EQ(iterate.src, nullptr);
    EXPECT_FALSE(iterate.area.has_value());
    EXPECT_EQ(iterate.dst, &output.world());
    EXPECT_EQ(iterate.fn, &render::ShadeGlassEdge);

    const ShadowContext &ctx = contexts.at(0);
    EXPECT_EQ(ctx.sampling.source, layerWorld());
    EXPECT_EQ(ctx.sampling.flags, 0u);
    EXPECT_EQ(ctx.host, &host.in);
    EXPECT_EQ(ctx.offsetX, 0);
    EXPECT_EQ(ctx.offsetY, 0);
    EXPECT_EQ(ctx.lightX, 4.0f);
    EXPECT_EQ(ctx.lightY, 3.0f);
    EXPECT_EQ(ctx.opacity, 0.5f);
    // Fifty per cent is 0.5, further divided by 127.5. The comparison is exact, so the division
    // must be done in double precision.
    EXPECT_EQ(ctx.colorInfluence, 0.5 / 127.5);

    const auto transfer = host.argsOf<TransferRectArgs>().at(0);
    EXPECT_EQ(transfer.quality, 1);
    EXPECT_EQ(transfer.modeWord, 1);
    EXPECT_EQ(transfer.field, 3);
    // Both are optional in the recording, and the checks below read through them.
    ASSERT_TRUE(transfer.srcRect && transfer.mode);
    EXPECT_EQ(transfer.srcRect->left, 0);
    EXPECT_EQ(transfer.srcRect->top, 0);
    EXPECT_EQ(transfer.srcRect->right, W);
    EXPECT_EQ(transfer.srcRect->bottom, H);
    EXPECT_EQ(transfer.src, layerWorld());
    EXPECT_EQ(transfer.mode->transferMode, 2);
    // The layer itself goes on at full opacity; the 50 per cent set in the fixture applies to the
    // shadow alone.
    EXPECT_EQ(transfer.mode->opacity, 255);
    EXPECT_EQ(transfer.mode->colorOnly, 0);
    EXPECT_EQ(transfer.mode->reserved, 0);
    EXPECT_EQ(transfer.mask, nullptr);
    EXPECT_EQ(transfer.dst, &output.world());
}

// With real pixel operations, projection 0 and "Shadow Only" the output is
// the layer's alpha scaled by the opacity, in the shadow colour.
TEST_F(RenderTest, ShadowOnlyOutputIsTheShadow) {
    params.shadowOnly(true).shadowColor(10, 20, 30).opacityPercent(50);
    ASSERT_EQ(render(), 0);
    EXPECT_EQ(host.count(Op::TransferRect), 0u);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const Pixel8 in = input.at(x, y), out = output.at(x, y);
            // The halving rounds down: 255 gives 127 and 150 gives 75.
            EXPECT_EQ(out.alpha, in.alpha / 2);
            // Where alpha is zero the colour has no meaning, so it is not checked.
            if (in.alpha != 0) {
                EXPECT_EQ(out.red, 10);
                EXPECT_EQ(out.green, 20);
                EXPECT_EQ(out.blue, 30);
            }
        }
}

// "Shadow Only" changes nothing but the transfer: the shadow is the one that
// lies under the layer without it.
TEST_F(RenderTest, ShadowOnlyIsTheShadowUnderTheLayer) {
    params.softness(4).renderMode(2).projectionDistance(30).light(1, 2);
    std::vector<uint8_t> underLayer;
    // The working hook is saved first so that the wrapper can take its snapshot and still do the
    // real compositing.
    auto composite = host.hooks.transferRect;
    host.hooks.transferRect = [&](auto... args) {
        underLayer = output.bytes();
        return composite(args...);
    };
    ASSERT_EQ(render(), 0);
    // An empty snapshot would mean that the transfer did not happen and the comparison below
    // proves nothing.
    ASSERT_FALSE(underLayer.empty());
    EXPECT_NE(output.bytes(), underLayer); // the layer was composited

    // Back to the marker, so the second render cannot pass on pixels left from the first. With
    // "Shadow Only" on there is no transfer, so the snapshot is not overwritten.
    output.fill(Pixel8{77, 77, 77, 77});
    params.shadowOnly(true);
    ASSERT_EQ(render(), 0);
    EXPECT_EQ(output.bytes(), underLayer);
}

// ---- Zero opacity ----------------------------------------------------------

TEST_F(RenderTest, ZeroOpacityCopiesTheLayer) {
    // Softness is set to show that zero opacity leaves before the pre-pass: no padded copy is
    // made, although the blur is asked for.
    params.opacityPercent(0).softness(10);
    ASSERT_EQ(render(), 0);
    EXPECT_EQ(ops(), (std::vector<Op>{Op::FillWorld, Op::CopyWorld}));
    const auto copy = host.argsOf<CopyWorldArgs>().at(0);
    EXPECT_EQ(copy.src, layerWorld());
    EXPECT_EQ(copy.dst, &output.world());
    EXPECT_FALSE(copy.srcRect || copy.dstRect);
    EXPECT_EQ(output.bytes(), input.bytes());
}

TEST_F(RenderTest, ZeroOpacityShadowOnlyClearsTwice) {
    // With no shadow and no layer to show, the result is a second clear. Its code is the one
    // returned, 9 here, while the 8 from the first is dropped.
    params.opacityPercent(0).softness(10).shadowOnly(true);
    host.failCall(Op::FillWorld, 1, 8); // the first clear's code is ignored
    host.failCall(Op::FillWorld, 2, 9);
    EXPECT_EQ(render(), 9);
    EXPECT_EQ(ops(), (std::vector<Op>{Op::FillWorld, Op::FillWorld}));
    for (const auto &fill : host.argsOf<FillWorldArgs>())
        EXPECT_FALSE(fill.rect || fill.color);
}

TEST_F(RenderTest, ZeroOpacityCopyCodeReturned) {
    params.opacityPercent(0);
    host.failCall(Op::CopyWorld, 1, 21);
    EXPECT_EQ(render(), 21);
    EXPECT_EQ(ops(), (std::vector<Op>{Op::FillWorld, Op::CopyWorld}));
}

// ---- Failure paths ---------------------------------------------------------

struct FailCase {
    const char *name;
    double softness;
    Op op;
    // Counts calls of this operation from 1 within the render. For FillWorld, 1 is the clear of
    // the output and 2 to 5 are the margin bands.
    int nth;
    // The codes differ from row to row, so a returned code shows which call it came from.
    int32_t code;    // the injected code
    int32_t result;  // what Render returns
    size_t disposes; // DisposeWorld calls
    bool shaded;     // IteratePixels ran
    bool transferred;
};

// Once NewWorld has succeeded, each way out gives the copy back exactly once; if it fails there is
// nothing to give back. Failures of the first clear and of the disposal do not change the result,
// so these two rows expect 0. The failing call itself still counts, which is why a failed shading
// has run once but is not followed by a transfer.
const FailCase kFailCases[] = {
    {"first clear ignored", 10, Op::FillWorld, 1, 5, 0, 1, true, true},
    {"new world", 10, Op::NewWorld, 1, 4, 4, 0, false, false},
    {"top band", 10, Op::FillWorld, 2, 31, 31, 1, false, false},
    {"bottom band", 10, Op::FillWorld, 3, 32, 32, 1, false, false},
    {"left band", 10, Op::FillWorld, 4, 33, 33, 1, false, false},
    {"right band", 10, Op::FillWorld, 5, 34, 34, 1, false, false},
    {"copy in", 10, Op::CopyWorld, 1, 35, 35, 1, false, false},
    {"first routine fetch", 10, Op::GetCallbackAddress, 1, 36, 36, 1, false, false},
    {"horizontal blur", 10, Op::BlurPass, 1, 37, 37, 1, false, false},
    {"second routine fetch", 10, Op::GetCallbackAddress, 2, 38, 38, 1, false, false},
    {"vertical blur", 10, Op::BlurPass, 2, 39, 39, 1, false, false},
    {"shading", 10, Op::IteratePixels, 1, 40, 40, 1, true, false},
    {"transfer", 10, Op::TransferRect, 1, 41, 41, 1, true, true},
    {"dispose ignored", 10, Op::DisposeWorld, 1, 42, 0, 1, true, true},
    {"shading without softness", 0, Op::IteratePixels, 1, 43, 43, 0, true, false},
    {"transfer without softness", 0, Op::TransferRect, 1, 44, 44, 0, true, true},
};

class RenderFailure : public RenderTest, public testing::WithParamInterface<FailCase> {};

// Checks one injected failure: the returned code, how far the render got and that the padded copy
// was released. Softness 0 takes the path without a copy, where no disposal may appear.
TEST_P(RenderFailure, CodeAndCleanUp) {
    const FailCase &c = GetParam();
    params.softness(c.softness);
    host.failCall(c.op, c.nth, c.code);

    EXPECT_EQ(render(), c.result);
    EXPECT_EQ(host.count(Op::DisposeWorld), c.disposes);
    EXPECT_EQ(host.count(Op::IteratePixels), c.shaded ? 1u : 0u);
    EXPECT_EQ(host.count(Op::TransferRect), c.transferred ? 1u : 0u);
    const std::vector<Op> seen = ops();
    ASSERT_FALSE(seen.empty());
    if (c.disposes) {
        EXPECT_EQ(seen.back(), Op::DisposeWorld); // nothing after the give-back
    }
    // The output started as the marker colour, so zeros here prove that the clear ran and that
    // nothing was drawn after it.
    if (!c.shaded) {
        // A failed pre-pass leaves the output as the first clear made it.
        for (const Pixel8 &px : output.pixels())
            ASSERT_EQ(px.alpha | px.red | px.green | px.blue, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RenderFailure, testing::ValuesIn(kFailCases),
                         [](const auto &info) { return CaseName(info.param.name); });

// A host that reports success but hands out no blur routine: the render ends
// as for a failed acquire instead of calling through null.
TEST_F(RenderTest, MissingBlurRoutine) {
    params.softness(10);
    // Success with a null routine, which a check of the return code alone would miss.
    host.hooks.getCallbackAddress = [](EffectRef, int32_t, int32_t, int32_t, HostCallback *routine) {
        *routine = nullptr;
        return 0;
    };
    EXPECT_EQ(render(), ERR_SUITE);
    EXPECT_EQ(host.count(Op::BlurPass), 0u);
    EXPECT_EQ(host.count(Op::IteratePixels), 0u);
    // The copy exists before the routine is fetched, so this exit must release it as well.
    EXPECT_EQ(host.count(Op::DisposeWorld), 1u);
}

// A padded copy whose size does not fit int32 ends the render with code 4
// before anything is allocated; the output stays cleared.
TEST_F(RenderTest, UnrepresentablePaddedCopy) {
    // Softness 10 is a radius of 5. Times INT32_MAX, the margin itself does not fit. Times
    // 400000000 it is 2000000000, which fits, but the height adds it twice. The third ratio would
    // make the margin negative.
    for (Ratio ratio : {Ratio{INT32_MAX, 1}, Ratio{400000000, 1}, Ratio{-1, 1}}) {
        SCOPED_TRACE(ratio.num);
        // The recording is emptied so that the single clear expected below belongs to this ratio.
        host.clearCalls();
        params.softness(10);
        host.in.downsampleY = ratio;
        EXPECT_EQ(render(), ERR_OUT_OF_MEMORY);
        EXPECT_EQ(ops(), (std::vector<Op>{Op::FillWorld}));
        for (const Pixel8 &px : output.pixels())
            ASSERT_EQ(px.alpha, 0);
    }
}

// ---- Resize Layer ----------------------------------------------------------

struct ShiftCase {
    const char *name;
    bool resize;
    double softness;
    int32_t originX, originY;
    float lightX, lightY;
    int64_t offsetX, offsetY;
};

// 64 bits wide, because the products in the table go past int32: 50006 × 65536 is 3277193216.
constexpr int64_t kOne = 65536;

// With "Resize Layer" on, the light moves by the origin, and the sampling offset is the margin
// minus the origin. For the second row the light's x is 4 + 20 = 24 and the offset (6 - 20) ×
// 65536 = -917504. With it off, light and offset ignore the origin.
const ShiftCase kShiftCases[] = {
    {"resize on", true, 0, 20, 30, 4 + 20, 3 + 30, -20 * kOne, -30 * kOne},
    {"resize on after softness", true, 10, 20, 30, 4 + 20, 3 + 30, (6 - 20) * kOne, (6 - 30) * kOne},
    {"resize off", false, 0, 20, 30, 4, 3, 0, 0},
    {"resize off after softness", false, 10, 20, 30, 4, 3, 6 * kOne, 6 * kOne},
    // origin × 65536 beyond 32 bits: the offsets stay exact.
    {"origin beyond 16 bits", true, 10, 40000, -50000, 4 + 40000, 3 - 50000, (6 - 40000) * kOne,
     (6 + 50000) * kOne},
};

class RenderShift : public RenderTest, public testing::WithParamInterface<ShiftCase> {};

TEST_P(RenderShift, LightOffsetsAndDestination) {
    const ShiftCase &c = GetParam();
    params.resizeLayer(c.resize).softness(c.softness);
    host.in.outputOriginX = c.originX;
    host.in.outputOriginY = c.originY;
    ASSERT_EQ(render(), 0);
    const ShadowContext &ctx = contexts.at(0);
    // Exact comparison holds because the light positions in the table are whole numbers small
    // enough for a float.
    EXPECT_EQ(ctx.lightX, c.lightX);
    EXPECT_EQ(ctx.lightY, c.lightY);
    EXPECT_EQ(ctx.offsetX, c.offsetX);
    EXPECT_EQ(ctx.offsetY, c.offsetY);
    const auto transfer = host.argsOf<TransferRectArgs>().at(0);
    // The layer is placed at the origin in every row, whether or not "Resize Layer" is on.
    EXPECT_EQ(transfer.destX, c.originX);
    EXPECT_EQ(transfer.destY, c.originY);
}

INSTANTIATE_TEST_SUITE_P(Table, RenderShift, testing::ValuesIn(kShiftCases),
                         [](const auto &info) { return CaseName(info.param.name); });

// Growing the output by an origin moves the whole picture by that origin:
// the grown output, read from the origin, equals the plain render.
TEST_F(RenderTest, GrownOutputIsThePlainRenderMoved) {
    // A displaced, blurred glass-edge shadow is used so that a shift missing from either the light
    // or the sampling offset changes pixels.
    params.projectionDistance(50).light(4, 2).softness(3).renderMode(2).shadowOnly(false);
    ASSERT_EQ(render(), 0);
    // A copy of the plain picture, taken before the controls change.
    const std::vector<Pixel8> plain = output.pixels();

    constexpr int32_t ox = 5, oy = 4;
    // Room for the origin on both sides: 19 by 15 pixels.
    TestWorld grown(W + 2 * ox, H + 2 * oy);
    params.resizeLayer(true);
    host.in.outputOriginX = ox;
    host.in.outputOriginY = oy;
    ASSERT_EQ(Render(&host.in, &host.out, params.array(), &grown.world()), 0);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            // The plain picture is a row-major list of W pixels per row; the same point lies ox
            // further right and oy further down in the grown output.
            const Pixel8 a = plain[static_cast<size_t>(y * W + x)], b = grown.at(x + ox, y + oy);
            ASSERT_TRUE(a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue)
                << x << "," << y;
        }
}

// ---- Progress end ----------------------------------------------------------

TEST_F(RenderTest, ProgressEndIsTheHeight) {
    // The world below has a size but no memory, so each operation that would touch pixels is
    // replaced by one that just reports success.
    host.hooks.iteratePixels = [](HostInput *, int32_t, int32_t, const PixelWorld *, const HostRect *, void *,
                                  PixelFunction, PixelWorld *) { return 0; };
    host.hooks.transferRect = [](auto...) { return 0; };
    host.hooks.fillWorld = [](auto...) { return 0; }; // the world below has no pixels
    for (int32_t height : {1, 2, 1000, 32767}) {
        host.clearCalls();
        // Its height differs from that of the layer, which shows that the progress end comes from
        // the output world.
        PixelWorld tall{1, height, 4, nullptr, nullptr};
        ASSERT_EQ(Render(&host.in, &host.out, params.array(), &tall), 0);
        EXPECT_EQ(host.argsOf<IteratePixelsArgs>().at(0).progressEnd, height);
    }
}

// ---- Threads ---------------------------------------------------------------

// The same render, with the iteration on one thread and on several, gives
// the same bytes.
TEST(RenderThreads, SameBytesOnSeveralThreads) {
    constexpr int32_t w = 61, h = 47;
    TestWorld input(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // A solid disc around (30, 20) with scattered half-transparent pixels outside it, so
            // that rows differ and a row shaded with the wrong index would show.
            const bool inside = (x - 30) * (x - 30) + (y - 20) * (y - 20) < 200;
            input.at(x, y) = Pixel8{static_cast<uint8_t>(inside             ? 255
                                                         : (x * y) % 3 == 0 ? 120
                                                                            : 0),
                                    static_cast<uint8_t>(4 * x), static_cast<uint8_t>(5 * y), 90};
        }
    // The light lies above the layer at a fractional position, and the blur, the glass edge and
    // the growth are all on, so the threads go through the full shading path.
    RenderParamSet params(w, h);
    params.layer(input.world())
        .opacityPercent(80)
        .light(50.5, -10.25)
        .projectionDistance(35)
        .softness(6)
        .renderMode(2)
        .colorInfluencePercent(140)
        .shadowColor(200, 40, 10)
        .resizeLayer(true);

    // Each run gets its own host and output, so nothing carries over between thread counts. The
    // iteration hook is set after the pixel operations so that the one passed in is the one used.
    auto renderWith = [&](RecordingHost::IterateHook iterate) {
        RecordingHost host;
        host.in.downsampleX = {1, 1};
        host.in.downsampleY = {2, 3};
        host.in.outputOriginX = 7;
        host.in.outputOriginY = 5;
        InstallPixelOps(host, Sampler::Bilinear);
        host.hooks.iteratePixels = std::move(iterate);
        TestWorld output(w + 14, h + 10);
        EXPECT_EQ(Render(&host.in, &host.out, params.array(), &output.world()), 0);
        // One sample for each of the 75 × 57 output pixels. A row that is skipped or shaded twice
        // changes the count even if the bytes happen to agree.
        EXPECT_EQ(host.count(Op::SampleSubpixel), static_cast<size_t>((w + 14) * (h + 10)));
        return output.bytes();
    };
    const std::vector<uint8_t> serial = renderWith(RecordingHost::iterateSerial());
    // Counts pixels with some alpha, which is the first of the four bytes. There are size / 4
    // pixels, so the limit of size / 8 demands that more than half are covered.
    size_t shaded = 0;
    for (size_t i = 0; i < serial.size(); i += 4)
        shaded += serial[i] != 0;
    ASSERT_GT(shaded, serial.size() / 8); // the scene is not empty
    // None of these counts divides the 57 output rows, so the work cannot be split into equal runs
    // of rows.
    for (int threads : {2, 4, 7})
        EXPECT_EQ(renderWith(RecordingHost::iterateThreads(threads)), serial) << threads << " threads";
}

} // namespace
