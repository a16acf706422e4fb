// fake_module.cpp - a small effect module for the host's tests.
//
// Built several times, each with one FAKE_* definition that makes it a
// particular kind of broken module; with none it is a well-behaved module
// with four controls whose "Detail" slider is enabled in mode 2 only. It
// counts its commands and records what its last render saw, in exported
// variables that a test reads through its own dlopen of the same file.
#include "host_interface.h"

#include <cstring>

// C linkage keeps the name unmangled and default visibility keeps it in the dynamic symbol table,
// so dlsym can find it by its plain name.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

#define FAKE_VARIABLE __attribute__((visibility("default")))
extern "C" {
// Plain variables with no locking. Counts add up until a test resets them, while the FakeLast
// values are overwritten by each render.
FAKE_VARIABLE int FakeSetupCount = 0;
FAKE_VARIABLE int FakeTeardownCount = 0;
FAKE_VARIABLE int FakeUpdateControlsCount = 0;
FAKE_VARIABLE int FakeParamChangedCount = 0;
FAKE_VARIABLE Fixed FakeLastSpotX = 0;
FAKE_VARIABLE Fixed FakeLastSpotY = 0;
FAKE_VARIABLE uint32_t FakeLastDownsampleDen = 0;
FAKE_VARIABLE int32_t FakeLastLayerWidth = 0;
}

namespace {

#ifdef FAKE_NO_SENTINEL
// Six records for a six-letter name, and none of them the sentinel.
StringTableEntry gEntries[6] = {
    {"$$$/Fake/0=About", 0, 0, 0},   {"$$$/Fake/1=Strength", 0, 0, 0}, {"$$$/Fake/2=Mode", 0, 0, 0},
    {"$$$/Fake/3=One|Two", 0, 0, 0}, {"$$$/Fake/4=Spot", 0, 0, 0},     {"$$$/Fake/5=Detail", 0, 0, 0},
};
#else
// Strings are looked up by position, so the order here must match the indices passed to text().
// The closing record has a null string and all-ones numbers and is included in the count of 6 in
// the header.
StringTableEntry gEntries[6] = {
    {"$$$/Fake/0=Fake effect v%ld#{cr}Second line", 0, 0, 0},
    {"$$$/Fake/1=Strength", 0, 0, 0},
    {"$$$/Fake/2=Mode", 0, 0, 0},
    {"$$$/Fake/3=One|Two", 0, 0, 0},
    {"$$$/Fake/4=Spot", 0, 0, 0},
    {nullptr, ~UINT64_C(0), ~UINT64_C(0), 0},
};
#endif
StringTableHeader gHeader = {"FAKETB", 6, gEntries, 0};

struct Globals {
    void *table;
};

// Follows the handle stored by setup to the opened table, so it can be used only between a
// successful setup and teardown.
const char *text(HostInput *in, int index) {
    auto *g = static_cast<Globals *>(*in->globalData);
    return in->interaction->LookupString(g->table, index, 0, 0);
}

int32_t setup(HostInput *in, HostOutput *out) {
    // The variable carries the header in and the opened table out, which is why its address is
    // passed and its new value is what gets stored in the globals.
    void *holder = &gHeader;
    int32_t code = in->interaction->OpenStringTable(&holder, STRING_TABLE_OPEN_CODE);
    if (code != 0) {
        // A failed open returns before the handle is allocated or the setup is counted, so nothing
        // is left for teardown to release.
        out->outFlags |= OUT_FLAG_DISPLAY_MESSAGE;
        in->utility->CopyText(out->message, "Fake could not start.");
        return code;
    }
    Handle h = in->utility->NewHandle(sizeof(Globals));
    static_cast<Globals *>(*h)->table = holder;
    in->globalData = out->globalData = h;
    ++FakeSetupCount;
    return 0;
}

int32_t teardown(HostInput *in, HostOutput *out) {
    auto *g = static_cast<Globals *>(*in->globalData);
    // The table pointer lives inside the handle's memory, so the table has to be closed before the
    // handle is disposed of.
    in->interaction->CloseStringTable(&g->table);
    in->utility->DisposeHandle(in->globalData);
    in->globalData = out->globalData = nullptr;
    ++FakeTeardownCount;
    return 0;
}

int32_t paramsSetup(HostInput *in, HostOutput *out) {
    ParamRecord r{};
    r.id = 1;
    r.type = PARAM_FIXED_SLIDER;
#ifdef FAKE_UNTERMINATED_NAME
    // Fills the whole array, leaving no terminating zero for a reader of the name to stop at.
    std::memset(r.name, 'x', sizeof r.name);
#else
    in->utility->CopyText(r.name, text(in, 1));
#endif
    r.u.slider = {};
    r.u.slider.value = r.u.slider.defaultValue = FIXED_ONE / 2;
    r.u.slider.validMax = r.u.slider.sliderMax = FIXED_ONE;
    r.u.slider.displayFlags = 1;
    if (int32_t code = in->interaction->AddParam(in->effectRef, -1, &r))
        return code;

    r = {};
    r.id = 2;
    r.type = PARAM_POPUP;
    r.flags = PARAM_FLAG_SUPERVISE;
    in->utility->CopyText(r.name, text(in, 2));
    r.u.popup = {1, 2, 1, text(in, 3)};
    if (int32_t code = in->interaction->AddParam(in->effectRef, -1, &r))
        return code;

    r = {};
    r.id = 3;
    r.type = PARAM_POINT;
    in->utility->CopyText(r.name, text(in, 4));
    r.u.point.x = r.u.point.defaultX = 25 * FIXED_ONE;
    r.u.point.y = r.u.point.defaultY = 50 * FIXED_ONE;
    if (int32_t code = in->interaction->AddParam(in->effectRef, -1, &r))
        return code;

    r = {};
    r.id = 4;
    r.type = PARAM_FIXED_SLIDER;
    // Starts disabled to agree with the popup's initial value of 1. updateControls applies the
    // same rule later, so the two places must be changed together.
    r.uiFlags = PARAM_UI_DISABLED;
    in->utility->CopyText(r.name, "Detail");
    r.u.slider.validMax = r.u.slider.sliderMax = 10 * FIXED_ONE;
    if (int32_t code = in->interaction->AddParam(in->effectRef, -1, &r))
        return code;
    // Four controls are added above, and the input layer takes index 0, so the total is 5. That is
    // also why the popup is params[2] and the point is params[3] elsewhere.
    out->numParams = 5;
    return 0;
}

int32_t updateControls(HostInput *in, ParamRecord *params[]) {
    const void *suite = nullptr;
    in->basicSuite->AcquireSuite(PARAM_UTILS_SUITE_NAME, PARAM_UTILS_SUITE_VERSION, &suite);
    if (suite != nullptr) {
        // Works on a copy so that the host's own record isn't edited directly. The new state
        // reaches the host only through the RefreshParamControl call.
        ParamRecord copy = *params[4];
        copy.uiFlags = params[2]->u.popup.value == 2 ? 0 : PARAM_UI_DISABLED;
        static_cast<const ParamUtilsSuite *>(suite)->RefreshParamControl(in->effectRef, 4, &copy);
#ifndef FAKE_LEAKS_SUITE
        // Pairs with the acquire above. The FAKE_LEAKS_SUITE build leaves it out, so the suite
        // stays acquired after each update.
        in->basicSuite->ReleaseSuite(PARAM_UTILS_SUITE_NAME, PARAM_UTILS_SUITE_VERSION);
#endif
    }
    return 0;
}

int32_t render(HostInput *in, ParamRecord *params[], PixelWorld *output) {
    // The values are recorded before the copy, so a test can read what the render was given even
    // if the copy fails. The point is still in fixed-point form, in units of FIXED_ONE.
    FakeLastSpotX = params[3]->u.point.x;
    FakeLastSpotY = params[3]->u.point.y;
    FakeLastDownsampleDen = in->downsampleX.den;
    FakeLastLayerWidth = params[0]->u.layer.width;
    return in->utility->CopyWorld(in->effectRef, &params[0]->u.layer, output, nullptr, nullptr);
}

} // namespace

