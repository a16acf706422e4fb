// recording_host.h - a fake host for module tests: every host operation is
// recorded, in call order, with its arguments and its result.
//
// Usage (one RecordingHost alive at a time; it installs itself as the host):
//
//   RecordingHost host;                       // host.in / host.out are ready
//   host.failCall(Op::AddParam, 3, 7);        // the 3rd AddParam returns 7
//   host.setTranslation(StrOpacityName, "Deckkraft");   // or nullptr
//   host.hooks.sampleSubpixel = [&](EffectRef, Fixed x, Fixed y,
//                                   const SamplingBlock *s, Pixel8 *px) {
//       ...; return 0; };                     // real behaviour, still recorded
//   host.hooks.iteratePixels = RecordingHost::iterateThreads(4);
//   FilterMain(CMD_RENDER, &host.in, &host.out, params, &output);
//   for (const Call &c : host.calls()) ...    // everything, in order
//   auto fills = host.argsOf<FillWorldArgs>(); // one operation's arguments
//
// Every operation first records its call, then either returns the injected
// failure code (the hook does not run) or runs its hook and records the
// hook's result. Defaults: the pixel operations return 0 and touch nothing,
// except NewWorld / DisposeWorld, which allocate and free real pixels, and
// GetCallbackAddress, which hands out the recording BlurPass. NewHandle and
// DisposeHandle allocate and free real blocks (hooks.newHandle and
// hooks.disposeHandle may wrap them to look at a block); OpenStringTable leaves the
// holder as it is (see holderAfterOpen); LookupString reads the module's
// table through the reference, or gives the translation set for the entry;
// AcquireSuite hands out the recording "Vexel Param Utils Suite", version 3.
//
// FormatText enforces the contract of host_interface.h: it writes at most
// HOST_MESSAGE_SIZE bytes and accepts only %d, %ld, %s and %%; anything else
// fails the running test.
//
// Recording is thread-safe and hooks run outside its lock: an IteratePixels
// hook may call the pixel function from several threads, and those may call
// SampleSubpixel; a hook that keeps state of its own guards it itself.
#pragma once

#include "host_interface.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

enum class Op {
    AddParam,
    OpenStringTable,
    LookupString,
    CloseStringTable,
    FormatText,
    CopyText,
    NewHandle,
    DisposeHandle,
    FillWorld,
    CopyWorld,
    NewWorld,
    DisposeWorld,
    IteratePixels,
    SampleSubpixel,
    TransferRect,
    GetCallbackAddress,
    BlurPass,
    AcquireSuite,
    ReleaseSuite,
    RefreshParamControl,
    RegisterEffect,
};

const char *opName(Op op);

// ---- Recorded arguments, one record per operation -------------------------

struct AddParamArgs {
    EffectRef effect;
    int32_t index;
    ParamRecord record; // copied at the call
};
struct OpenStringTableArgs {
    void **holder;
    void *holderValue; // what the holder contained on entry
    int32_t code;
};
struct LookupStringArgs {
    void *ref;
    int32_t index, zero1, zero2;
    const char *result;
};
struct CloseStringTableArgs {
    void **holder;
    void *holderValue;
};
struct FormatTextArgs {
    char *dest;
    std::string format;
    std::vector<std::string> conversions; // "%ld", "%s", ... in order
    std::string result;                   // what was written
};
struct CopyTextArgs {
    char *dest;
    std::string text;
};
struct NewHandleArgs {
    int64_t size;
    Handle result;
};
struct DisposeHandleArgs {
    Handle handle;
};
struct FillWorldArgs {
    EffectRef effect;
    std::optional<Pixel8> color;
    std::optional<HostRect> rect;
    PixelWorld *world;
};
struct CopyWorldArgs {
    EffectRef effect;
    const PixelWorld *src;
    PixelWorld *dst;
    std::optional<HostRect> srcRect, dstRect;
};
struct NewWorldArgs {
    EffectRef effect;
    int32_t width, height;
    uint32_t flags;
    PixelWorld *world;
};
struct DisposeWorldArgs {
    EffectRef effect;
    PixelWorld *world;
    PixelWorld record; // the record as handed in
};
struct IteratePixelsArgs {
    HostInput *in;
    int32_t progressStart, progressEnd;
    const PixelWorld *src;
    std::optional<HostRect> area;
    void *context;
    PixelFunction fn;
    PixelWorld *dst;
};
struct SampleSubpixelArgs {
    EffectRef effect;
    Fixed x, y;
    const SamplingBlock *sampling;
    SamplingBlock samplingCopy;
    Pixel8 *out;
};
struct TransferRectArgs {
    EffectRef effect;
    int32_t quality, modeWord, field;
    std::optional<HostRect> srcRect;
    const PixelWorld *src;
    std::optional<CompositeMode> mode;
    const void *mask;
    int32_t destX, destY;
    PixelWorld *dst;
};
struct GetCallbackAddressArgs {
    EffectRef effect;
    int32_t quality, modeWord, routineId;
    HostCallback *routine;
};
struct BlurPassArgs {
    HostInput *in;
    HostOutput *out;
    std::array<int32_t, 3> passBlock;
    uint32_t flags;
    PixelWorld *world;
    double radius;
};
struct AcquireSuiteArgs {
    std::string name;
    int32_t version;
    const void **suite;
};
struct ReleaseSuiteArgs {
    std::string name;
    int32_t version;
};
struct RefreshParamControlArgs {
    EffectRef effect;
    int32_t index;
    ParamRecord record;
};
struct RegisterEffectArgs {
    void *hostPtr;
    std::string displayName, matchName, category, entryPointName;
    uint32_t kind;
    int32_t major, minor, reservedInfo;
};

