// recording_host.cpp - the recording fake host: plain C operations that log
// each call into the installed RecordingHost, apply injected failures and
// run the per-operation hooks.
#include "recording_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// The installed host. The operations are plain C functions without a parameter for it, so they
// find it here. Atomic because operations may run on the worker threads of iterateThreads while
// they read it.
std::atomic<RecordingHost *> g_host{nullptr};

// 1 MiB; a larger request to newHandleBlock gets a null handle instead of memory.
constexpr int64_t kMaxHandleBytes = int64_t{1} << 20;
// 2^26 pixels, so 8192 x 8192 is just allowed; at 4 bytes a pixel that is 256 MiB.
constexpr int64_t kMaxWorldPixels = int64_t{1} << 26;
// Nonzero codes of the fake's own, kept different from each other so that a failed test shows
// which default hook refused.
constexpr int32_t kUnknownSuite = 1;
constexpr int32_t kUnknownRoutine = 2;
constexpr int32_t kBadWorld = 3;

// Copies the rectangle, since the caller's may be gone when the log is read. A null pointer
// becomes nullopt and so stays distinct from an empty rectangle.
std::optional<HostRect> rectOf(const HostRect *r) {
    return r ? std::optional<HostRect>(*r) : std::nullopt;
}

// Reports a null pointer as a test failure and goes on with an empty string, because constructing
// std::string from null is undefined.
std::string textOf(const char *s, const char *what) {
    if (!s) {
        ADD_FAILURE() << what << ": null text";
        return {};
    }
    return s;
}

// Cuts text to at most max bytes without splitting a UTF-8 sequence.
void cutUtf8(std::string &text, size_t max) {
    if (text.size() <= max)
        return;
    // text[cut] is the first byte to be dropped. If it is a continuation byte (10xxxxxx), the cut
    // lies inside a character, so it moves back to that character's lead byte; three steps are
    // enough, as a UTF-8 character has at most three continuation bytes. A 3-byte character
    // starting at max - 1 moves the cut to max - 1.
    size_t cut = max;
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back)
        --cut;
    // Still on a continuation byte after three steps means the text is not UTF-8, so it is cut at
    // max after all.
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        cut = max;
    text.resize(cut);
}

// rowBytes counts bytes and x counts pixels, so the row is found on a byte pointer first. With 40
// row bytes, x 3 and y 2 lie 2 * 40 + 3 * 4 = 92 bytes in. The product is 64-bit, and nothing is
// checked against the world's size.
Pixel8 *pixelAt(PixelWorld *world, int32_t x, int32_t y) {
    auto *row = reinterpret_cast<unsigned char *>(world->data) + static_cast<int64_t>(y) * world->rowBytes;
    return reinterpret_cast<Pixel8 *>(row) + x;
}

// ---- Interaction operations --------------------------------------------

int32_t opAddParam(EffectRef effect, int32_t index, const ParamRecord *record) {
    RecordingHost &h = RecordingHost::current();
    // The log keeps its own copy of the record, so a caller that reuses one record for several
    // parameters does not change earlier entries.
    ParamRecord copy{};
    if (record)
        std::memcpy(&copy, record, sizeof copy);
    else
        ADD_FAILURE() << "AddParam: null record";
    // The pattern of the operations: begin counts and logs the call and says whether it is to
    // fail, the hook runs unless it is, and finish stores the result. The entry goes in before the
    // hook runs, so calls made from inside a hook come later in the log.
    auto p = h.begin(Op::AddParam, AddParamArgs{effect, index, copy});
    int32_t r = p.fail ? p.code : h.hooks.addParam(effect, index, record);
    h.finish(p, r);
    return r;
}

int32_t opOpenStringTable(void **holder, int32_t code) {
    RecordingHost &h = RecordingHost::current();
    // The value on entry is read before the override below can replace it; lookups need it to find
    // the table header.
    void *entry = holder ? *holder : nullptr;
    if (!holder)
        ADD_FAILURE() << "OpenStringTable: null holder";
    auto p = h.begin(Op::OpenStringTable, OpenStringTableArgs{holder, entry, code});
    // The override and noteOpen take effect even when the call is set to fail. The hook runs
    // afterwards and sees the overridden holder, but a change the hook itself makes to *holder is
    // not noted for lookups.
    if (holder) {
        if (auto v = h.holderAfterOpenValue())
            *holder = *v;
        h.noteOpen(entry, *holder);
    }
    int32_t r = p.fail ? p.code : h.hooks.openStringTable(holder, code);
    h.finish(p, r);
    return r;
}