// The single entry for all commands. Its name must match the string given at registration, because
// the host looks it up by that string. Commands without a case return 0, which counts as success.
FAKE_EXPORT int32_t FakeMain(int32_t command, HostInput *in, HostOutput *out, ParamRecord *params[],
                             PixelWorld *output) {
    switch (command) {
    case CMD_ABOUT:
        return in->utility->FormatText(out->message, text(in, 0), int64_t{7});
    case CMD_GLOBAL_SETUP:
        return setup(in, out);
    case CMD_GLOBAL_TEARDOWN:
        return teardown(in, out);
    case CMD_PARAMS_SETUP:
        return paramsSetup(in, out);
    case CMD_FRAME_SETUP:
        // Requests an output of exactly the layer's size, which suits the plain copy made by
        // render.
        out->width = params[0]->u.layer.width;
        out->height = params[0]->u.layer.height;
        return 0;
    case CMD_RENDER:
        return render(in, params, output);
    case CMD_PARAM_CHANGED:
        ++FakeParamChangedCount;
        return updateControls(in, params);
    case CMD_UPDATE_CONTROLS:
        ++FakeUpdateControlsCount;
        return updateControls(in, params);
    default:
        return 0;
    }
}

#ifndef FAKE_NO_ENTRY
FAKE_EXPORT int32_t PluginDataEntryFunction(void *hostPtr, RegisterEffectFn registerEffect) {
#ifdef FAKE_REGISTERS_NOTHING
    (void)hostPtr;
    (void)registerEffect;
    // Reports success without having registered an effect, so the return code alone doesn't tell
    // the host that there is nothing to run.
    return 0;
#elif defined(FAKE_MISSING_ENTRY)
    // Registration goes through, but the name given for the main function isn't exported by this
    // file, so the problem appears only when that function is looked up.
    return registerEffect(hostPtr, "$$$/Fake/Name=Fake", "Fake Match", "$$$/Fake/Cat=Tests", "NoSuchMain",
                          EFFECT_KIND, 1, 0, 0);
#else
    return registerEffect(hostPtr, "$$$/Fake/Name=Fake", "Fake Match", "$$$/Fake/Cat=Tests", "FakeMain",
                          EFFECT_KIND, 1, 0, 0);
#endif
}
#endif