using CallArgs =
    std::variant<AddParamArgs, OpenStringTableArgs, LookupStringArgs, CloseStringTableArgs, FormatTextArgs,
                 CopyTextArgs, NewHandleArgs, DisposeHandleArgs, FillWorldArgs, CopyWorldArgs, NewWorldArgs,
                 DisposeWorldArgs, IteratePixelsArgs, SampleSubpixelArgs, TransferRectArgs,
                 GetCallbackAddressArgs, BlurPassArgs, AcquireSuiteArgs, ReleaseSuiteArgs,
                 RefreshParamControlArgs, RegisterEffectArgs>;

struct Call {
    Op op;
    CallArgs args;
    int64_t result = 0; // the code returned (NewHandle: 1 for a block, 0 for null)

    template <class T> const T &as() const { return std::get<T>(args); }
};

// ---- Hooks: the behaviour behind each operation ---------------------------

struct HostHooks {
    std::function<int32_t(EffectRef, int32_t, const ParamRecord *)> addParam;
    std::function<int32_t(void **, int32_t)> openStringTable;
    std::function<int32_t(void **)> closeStringTable;
    std::function<Handle(int64_t)> newHandle; // default: newHandleBlock / disposeHandleBlock
    std::function<void(Handle)> disposeHandle;
    std::function<int32_t(EffectRef, const Pixel8 *, const HostRect *, PixelWorld *)> fillWorld;
    std::function<int32_t(EffectRef, const PixelWorld *, PixelWorld *, const HostRect *, const HostRect *)>
        copyWorld;
    std::function<int32_t(EffectRef, int32_t, int32_t, uint32_t, PixelWorld *)> newWorld;
    std::function<int32_t(EffectRef, PixelWorld *)> disposeWorld;
    std::function<int32_t(HostInput *, int32_t, int32_t, const PixelWorld *, const HostRect *, void *,
                          PixelFunction, PixelWorld *)>
        iteratePixels;
    std::function<int32_t(EffectRef, Fixed, Fixed, const SamplingBlock *, Pixel8 *)> sampleSubpixel;
    std::function<int32_t(EffectRef, int32_t, int32_t, int32_t, const HostRect *, const PixelWorld *,
                          const CompositeMode *, const void *, int32_t, int32_t, PixelWorld *)>
        transferRect;
    std::function<int32_t(EffectRef, int32_t, int32_t, int32_t, HostCallback *)> getCallbackAddress;
    std::function<int32_t(HostInput *, HostOutput *, const int32_t *, uint32_t, PixelWorld *, double)>
        blurPass;
    std::function<int32_t(const char *, int32_t, const void **)> acquireSuite;
    std::function<int32_t(const char *, int32_t)> releaseSuite;
    std::function<int32_t(EffectRef, int32_t, const ParamRecord *)> refreshParamControl;
    std::function<int32_t(void *, const char *, const char *, const char *, const char *, uint32_t, int32_t,
                          int32_t, int32_t)>
        registerEffect;
};