const char *opLookupString(void *ref, int32_t index, int32_t zero1, int32_t zero2) {
    RecordingHost &h = RecordingHost::current();
    // The result is null at first because the entry is logged before the lookup; updateArgs fills
    // it in.
    auto p = h.begin(Op::LookupString, LookupStringArgs{ref, index, zero1, zero2, nullptr});
    if (zero1 != 0 || zero2 != 0)
        ADD_FAILURE() << "LookupString: trailing arguments " << zero1 << ", " << zero2 << " (want 0, 0)";
    // An injected failure shows as a null text, since this operation returns no code; the chosen
    // code itself is not used.
    const char *text = p.fail ? nullptr : h.lookup(ref, index);
    h.updateArgs(p, [&](CallArgs &a) { std::get<LookupStringArgs>(a).result = text; });
    h.finish(p, text ? 1 : 0);
    return text;
}

int32_t opCloseStringTable(void **holder) {
    RecordingHost &h = RecordingHost::current();
    if (!holder)
        ADD_FAILURE() << "CloseStringTable: null holder";
    // Logs both the holder's address and the value in it at the time of closing, before a hook can
    // change it.
    auto p = h.begin(Op::CloseStringTable, CloseStringTableArgs{holder, holder ? *holder : nullptr});
    int32_t r = p.fail ? p.code : h.hooks.closeStringTable(holder);
    h.finish(p, r);
    return r;
}

// ---- Utility operations ------------------------------------------------

int32_t opFormatText(char *dest, const char *format, ...) {
    RecordingHost &h = RecordingHost::current();
    auto p = h.begin(Op::FormatText, FormatTextArgs{dest, format ? format : "", {}, {}});
    // An injected failure comes before the null checks and leaves dest untouched.
    if (p.fail) {
        h.finish(p, p.code);
        return p.code;
    }
    if (!dest || !format) {
        ADD_FAILURE() << "FormatText: null destination or format";
        h.finish(p, 1);
        return 1;
    }
    std::string text;
    std::vector<std::string> conversions;
    va_list ap;
    va_start(ap, format);
    // Knows %%, %d, %ld and %s, without widths or flags. Each conversion must take exactly its own
    // argument type from ap, or the arguments after it would be misread. "%%" takes no argument
    // and is not listed in conversions.
    for (const char *f = format; *f; ++f) {
        if (*f != '%') {
            text += *f;
            continue;
        }
        if (f[1] == '%') {
            text += '%';
            ++f;
        } else if (f[1] == 'd') {
            text += std::to_string(va_arg(ap, int));
            conversions.emplace_back("%d");
            ++f;
        } else if (f[1] == 'l' && f[2] == 'd') {
            text += std::to_string(va_arg(ap, long));
            conversions.emplace_back("%ld");
            f += 2;
        } else if (f[1] == 's') {
            const char *s = va_arg(ap, const char *);
            text += textOf(s, "FormatText %s argument");
            conversions.emplace_back("%s");
            ++f;
        } else {
            // Leaves the loop, as the type of the argument is unknown and nothing after it could
            // be read reliably. The text built so far is still written to dest.
            ADD_FAILURE() << "FormatText: conversion outside the contract in format \"" << format << "\"";
            break;
        }
    }
    va_end(ap);
    // Leaves one byte for the terminator, which the copy of size + 1 bytes below includes.
    cutUtf8(text, HOST_MESSAGE_SIZE - 1);
    std::memcpy(dest, text.c_str(), text.size() + 1);
    // Stores the text as cut, which is what dest received.
    h.updateArgs(p, [&](CallArgs &a) {
        auto &fa = std::get<FormatTextArgs>(a);
        fa.conversions = conversions;
        fa.result = text;
    });
    h.finish(p, 0);
    return 0;
}

int32_t opCopyText(char *dest, const char *text) {
    RecordingHost &h = RecordingHost::current();
    // Turned into a string before begin, so a null text is reported even when the call is set to
    // fail.
    std::string t = textOf(text, "CopyText");
    auto p = h.begin(Op::CopyText, CopyTextArgs{dest, t});
    if (p.fail) {
        h.finish(p, p.code);
        return p.code;
    }
    if (!dest) {
        ADD_FAILURE() << "CopyText: null destination";
        h.finish(p, 1);
        return 1;
    }
    // Copies the whole text and its terminator with no limit, so dest must have room for it.
    std::memcpy(dest, t.c_str(), t.size() + 1);
    h.finish(p, 0);
    return 0;
}

