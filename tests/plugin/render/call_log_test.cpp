// call_log_test.cpp - whole renders through the recording host, every host
// call logged with its arguments in order (each per-pixel sample too) and
// compared line by line with the logs kept in call_logs/.
//
// The module's inner code may change for speed; what it asks of the host and
// what it writes may not. Each log names pointers by role (the layer, the
// output, the records the host handed in) or, for the module's own records,
// by the order in which they first appear, so that a log holds no address
// and still shows which calls share a record. The output's bytes close the
// log. Setting PENUMBRASCOPE_WRITE_CALL_LOGS=1 rewrites the logs from the
// module as built, for a change that is meant to alter them.
#include "entry_points.h"
#include "recording_host.h"
#include "render/shading.h"
#include "support/render_param_set.h"
#include "support/test_pixel_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

// Pointer names: the fixed roles given up front, any other pointer by its
// first appearance (p1, p2, ...); a null pointer is "null".
class Names {
  public:
    void fix(const void *p, std::string name) { names_[p] = std::move(name); }
    std::string operator()(const void *p) {
        if (p == nullptr)
            return "null";
        auto it = names_.find(p);
        if (it == names_.end()) {
            std::ostringstream name;
            name << 'p' << ++unnamed_;
            it = names_.emplace(p, name.str()).first;
        }
        return it->second;
    }

  private:
    std::map<const void *, std::string> names_;
    int unnamed_ = 0;
};

std::string rectText(const std::optional<HostRect> &r) {
    if (!r)
        return "-";
    std::ostringstream s;
    s << r->left << ',' << r->top << ',' << r->right << ',' << r->bottom;
    return s.str();
}

std::string pixelText(const Pixel8 &p) {
    char text[12];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", p.alpha, p.red, p.green, p.blue);
    return text;
}

std::string fnText(PixelFunction fn, Names &names) {
    if (fn == &render::ShadeRegular)
        return "ShadeRegular";
    if (fn == &render::ShadeGlassEdge)
        return "ShadeGlassEdge";
    return names(reinterpret_cast<const void *>(fn));
}

// One line for one call of the render's operations.
std::string lineOf(const Call &call, Names &n) {
    std::ostringstream s;
    s << opName(call.op);
    std::visit(
        [&](const auto &a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, FillWorldArgs>) {
                s << " effect=" << n(a.effect) << " color=" << (a.color ? pixelText(*a.color) : "-")
                  << " rect=" << rectText(a.rect) << " world=" << n(a.world);
            } else if constexpr (std::is_same_v<A, CopyWorldArgs>) {
                s << " effect=" << n(a.effect) << " src=" << n(a.src) << " dst=" << n(a.dst)
                  << " srcRect=" << rectText(a.srcRect) << " dstRect=" << rectText(a.dstRect);
            } else if constexpr (std::is_same_v<A, NewWorldArgs>) {
                s << " effect=" << n(a.effect) << " size=" << a.width << 'x' << a.height
                  << " flags=" << a.flags << " world=" << n(a.world);
            } else if constexpr (std::is_same_v<A, DisposeWorldArgs>) {
                s << " effect=" << n(a.effect) << " world=" << n(a.world) << " record=" << a.record.width
                  << 'x' << a.record.height << ",rowBytes=" << a.record.rowBytes
                  << ",data=" << n(a.record.data) << ",private=" << n(a.record.hostPrivate);
            } else if constexpr (std::is_same_v<A, IteratePixelsArgs>) {
                s << " in=" << n(a.in) << " progress=" << a.progressStart << ".." << a.progressEnd
                  << " src=" << n(a.src) << " area=" << rectText(a.area) << " context=" << n(a.context)
                  << " fn=" << fnText(a.fn, n) << " dst=" << n(a.dst);
            } else if constexpr (std::is_same_v<A, SampleSubpixelArgs>) {
                s << " effect=" << n(a.effect) << " x=" << a.x << " y=" << a.y
                  << " sampling=" << n(a.sampling) << "{source=" << n(a.samplingCopy.source)
                  << ",flags=" << a.samplingCopy.flags << ",reserved=" << a.samplingCopy.reserved
                  << "} out=" << n(a.out);
            } else if constexpr (std::is_same_v<A, TransferRectArgs>) {
                s << " effect=" << n(a.effect) << " quality=" << a.quality << " mode=" << a.modeWord
                  << " field=" << a.field << " srcRect=" << rectText(a.srcRect) << " src=" << n(a.src);
                if (a.mode)
                    s << " composite=" << a.mode->transferMode << '/' << int(a.mode->opacity) << '/'
                      << int(a.mode->colorOnly) << '/' << a.mode->reserved;
                else
                    s << " composite=-";
                s << " mask=" << n(a.mask) << " dest=" << a.destX << ',' << a.destY << " dst=" << n(a.dst);
            } else if constexpr (std::is_same_v<A, GetCallbackAddressArgs>) {
                s << " effect=" << n(a.effect) << " quality=" << a.quality << " mode=" << a.modeWord
                  << " routine=" << a.routineId << " into=" << n(a.routine);
            } else if constexpr (std::is_same_v<A, BlurPassArgs>) {
                char radius[32];
                std::snprintf(radius, sizeof radius, "%.17g", a.radius);
                s << " in=" << n(a.in) << " out=" << n(a.out) << " block=" << a.passBlock[0] << ','
                  << a.passBlock[1] << ',' << a.passBlock[2] << " flags=" << a.flags
                  << " world=" << n(a.world) << " radius=" << radius;
            } else {
                s << " (not a render operation)";
            }
        },
        call.args);
    s << " -> " << call.result;
    return s.str();
}