class RecordingHost {
  public:
    RecordingHost();
    ~RecordingHost();
    RecordingHost(const RecordingHost &) = delete;
    RecordingHost &operator=(const RecordingHost &) = delete;

    // The records to hand to the module. in.effectRef is this host's token.
    HostInput in{};
    HostOutput out{};
    HostHooks hooks;

    // Operation tables (in.interaction, in.utility, in.basicSuite point here).
    HostInteractionOps interactionOps{};
    HostUtilityOps utilityOps{};
    BasicSuite basicSuiteOps{};
    ParamUtilsSuite paramUtils{};

    // Make the nth call (counted from 1) of op return code without running
    // its hook. NewHandle then gives null and LookupString null.
    void failCall(Op op, int nth, int32_t code);

    // What OpenStringTable leaves in the holder (by default: unchanged).
    void holderAfterOpen(void *value);

    // LookupString gives this text (nullptr: null) for the entry.
    void setTranslation(int32_t index, const char *text);

    // Stop (or resume) recording one operation; failure counting goes on.
    void setRecording(Op op, bool on);

    std::vector<Call> calls() const;
    std::vector<Op> ops() const;
    size_t count(Op op) const;
    void clearCalls();

    template <class T> std::vector<T> argsOf() const {
        std::vector<T> found;
        for (const Call &c : calls())
            if (const T *a = std::get_if<T>(&c.args))
                found.push_back(*a);
        return found;
    }

    // Blocks from NewHandle and worlds from NewWorld not yet given back.
    size_t liveHandles() const;
    size_t liveWorlds() const;

    // The registration callback to hand to PluginDataEntryFunction.
    static int32_t registerEffect(void *hostPtr, const char *displayName, const char *matchName,
                                  const char *category, const char *entryPointName, uint32_t kind,
                                  int32_t major, int32_t minor, int32_t reservedInfo);

    // The recording BlurPass, as GetCallbackAddress hands it out by default.
    static int32_t blurPass(HostInput *in, HostOutput *out, const int32_t passBlock[3], uint32_t flags,
                            PixelWorld *world, double radius);

    // Ready-made IteratePixels behaviours: call fn once for every pixel of dst
    // (or of area within dst), row by row, or split over threads by rows.
    using IterateHook = decltype(HostHooks::iteratePixels);
    static IterateHook iterateSerial();
    static IterateHook iterateThreads(int threads);

    // The installed host (used by the operations, which get no host pointer).
    static RecordingHost &current();

    // Used by the C operations; tests normally need none of these.
    struct Pending {
        size_t slot;  // index in the log, or SIZE_MAX when not recorded
        bool fail;    // injected failure
        int32_t code; // its code
    };
    Pending begin(Op op, CallArgs args);
    void finish(const Pending &p, int64_t result);
    void updateArgs(const Pending &p, const std::function<void(CallArgs &)> &update);
    const char *lookup(void *ref, int32_t index) const;
    // The default NewHandle / DisposeHandle behaviour: real blocks (filled
    // with 0xA5, as a block's contents are undefined), checked on return.
    Handle newHandleBlock(int64_t size);
    void disposeHandleBlock(Handle h);
    Pixel8 *allocWorld(size_t pixels);
    bool freeWorld(Pixel8 *data);
    void noteOpen(void *entryValue, void *leftValue);
    std::optional<void *> holderAfterOpenValue() const;

  private:
    mutable std::mutex mutex_;
    std::vector<Call> log_;
    std::map<Op, int> callCounts_;
    std::map<Op, std::map<int, int32_t>> failures_;
    std::map<Op, bool> silenced_;
    std::map<int32_t, const char *> translations_;
    std::optional<void *> holderAfterOpen_;
    struct HandleBlock {
        void *master = nullptr; // the handle points here
        std::vector<unsigned char> bytes;
    };
    std::map<Handle, std::unique_ptr<HandleBlock>> handles_;
    std::map<Pixel8 *, std::unique_ptr<Pixel8[]>> worlds_;
    const StringTableHeader *openedHeader_ = nullptr; // the holder's value at the last open
    void *openedRef_ = nullptr;                       // what open left in the holder
    void installDefaults();
};