Handle opNewHandle(int64_t size) {
    RecordingHost &h = RecordingHost::current();
    auto p = h.begin(Op::NewHandle, NewHandleArgs{size, nullptr});
    // An injected failure gives a null handle; the code passed to failCall is dropped because a
    // handle is all the caller gets.
    Handle handle = p.fail ? nullptr : h.hooks.newHandle(size);
    h.updateArgs(p, [&](CallArgs &a) { std::get<NewHandleArgs>(a).result = handle; });
    h.finish(p, handle ? 1 : 0);
    return handle;
}

void opDisposeHandle(Handle handle) {
    RecordingHost &h = RecordingHost::current();
    auto p = h.begin(Op::DisposeHandle, DisposeHandleArgs{handle});
    // There is no result to report a failure with, so an injected one means the block is not
    // released and still counts in liveHandles.
    if (!p.fail)
        h.hooks.disposeHandle(handle);
    h.finish(p, 0);
}

int32_t opFillWorld(EffectRef effect, const Pixel8 *color, const HostRect *rect, PixelWorld *world) {
    RecordingHost &h = RecordingHost::current();
    // Colour and rectangle are logged by value and the world by address, so the log does not
    // preserve the world's pixels or fields.
    auto p =
        h.begin(Op::FillWorld, FillWorldArgs{effect, color ? std::optional<Pixel8>(*color) : std::nullopt,
                                             rectOf(rect), world});
    int32_t r = p.fail ? p.code : h.hooks.fillWorld(effect, color, rect, world);
    h.finish(p, r);
    return r;
}

int32_t opCopyWorld(EffectRef effect, const PixelWorld *src, PixelWorld *dst, const HostRect *srcRect,
                    const HostRect *dstRect) {
    RecordingHost &h = RecordingHost::current();
    auto p = h.begin(Op::CopyWorld, CopyWorldArgs{effect, src, dst, rectOf(srcRect), rectOf(dstRect)});
    int32_t r = p.fail ? p.code : h.hooks.copyWorld(effect, src, dst, srcRect, dstRect);
    h.finish(p, r);
    return r;
}

int32_t opNewWorld(EffectRef effect, int32_t width, int32_t height, uint32_t flags, PixelWorld *world) {
    RecordingHost &h = RecordingHost::current();
    auto p = h.begin(Op::NewWorld, NewWorldArgs{effect, width, height, flags, world});
    int32_t r = p.fail ? p.code : h.hooks.newWorld(effect, width, height, flags, world);
    h.finish(p, r);
    return r;
}

int32_t opDisposeWorld(EffectRef effect, PixelWorld *world) {
    RecordingHost &h = RecordingHost::current();
    // Copied before the hook runs, so the log shows the world's fields as the caller passed them
    // even if the hook alters the world.
    PixelWorld record{};
    if (world)
        record = *world;
    auto p = h.begin(Op::DisposeWorld, DisposeWorldArgs{effect, world, record});
    int32_t r = p.fail ? p.code : h.hooks.disposeWorld(effect, world);
    h.finish(p, r);
    return r;
}

int32_t opIteratePixels(HostInput *in, int32_t progressStart, int32_t progressEnd, const PixelWorld *src,
                        const HostRect *area, void *context, PixelFunction fn, PixelWorld *dst) {
    RecordingHost &h = RecordingHost::current();
    auto p = h.begin(Op::IteratePixels,
                     IteratePixelsArgs{in, progressStart, progressEnd, src, rectOf(area), context, fn, dst});
    // With the default hook no pixel is visited; a test that wants fn to run installs
    // iterateSerial or iterateThreads as hooks.iteratePixels.
    int32_t r =
        p.fail ? p.code : h.hooks.iteratePixels(in, progressStart, progressEnd, src, area, context, fn, dst);
    h.finish(p, r);
    return r;
}

int32_t opSampleSubpixel(EffectRef effect, Fixed x, Fixed y, const SamplingBlock *sampling, Pixel8 *out) {
    RecordingHost &h = RecordingHost::current();
    // Both the address and the contents are logged, so a test can check which block was passed as
    // well as what was in it at that moment.
    SamplingBlock copy{};
    if (sampling)
        copy = *sampling;
    auto p = h.begin(Op::SampleSubpixel, SampleSubpixelArgs{effect, x, y, sampling, copy, out});
    // Runs outside the host's lock, so with iterateThreads several threads can be in this hook at
    // once and a hook with state must guard it.
    int32_t r = p.fail ? p.code : h.hooks.sampleSubpixel(effect, x, y, sampling, out);
    h.finish(p, r);
    return r;
}

