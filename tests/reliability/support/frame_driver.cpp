// frame_driver.cpp - runs output bounds and render on raw records.
//
// The module's NewWorld and DisposeWorld calls go through counting wrappers
// placed over whatever operation table the host chose for the command (the
// fault-injecting one included); the wrappers find their counters through a
// thread-local pointer, since the module calls both on the command's thread.
#include "support/frame_driver.hpp"

#include "loader/module_impl.hpp"
#include "params/command_params.hpp"
#include "params/param_store.hpp"
#include "pixels/pixel_ops.hpp"

#include <algorithm>
#include <cstring>

namespace penumbrascope::reliability {

using namespace penumbrascope::host;

namespace {

// With a margin of 8 pixels, a 10 by 6 output sits in a 26 by 22 buffer with rows of 104 bytes,
// and its first pixel starts at byte 8 * 104 + 32 = 864.
constexpr int64_t kGuard = 8;        // guard pixels on every side of the output
constexpr uint8_t kGuardByte = 0xc3; // their content

// Counters of one run plus the table entries that the wrappers forward to. Worlds are held as
// copies of their records, and made always equals givenBack plus the size of live.
struct WorldWatch {
    decltype(HostUtilityOps::NewWorld) newWorld = nullptr;
    decltype(HostUtilityOps::DisposeWorld) disposeWorld = nullptr;
    std::vector<PixelWorld> live;
    std::vector<PixelWorld> refused; // given back, but the host's DisposeWorld kept it
    int64_t made = 0, givenBack = 0, stray = 0;
};

// Null outside a run. The wrappers use it unchecked, so they may be called only while run has it
// set on the same thread.
thread_local WorldWatch *tWatch = nullptr;

int32_t watchedNewWorld(EffectRef e, int32_t w, int32_t h, uint32_t flags, PixelWorld *world) {
    int32_t code = tWatch->newWorld(e, w, h, flags, world);
    if (code == 0 && world != nullptr) {
        ++tWatch->made;
        tWatch->live.push_back(*world);
    }
    return code;
}

// A world is recognised by its data and hostPrivate pointers together, so the module may pass back
// a copy of the record. An unknown or null record counts as stray but is still forwarded, so the
// module sees the host's own code.
int32_t watchedDisposeWorld(EffectRef e, PixelWorld *world) {
    auto &live = tWatch->live;
    auto it =
        world == nullptr ? live.end() : std::find_if(live.begin(), live.end(), [&](const PixelWorld &w) {
            return w.data == world->data && w.hostPrivate == world->hostPrivate;
        });
    if (it == live.end()) {
        ++tWatch->stray;
        return tWatch->disposeWorld(e, world);
    }
    // Copied before the erase invalidates the iterator and before the host's call can change the
    // caller's record.
    const PixelWorld copy = *it;
    live.erase(it);
    ++tWatch->givenBack;
    int32_t code = tWatch->disposeWorld(e, world);
    // Judged by the record and not by the code: if either pointer is still set after the call, the
    // world is kept for run to free.
    if (world->data != nullptr || world->hostPrivate != nullptr)
        tWatch->refused.push_back(copy); // a failed DisposeWorld that freed nothing
    return code;
}

} // namespace

struct FrameDriver::Impl {
    // Shared ownership keeps the module alive as long as the driver.
    std::shared_ptr<Module> module;
    ParamStore store;
};

FrameDriver::FrameDriver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because Impl is incomplete in the header, where unique_ptr could not delete it.
FrameDriver::~FrameDriver() = default;

std::unique_ptr<FrameDriver> FrameDriver::create(std::shared_ptr<Module> module, Status &status) {
    auto impl = std::make_unique<Impl>();
    impl->module = std::move(module);
    const Module::Impl &m = impl->module->impl();
    HostEffect effect;
    m.prepare(effect);
    // The setup command declares its controls into this store, which lives on in impl after the
    // local effect is gone.
    effect.params = &impl->store;
    HostInput in = m.makeInput(0, effect);
    HostOutput out = m.makeOutput(0);
    ParamRecord *none[PARAM_COUNT] = {};
    PixelWorld output{};
    int32_t code = m.run(0, CMD_PARAMS_SETUP, effect, in, out, none, &output);
    if (code != 0) {
        status = commandStatus(code, "parameter setup", out, effect);
        return nullptr;
    }
    // run writes union members by fixed slot, so the declared order must match this table. Slots
    // count from 1: slot 3 is checked against types[2], PARAM_POINT, which is why run may set
    // r[3].u.point.
    const int32_t types[] = {PARAM_COLOR,        PARAM_FIXED_SLIDER, PARAM_POINT,
                             PARAM_FIXED_SLIDER, PARAM_FIXED_SLIDER, PARAM_POPUP,
                             PARAM_FIXED_SLIDER, PARAM_CHECKBOX,     PARAM_CHECKBOX};
    // Checked before the loop, which would otherwise index past the end of types.
    if (impl->store.size() != std::size(types)) {
        status = Status::error(1, "the module declared " + std::to_string(impl->store.size()) + " controls");
        return nullptr;
    }
    for (size_t slot = 1; slot <= impl->store.size(); ++slot)
        if (impl->store.slot(slot).record.type != types[slot - 1]) {
            status = Status::error(1, "control " + std::to_string(slot) + " has an unexpected type");
            return nullptr;
        }
    status = {};
    // make_unique cannot reach the private constructor.
    return std::unique_ptr<FrameDriver>(new FrameDriver(std::move(impl)));
}

FrameResult FrameDriver::run(const FrameRequest &request) const {
    const Module::Impl &m = impl_->module->impl();
    FrameResult result;

    PixelWorld layer{};
    layer.width = request.width;
    layer.height = request.height;
    layer.rowBytes = int64_t{request.width} * 4;
    // The world record has no const data pointer, hence the cast. The layer must hold width *
    // height pixels.
    layer.data = const_cast<Pixel8 *>(request.layer.data());

    CommandParams params;
    std::string error;
    if (!buildCommandParams(impl_->store, layer, request.width, request.height, 1.0, params, error)) {
        result.boundsCode = -1;
        result.hostError = error;
        return result;
    }
    const RawControls &c = request.controls;
    ParamRecord *r = params.records.data();
    // Written after the records are built, so these raw values replace whatever the build put
    // there.
    r[1].u.color.value = c.color;
    r[2].u.slider.value = c.opacity;
    r[3].u.point.x = c.lightX;
    r[3].u.point.y = c.lightY;
    r[4].u.slider.value = c.distance;
    r[5].u.slider.value = c.softness;
    r[6].u.popup.value = c.mode;
    r[7].u.slider.value = c.influence;
    r[8].u.checkbox.value = c.shadowOnly;
    r[9].u.checkbox.value = c.resize;

    HostEffect effect;
    m.prepare(effect);
    effect.maxWorldBytes = request.maxWorldBytes;
    effect.threads = request.threads;

    WorldWatch watch;
    HostInput in = m.makeInput(0, effect);
    // The table is copied so that the wrappers affect this run alone. The copy must outlive both
    // commands, since in.utility points to it.
    HostUtilityOps ops = *in.utility;
    watch.newWorld = ops.NewWorld;
    watch.disposeWorld = ops.DisposeWorld;
    ops.NewWorld = &watchedNewWorld;
    ops.DisposeWorld = &watchedDisposeWorld;
    in.utility = &ops;
    in.downsampleX = request.downsampleX;
    in.downsampleY = request.downsampleY;

    // Both commands report to the same watch, so a world made during bounds and given back during
    // render still matches.
    WorldWatch *previous = tWatch;
    tWatch = &watch;
    PixelWorld noOutput{};
    result.bounds = m.makeOutput(0);
    result.boundsCode = m.run(0, CMD_FRAME_SETUP, effect, in, result.bounds, params.data(), &noOutput);
    result.outWidth = request.overrideOutput ? request.outWidth : result.bounds.width;
    result.outHeight = request.overrideOutput ? request.outHeight : result.bounds.height;
    result.originX = request.overrideOutput ? request.originX : result.bounds.originH;
    result.originY = request.overrideOutput ? request.originY : result.bounds.originV;

    // The output world with guard bytes around it, within the same cap as
    // the host's own worlds.
    const int64_t w = result.outWidth, h = result.outHeight;
    // The guards count towards the cap: at the default 64 MiB, 4080 by 4080 just fits, as 4096 *
    // 4096 * 4 bytes. Signs are tested before the casts to unsigned.
    const bool fits = result.boundsCode == 0 && w > 0 && h > 0 &&
                      uint64_t(w + 2 * kGuard) * uint64_t(h + 2 * kGuard) * 4 <= request.maxWorldBytes;
    if (result.boundsCode == 0 && !fits)
        result.renderCode = ERR_OUT_OF_MEMORY;
    if (fits) {
        // The stride is wider than w * 4, so a write past the right edge of a row lands in guard
        // bytes.
        const int64_t rowBytes = (w + 2 * kGuard) * 4;
        std::vector<uint8_t> buffer(size_t(rowBytes * (h + 2 * kGuard)), kGuardByte);
        for (int64_t y = 0; y < h; ++y)
            std::memset(&buffer[size_t((y + kGuard) * rowBytes + kGuard * 4)], request.junk, size_t(w * 4));
        PixelWorld output{};
        output.width = int32_t(w);
        output.height = int32_t(h);
        output.rowBytes = rowBytes;
        output.data = reinterpret_cast<Pixel8 *>(&buffer[size_t(kGuard * rowBytes + kGuard * 4)]);

        in.outputOriginX = result.originX;
        in.outputOriginY = result.originY;
        HostOutput out = m.makeOutput(0);
        result.rendered = true;
        result.renderCode = m.run(0, CMD_RENDER, effect, in, out, params.data(), &output);

        result.output.resize(size_t(w * h));
        for (int64_t y = 0; y < h; ++y)
            std::memcpy(&result.output[size_t(y * w)], &buffer[size_t((y + kGuard) * rowBytes + kGuard * 4)],
                        size_t(w * 4));
        // Here x counts bytes, not pixels. The break leaves only the inner loop; guardIntact in
        // the outer condition ends the scan.
        for (int64_t y = 0; y < h + 2 * kGuard && result.guardIntact; ++y)
            for (int64_t x = 0; x < (w + 2 * kGuard) * 4; ++x) {
                bool inside = y >= kGuard && y < h + kGuard && x >= kGuard * 4 && x < (w + kGuard) * 4;
                if (!inside && buffer[size_t(y * rowBytes + x)] != kGuardByte) {
                    result.guardIntact = false;
                    break;
                }
            }
    }
    // Restored before the cleanup below, which calls the pixel service directly and so leaves the
    // counts alone.
    tWatch = previous;

    result.worldsMade = watch.made;
    result.worldsGivenBack = watch.givenBack;
    result.strayDisposes = watch.stray;
    // Refused worlds are not included, as they were already counted as given back.
    result.worldsLeft = int64_t(watch.live.size());
    // What the module kept, or a failing DisposeWorld did not free, is freed
    // here after counting, so that a run leaks nothing either way.
    for (PixelWorld &world : watch.live)
        pixels::disposeWorld(&effect, &world);
    for (PixelWorld &world : watch.refused)
        pixels::disposeWorld(&effect, &world);
    result.hostError = effect.error();
    return result;
}

bool sameVisible(const std::vector<Pixel8> &a, const std::vector<Pixel8> &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Once the alphas are known to be equal, testing a's alone for zero is enough.
        if (a[i].alpha != b[i].alpha)
            return false;
        if (a[i].alpha != 0 && (a[i].red != b[i].red || a[i].green != b[i].green || a[i].blue != b[i].blue))
            return false;
    }
    return true;
}

} // namespace penumbrascope::reliability