struct LogCase {
    const char *name; // also the log's file name
    int32_t width, height;
    int32_t originX, originY; // the output grows by twice these
    double softness;
    int32_t popup;
    double influence, opacity, projection;
    double lightX, lightY;
    Ratio dsX, dsY;
    bool resize, shadowOnly;
};

// Odd lights and projections, so that the positions' single-precision steps
// and their truncation show in the samples; both shadings; with and without
// the blurred copy; the output grown by an origin.
const LogCase kLogCases[] = {
    {"regular_soft_resized",
     11,
     8,
     3,
     2,
     5,
     RenderRegular,
     100,
     50,
     37,
     9.3,
     -2.7,
     {1, 1},
     {1, 1},
     true,
     false},
    {"glass_soft_downsampled",
     10,
     9,
     0,
     0,
     7,
     RenderGlassEdge,
     140,
     80,
     23,
     -3.1,
     4.45,
     {1, 2},
     {2, 3},
     false,
     false},
    {"glass_sharp_resized_shadow_only",
     9,
     7,
     2,
     3,
     0,
     RenderGlassEdge,
     60,
     65,
     61,
     4.75,
     12.2,
     {1, 1},
     {1, 1},
     true,
     true},
    {"regular_sharp", 12, 6, 0, 0, 0, RenderRegular, 100, 100, 12.5, 30.5, 1.5, {1, 1}, {1, 1}, false, false},
};

void PrintTo(const LogCase &c, std::ostream *os) {
    *os << c.name;
}

// A layer with opaque, partly transparent and clear parts and colours that
// differ from pixel to pixel.
void paint(TestWorld &layer) {
    const PixelWorld &w = layer.world();
    for (int32_t y = 0; y < w.height; ++y)
        for (int32_t x = 0; x < w.width; ++x) {
            const int32_t dx = 2 * x - w.width, dy = 2 * y - w.height;
            const int32_t d = dx * dx + dy * dy;
            const uint8_t a = d < w.height * w.height / 2 ? 255 : (x + 2 * y) % 3 == 0 ? 0 : 40 + 23 * x;
            layer.at(x, y) = Pixel8{a, static_cast<uint8_t>(17 * x + 3), static_cast<uint8_t>(29 * y + 5),
                                    static_cast<uint8_t>(200 - 7 * x - 5 * y)};
        }
}

std::string renderLog(const LogCase &c) {
    TestWorld input(c.width, c.height), output(c.width + 2 * c.originX, c.height + 2 * c.originY);
    paint(input);
    output.fill(Pixel8{1, 2, 3, 4});
    RenderParamSet params(c.width, c.height);
    params.layer(input.world())
        .softness(c.softness)
        .renderMode(c.popup)
        .colorInfluencePercent(c.influence)
        .opacityPercent(c.opacity)
        .projectionDistance(c.projection)
        .light(c.lightX, c.lightY)
        .shadowColor(40, 90, 160)
        .resizeLayer(c.resize)
        .shadowOnly(c.shadowOnly);

    RecordingHost host;
    host.in.quality = 1;
    host.in.field = 2;
    host.in.outputOriginX = c.originX;
    host.in.outputOriginY = c.originY;
    host.in.downsampleX = c.dsX;
    host.in.downsampleY = c.dsY;
    InstallPixelOps(host, Sampler::Bilinear);
    host.hooks.iteratePixels = RecordingHost::iterateSerial();
    const int32_t code = Render(&host.in, &host.out, params.array(), &output.world());

    // The recording host's effect token is its own address, which is also
    // that of its HostInput: both show as "in".
    Names names;
    names.fix(&host.in, "in");
    names.fix(&host.out, "out");
    names.fix(&params.record(ParamInput).u.layer, "layer");
    names.fix(&output.world(), "output");
    std::ostringstream log;
    for (const Call &call : host.calls())
        log << lineOf(call, names) << '\n';
    log << "Render -> " << code << '\n';
    const std::vector<Pixel8> &pixels = output.pixels();
    const int32_t ow = output.world().width;
    for (size_t i = 0; i < pixels.size(); ++i)
        log << pixelText(pixels[i]) << ((i + 1) % static_cast<size_t>(ow) == 0 ? '\n' : ' ');
    return log.str();
}

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class CallLog : public testing::TestWithParam<LogCase> {};

TEST_P(CallLog, EveryHostCallAndTheOutputAsLogged) {
    const LogCase &c = GetParam();
    std::ostringstream where;
    where << CALL_LOG_DIR << '/' << c.name << ".log";
    const std::string path = where.str();
    const std::string log = renderLog(c);
    if (const char *write = std::getenv("PENUMBRASCOPE_WRITE_CALL_LOGS");
        write && std::string(write) == "1") {
        std::ofstream(path, std::ios::binary) << log;
        GTEST_SKIP() << "rewrote " << path;
    }
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << "no log at " << path;
    std::stringstream kept;
    kept << file.rdbuf();
    const std::vector<std::string> want = linesOf(kept.str()), got = linesOf(log);
    // Far more samples than anything else: a render that samples at all
    // logs one per output pixel.
    ASSERT_GT(want.size(), static_cast<size_t>((c.width + 2 * c.originX) * (c.height + 2 * c.originY)));
    for (size_t i = 0; i < std::min(want.size(), got.size()); ++i)
        ASSERT_EQ(got[i], want[i]) << path << " line " << i + 1;
    EXPECT_EQ(got.size(), want.size()) << path;
}

INSTANTIATE_TEST_SUITE_P(Renders, CallLog, testing::ValuesIn(kLogCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