int32_t opTransferRect(EffectRef effect, int32_t quality, int32_t modeWord, int32_t field,
                       const HostRect *srcRect, const PixelWorld *src, const CompositeMode *mode,
                       const void *mask, int32_t destX, int32_t destY, PixelWorld *dst) {
    RecordingHost &h = RecordingHost::current();
    auto p =
        h.begin(Op::TransferRect, TransferRectArgs{effect, quality, modeWord, field, rectOf(srcRect), src,
                                                   mode ? std::optional<CompositeMode>(*mode) : std::nullopt,
                                                   mask, destX, destY, dst});
    int32_t r = p.fail ? p.code
                       : h.hooks.transferRect(effect, quality, modeWord, field, srcRect, src, mode, mask,
                                              destX, destY, dst);
    h.finish(p, r);
    return r;
}

int32_t opGetCallbackAddress(EffectRef effect, int32_t quality, int32_t modeWord, int32_t routineId,
                             HostCallback *routine) {
    RecordingHost &h = RecordingHost::current();
    auto p = h.begin(Op::GetCallbackAddress,
                     GetCallbackAddressArgs{effect, quality, modeWord, routineId, routine});
    int32_t r = p.fail ? p.code : h.hooks.getCallbackAddress(effect, quality, modeWord, routineId, routine);
    h.finish(p, r);
    return r;
}

// ---- Suites ------------------------------------------------------------

int32_t opAcquireSuite(const char *name, int32_t version, const void **suite) {
    RecordingHost &h = RecordingHost::current();
    auto p = h.begin(Op::AcquireSuite, AcquireSuiteArgs{textOf(name, "AcquireSuite"), version, suite});
    // On an injected failure *suite is not written, so the caller's pointer keeps the value it
    // had.
    int32_t r = p.fail ? p.code : h.hooks.acquireSuite(name, version, suite);
    h.finish(p, r);
    return r;
}

int32_t opReleaseSuite(const char *name, int32_t version) {
    RecordingHost &h = RecordingHost::current();
    auto p = h.begin(Op::ReleaseSuite, ReleaseSuiteArgs{textOf(name, "ReleaseSuite"), version});
    int32_t r = p.fail ? p.code : h.hooks.releaseSuite(name, version);
    h.finish(p, r);
    return r;
}

int32_t opRefreshParamControl(EffectRef effect, int32_t index, const ParamRecord *record) {
    RecordingHost &h = RecordingHost::current();
    ParamRecord copy{};
    if (record)
        std::memcpy(&copy, record, sizeof copy);
    else
        ADD_FAILURE() << "RefreshParamControl: null record";
    auto p = h.begin(Op::RefreshParamControl, RefreshParamControlArgs{effect, index, copy});
    int32_t r = p.fail ? p.code : h.hooks.refreshParamControl(effect, index, record);
    h.finish(p, r);
    return r;
}

// Runs fn over rows [top, bottom) of the area; the first nonzero code ends it.
int32_t iterateRows(const PixelWorld *src, const HostRect &area, int32_t top, int32_t bottom, void *context,
                    PixelFunction fn, PixelWorld *dst) {
    for (int32_t y = top; y < bottom; ++y) {
        for (int32_t x = area.left; x < area.right; ++x) {
            // src is read at the same x and y as dst, while the area is clipped to dst alone, so
            // src must cover the area too. A null src hands fn a null input pixel; dst must not be
            // null.
            Pixel8 *in = src ? pixelAt(const_cast<PixelWorld *>(src), x, y) : nullptr;
            if (int32_t r = fn(context, x, y, in, pixelAt(dst, x, y)))
                return r;
        }
    }
    return 0;
}

// The area to visit: the whole of dst, or area clipped to it.
HostRect iterationArea(const HostRect *area, const PixelWorld *dst) {
    HostRect whole{0, 0, dst->width, dst->height};
    if (!area)
        return whole;
    // Clips each side on its own: left -5 and right 20 on a world 10 wide become 0 and 10.
    HostRect r = *area;
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, whole.right);
    r.bottom = std::min(r.bottom, whole.bottom);
    // An area wholly outside ends up with right below left, or bottom below top. Raising them
    // makes it empty, so the loops do nothing and the row count in iterateThreads is never
    // negative.
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

} // namespace

const char *opName(Op op) {
    // Indexed by the numeric value of Op, so the names must stand in the order of the enumerators;
    // a new Op needs its name at the matching place.
    static constexpr const char *names[] = {
        "AddParam",           "OpenStringTable", "LookupString",  "CloseStringTable", "FormatText",
        "CopyText",           "NewHandle",       "DisposeHandle", "FillWorld",        "CopyWorld",
        "NewWorld",           "DisposeWorld",    "IteratePixels", "SampleSubpixel",   "TransferRect",
        "GetCallbackAddress", "BlurPass",        "AcquireSuite",  "ReleaseSuite",     "RefreshParamControl",
        "RegisterEffect"};
    return names[static_cast<int>(op)];
}

RecordingHost::RecordingHost() {
    RecordingHost *expected = nullptr;
    // Succeeds when no host is installed. A second host would leave the operations unsure whose
    // log to use, so the program ends instead.
    if (!g_host.compare_exchange_strong(expected, this)) {
        std::fputs("RecordingHost: only one may be alive at a time\n", stderr);
        std::abort();
    }
    // These lists fill the structs by position, so their order has to follow the order of the
    // struct's fields.
    interactionOps = {opAddParam, opOpenStringTable, opLookupString, opCloseStringTable};
    utilityOps = {opFormatText,    opCopyText,       opNewHandle,    opDisposeHandle,
                  opFillWorld,     opCopyWorld,      opNewWorld,     opDisposeWorld,
                  opIteratePixels, opSampleSubpixel, opTransferRect, opGetCallbackAddress};
    basicSuiteOps = {opAcquireSuite, opReleaseSuite};
    paramUtils = {opRefreshParamControl};
    in.interaction = &interactionOps;
    in.utility = &utilityOps;
    // Gives the effect a nonnull value that is unique to this host; the operations here pass it on
    // and log it but do not look inside.
    in.effectRef = reinterpret_cast<EffectRef>(this);
    in.downsampleX = {1, 1};
    in.downsampleY = {1, 1};
    in.basicSuite = &basicSuiteOps;
    installDefaults();
}

RecordingHost::~RecordingHost() {
    // Frees the place for the next host. A host operation called after this aborts in current().
    g_host.store(nullptr);
}

// Aborts rather than adding a test failure, because there is no host whose reference it could
// return.
RecordingHost &RecordingHost::current() {
    RecordingHost *h = g_host.load();
    if (!h) {
        std::fputs("RecordingHost: a host operation was called with no host installed\n", stderr);
        std::abort();
    }
    return *h;
}

// Sets the hooks to quiet successes, except that handles and worlds are really allocated and
// tracked and that suite and routine requests are checked. Some hooks capture this, so they must
// not be used once the host is gone.
void RecordingHost::installDefaults() {
    hooks.addParam = [](EffectRef, int32_t, const ParamRecord *) { return 0; };
    hooks.openStringTable = [](void **, int32_t) { return 0; };
    hooks.closeStringTable = [](void **) { return 0; };
    hooks.newHandle = [this](int64_t size) { return newHandleBlock(size); };
    hooks.disposeHandle = [this](Handle h) { disposeHandleBlock(h); };
    hooks.fillWorld = [](EffectRef, const Pixel8 *, const HostRect *, PixelWorld *) { return 0; };
    hooks.copyWorld = [](EffectRef, const PixelWorld *, PixelWorld *, const HostRect *, const HostRect *) {
        return 0;
    };
    hooks.newWorld = [this](EffectRef, int32_t width, int32_t height, uint32_t,
                            PixelWorld *world) -> int32_t {
        // The product is taken in 64 bits, so a large width and height cannot overflow before the
        // comparison. On refusal *world is left as it was.
        if (!world || width < 0 || height < 0 || int64_t{width} * height > kMaxWorldPixels)
            return ERR_OUT_OF_MEMORY;
        size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
        *world = PixelWorld{width, height, int64_t{width} * 4, allocWorld(pixels), nullptr};
        return 0;
    };
    hooks.disposeWorld = [this](EffectRef, PixelWorld *world) -> int32_t {
        // A world is known by its data pointer, so one whose data was replaced, or which was
        // disposed of before, is reported. The caller's record is not cleared.
        if (!world || !freeWorld(world->data)) {
            ADD_FAILURE() << "DisposeWorld: not a live world from NewWorld";
            return kBadWorld;
        }
        return 0;
    };
    hooks.iteratePixels = [](HostInput *, int32_t, int32_t, const PixelWorld *, const HostRect *, void *,
                             PixelFunction, PixelWorld *) { return 0; };
    hooks.sampleSubpixel = [](EffectRef, Fixed, Fixed, const SamplingBlock *, Pixel8 *) { return 0; };
    hooks.transferRect = [](EffectRef, int32_t, int32_t, int32_t, const HostRect *, const PixelWorld *,
                            const CompositeMode *, const void *, int32_t, int32_t,
                            PixelWorld *) { return 0; };
    hooks.getCallbackAddress = [](EffectRef, int32_t, int32_t, int32_t routineId,
                                  HostCallback *routine) -> int32_t {
        // Knows one routine. The caller has to turn the address back into blurPass's own signature
        // before calling it, because HostCallback is a different function type.
        if (routineId != CALLBACK_BLUR_PASS || !routine)
            return kUnknownRoutine;
        *routine = reinterpret_cast<HostCallback>(&RecordingHost::blurPass);
        return 0;
    };
    hooks.blurPass = [](HostInput *, HostOutput *, const int32_t *, uint32_t, PixelWorld *, double) {
        return 0;
    };
    hooks.acquireSuite = [this](const char *name, int32_t version, const void **suite) -> int32_t {
        // Name and version must both match. When they do, the caller gets the address of this
        // host's paramUtils, which is valid as long as the host lives.
        if (!name || std::strcmp(name, PARAM_UTILS_SUITE_NAME) != 0 || version != PARAM_UTILS_SUITE_VERSION ||
            !suite)
            return kUnknownSuite;
        *suite = &paramUtils;
        return 0;
    };
    hooks.releaseSuite = [](const char *, int32_t) { return 0; };
    hooks.refreshParamControl = [](EffectRef, int32_t, const ParamRecord *) { return 0; };
    hooks.registerEffect = [](void *, const char *, const char *, const char *, const char *, uint32_t,
                              int32_t, int32_t, int32_t) { return 0; };
}

void RecordingHost::failCall(Op op, int nth, int32_t code) {
    std::lock_guard lock(mutex_);
    // nth counts from 1 and is compared with the count since the last clearCalls: after
    // SetUpModule, nth 1 is the first call made after setup. Failures are not removed by
    // clearCalls, and setting the same op and nth again replaces the code. A code of 0 still skips
    // the hook.
    failures_[op][nth] = code;
}

void RecordingHost::holderAfterOpen(void *value) {
    std::lock_guard lock(mutex_);
    // Held in an optional, so a null value can be forced on the holder and is not mistaken for no
    // override.
    holderAfterOpen_ = value;
}

std::optional<void *> RecordingHost::holderAfterOpenValue() const {
    std::lock_guard lock(mutex_);
    return holderAfterOpen_;
}

void RecordingHost::setTranslation(int32_t index, const char *text) {
    std::lock_guard lock(mutex_);
    // Comes before the table in lookup and is handed back as it is, so give the display text
    // without a key and '='.
    translations_[index] = text;
}

void RecordingHost::setRecording(Op op, bool on) {
    std::lock_guard lock(mutex_);
    // Silenced calls are still counted and can still fail; they just leave no log entry. Useful
    // for operations called once per pixel.
    silenced_[op] = !on;
}

std::vector<Call> RecordingHost::calls() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can walk it while further calls are
    // logged.
    return log_;
}

std::vector<Op> RecordingHost::ops() const {
    std::lock_guard lock(mutex_);
    std::vector<Op> found;
    for (const Call &c : log_)
        found.push_back(c.op);
    return found;
}

size_t RecordingHost::count(Op op) const {
    std::lock_guard lock(mutex_);
    auto it = callCounts_.find(op);
    // Reads the counter and not the log, so silenced calls are included.
    return it == callCounts_.end() ? 0 : static_cast<size_t>(it->second);
}

void RecordingHost::clearCalls() {
    std::lock_guard lock(mutex_);
    // Call this while no operation is between begin and finish, because a pending slot would then
    // point past the emptied log. Injected failures, translations and live blocks stay as they
    // are.
    log_.clear();
    callCounts_.clear();
}

size_t RecordingHost::liveHandles() const {
    std::lock_guard lock(mutex_);
    return handles_.size();
}

size_t RecordingHost::liveWorlds() const {
    std::lock_guard lock(mutex_);
    return worlds_.size();
}

RecordingHost::Pending RecordingHost::begin(Op op, CallArgs args) {
    std::lock_guard lock(mutex_);
    // Counted before the failure lookup, which is why the first call is number 1.
    int n = ++callCounts_[op];
    // SIZE_MAX as slot means the call is not logged; finish and updateArgs then return at once.
    Pending p{SIZE_MAX, false, 0};
    auto f = failures_.find(op);
    if (f != failures_.end()) {
        auto c = f->second.find(n);
        if (c != f->second.end()) {
            p.fail = true;
            p.code = c->second;
        }
    }
    if (!silenced_[op]) {
        // An index is kept, not a pointer, because other calls may grow the vector and move its
        // elements before this one finishes.
        p.slot = log_.size();
        log_.push_back(Call{op, std::move(args), 0});
    }
    return p;
}

void RecordingHost::finish(const Pending &p, int64_t result) {
    if (p.slot == SIZE_MAX)
        return;
    std::lock_guard lock(mutex_);
    log_[p.slot].result = result;
}

void RecordingHost::updateArgs(const Pending &p, const std::function<void(CallArgs &)> &update) {
    if (p.slot == SIZE_MAX)
        return;
    std::lock_guard lock(mutex_);
    // Runs with mutex_ held, so the update should do no more than change the arguments.
    update(log_[p.slot].args);
}

void RecordingHost::noteOpen(void *entryValue, void *leftValue) {
    std::lock_guard lock(mutex_);
    // Remembers which header belongs to the value left in the holder, so that lookup can get from
    // a made-up reference back to the real table.
    openedHeader_ = static_cast<const StringTableHeader *>(entryValue);
    openedRef_ = leftValue;
}

const char *RecordingHost::lookup(void *ref, int32_t index) const {
    const StringTableHeader *header = nullptr;
    {
        std::lock_guard lock(mutex_);
        // A translation wins over the table, and is found even when no table has been opened.
        auto t = translations_.find(index);
        if (t != translations_.end())
            return t->second;
        // If ref is the value left by the last open, the header seen on entry is used; this
        // matters when holderAfterOpen put in a value that is not a header. Any other ref is taken
        // to be a header's address.
        header = (openedHeader_ && ref == openedRef_) ? openedHeader_
                                                      : static_cast<const StringTableHeader *>(ref);
    }
    // The last record is the sentinel and must not be looked up, hence index + 1. With an extent
    // of 18, index 16 passes (17 < 18) and 17 is refused. Widening to 64 bits keeps the addition
    // from overflowing.
    if (!header || !header->entries || index < 0 || static_cast<uint64_t>(index) + 1 >= header->extent) {
        ADD_FAILURE() << "LookupString: no entry " << index << " for reference " << ref;
        return nullptr;
    }
    const char *text = header->entries[index].text;
    // Splits at the first '=', so the display text may contain further ones but the key may not.
    const char *eq = text ? std::strchr(text, '=') : nullptr;
    if (!eq) {
        ADD_FAILURE() << "LookupString: entry " << index << " is not \"key=text\"";
        return nullptr;
    }
    // Points into the table's own text, so nothing has to be freed.
    return eq + 1;
}

Handle RecordingHost::newHandleBlock(int64_t size) {
    if (size < 0 || size > kMaxHandleBytes)
        return nullptr;
    auto block = std::make_unique<HandleBlock>();
    // A size of 0 still gets one byte, so the data pointer is not null. The 0xA5 pattern exposes
    // code that expects zeroed memory.
    block->bytes.assign(static_cast<size_t>(size == 0 ? 1 : size), 0xA5); // contents are undefined
    block->master = block->bytes.data();
    // The handle is the address of the master pointer inside the heap block. Moving the unique_ptr
    // into the map does not move the block, so the handle stays valid.
    Handle h = &block->master;
    std::lock_guard lock(mutex_);
    handles_.emplace(h, std::move(block));
    return h;
}

void RecordingHost::disposeHandleBlock(Handle h) {
    std::lock_guard lock(mutex_);
    // Erasing the entry frees the block. A second disposal of the same handle finds nothing and is
    // reported.
    if (handles_.erase(h) == 0)
        ADD_FAILURE() << "DisposeHandle: not a live handle from NewHandle";
}

Pixel8 *RecordingHost::allocWorld(size_t pixels) {
    // At least one pixel is allocated, so an empty world also has a nonnull address of its own to
    // serve as its key in worlds_.
    auto data = std::make_unique<Pixel8[]>(pixels == 0 ? 1 : pixels);
    std::memset(data.get(), 0xA5, (pixels == 0 ? 1 : pixels) * sizeof(Pixel8)); // contents are undefined
    // Taken before the move below, which leaves data empty.
    Pixel8 *raw = data.get();
    std::lock_guard lock(mutex_);
    worlds_.emplace(raw, std::move(data));
    return raw;
}

bool RecordingHost::freeWorld(Pixel8 *data) {
    std::lock_guard lock(mutex_);
    // Frees the pixels when the pointer is known; a null or foreign pointer gives false and frees
    // nothing.
    return worlds_.erase(data) == 1;
}

int32_t RecordingHost::registerEffect(void *hostPtr, const char *displayName, const char *matchName,
                                      const char *category, const char *entryPointName, uint32_t kind,
                                      int32_t major, int32_t minor, int32_t reservedInfo) {
    // Static, so it can be handed out as a plain function; the host comes from current() and
    // hostPtr is just logged and passed on.
    RecordingHost &h = current();
    auto p = h.begin(Op::RegisterEffect,
                     RegisterEffectArgs{hostPtr, textOf(displayName, "RegisterEffect displayName"),
                                        textOf(matchName, "RegisterEffect matchName"),
                                        textOf(category, "RegisterEffect category"),
                                        textOf(entryPointName, "RegisterEffect entryPointName"), kind, major,
                                        minor, reservedInfo});
    int32_t r = p.fail ? p.code
                       : h.hooks.registerEffect(hostPtr, displayName, matchName, category, entryPointName,
                                                kind, major, minor, reservedInfo);
    h.finish(p, r);
    return r;
}

int32_t RecordingHost::blurPass(HostInput *in, HostOutput *out, const int32_t passBlock[3], uint32_t flags,
                                PixelWorld *world, double radius) {
    RecordingHost &h = current();
    std::array<int32_t, 3> block{};
    // An array parameter is really a pointer, so it can be null. The three values are copied for
    // the log; the hook gets the caller's own pointer.
    if (passBlock)
        block = {passBlock[0], passBlock[1], passBlock[2]};
    else
        ADD_FAILURE() << "BlurPass: null pass block";
    auto p = h.begin(Op::BlurPass, BlurPassArgs{in, out, block, flags, world, radius});
    int32_t r = p.fail ? p.code : h.hooks.blurPass(in, out, passBlock, flags, world, radius);
    h.finish(p, r);
    return r;
}

RecordingHost::IterateHook RecordingHost::iterateSerial() {
    return [](HostInput *, int32_t, int32_t, const PixelWorld *src, const HostRect *area, void *context,
              PixelFunction fn, PixelWorld *dst) -> int32_t {
        // Runs on the calling thread, row by row from the top, and stops at the first nonzero
        // code. The progress range is ignored.
        HostRect r = iterationArea(area, dst);
        return iterateRows(src, r, r.top, r.bottom, context, fn, dst);
    };
}

RecordingHost::IterateHook RecordingHost::iterateThreads(int threads) {
    return [threads](HostInput *, int32_t, int32_t, const PixelWorld *src, const HostRect *area,
                     void *context, PixelFunction fn, PixelWorld *dst) -> int32_t {
        HostRect r = iterationArea(area, dst);
        // A thread count of 0 or less counts as 1, which keeps the division below valid.
        int n = std::max(threads, 1);
        int32_t rows = r.bottom - r.top;
        // One slot per thread, so the threads write their codes without a lock.
        std::vector<int32_t> codes(static_cast<size_t>(n), 0);
        std::vector<std::thread> pool;
        for (int i = 0; i < n; ++i) {
            // Band i ends where band i + 1 starts, so the bands cover the rows without gap or
            // overlap. Ten rows on 4 threads split at 0, 2, 5, 7 and 10; with more threads than
            // rows some bands are empty. The product is 64-bit to avoid overflow.
            int32_t top = r.top + static_cast<int32_t>(int64_t{rows} * i / n);
            int32_t bottom = r.top + static_cast<int32_t>(int64_t{rows} * (i + 1) / n);
            // i, top and bottom are copied because they change or end with each turn of the loop.
            // The rest is taken by reference, which holds because the threads are joined before
            // this function returns. fn runs on several threads at once.
            pool.emplace_back([&, i, top, bottom] {
                codes[static_cast<size_t>(i)] = iterateRows(src, r, top, bottom, context, fn, dst);
            });
        }
        for (auto &t : pool)
            t.join();
        // Gives the code of the topmost failing band, not of the one that failed first. A failure
        // ends its own band and the others run on to their end.
        for (int32_t c : codes)
            if (c)
                return c;
        return 0;
    };
}
