// params_setup.cpp - the declarations of the nine controls.
//
// One zeroed record is filled per control, handed to AddParam (index -1
// appends, so the order of the calls is the slot order) and zeroed again.
// Names are copied into the 32-byte name field at most 31 bytes long, cut
// on a UTF-8 character boundary, because a translation may be longer; a
// missing text gives an empty name. Choices and labels keep the host's
// pointers as they are.
#include "params/params_setup.h"

#include "params/param_index.h"
#include "strings/string_lookup.h"
#include "strings/utf8_prefix.h"

#include <cstring>

namespace {

constexpr Fixed kOne = FIXED_ONE;
constexpr Fixed kHalf = FIXED_ONE / 2;

struct SliderValues {
    Fixed value, validMax, sliderMax;
    int16_t displayFlags; // 1: shown as a percentage
};

class Declarer {
  public:
    Declarer(HostInput *in) : in_(in) { Clear(); }

    ParamRecord &record() { return record_; }

    void Begin(ParamIndex id, int32_t type, StringId name, uint32_t flags = 0, uint32_t uiFlags = 0) {
        record_.id = id;
        record_.type = type;
        record_.flags = flags;
        record_.uiFlags = uiFlags;
        name_ = name;
    }

    // Copies the name; then the value fields are filled by the caller.
    int32_t CopyName() {
        char fitted[PARAM_NAME_SIZE];
        CopyUtf8Prefix(fitted, sizeof fitted, LookupText(in_, name_));
        return in_->utility->CopyText(record_.name, fitted);
    }

    void Slider(const SliderValues &s) {
        ParamSlider &v = record_.u.slider;
        v.value = s.value;
        v.validMin = 0;
        v.validMax = s.validMax;
        v.sliderMin = 0;
        v.sliderMax = s.sliderMax;
        v.defaultValue = s.value;
        v.precision = 1;
        v.displayFlags = s.displayFlags;
    }

    const char *Lookup(StringId id) { return LookupText(in_, id); }

    int32_t Add() {
        int32_t code = in_->interaction->AddParam(in_->effectRef, -1, &record_);
        Clear();
        return code;
    }

  private:
    void Clear() { std::memset(&record_, 0, sizeof record_); }

    HostInput *in_;
    ParamRecord record_;
    StringId name_ = StrAbout;
};

} // namespace

int32_t ParamsSetup(HostInput *in, HostOutput *out) {
    Declarer d(in);
    ParamRecord &r = d.record();
    int32_t code = ERR_NONE;

    // Each step: header, name, value fields, AddParam. The first nonzero
    // code ends the declarations.
#define PS_TRY(expr)                                                                                         \
    do {                                                                                                     \
        if ((code = (expr)) != ERR_NONE)                                                                     \
            return code;                                                                                     \
    } while (0)

    d.Begin(ParamShadowColor, PARAM_COLOR, StrShadowColorName);
    PS_TRY(d.CopyName());
    r.u.color.value = Pixel8{255, 0, 0, 0};
    r.u.color.defaultValue = Pixel8{255, 0, 0, 0};
    PS_TRY(d.Add());

    d.Begin(ParamOpacity, PARAM_FIXED_SLIDER, StrOpacityName);
    PS_TRY(d.CopyName());
    d.Slider({kHalf, kOne, kOne, 1});
    PS_TRY(d.Add());

    d.Begin(ParamLightSource, PARAM_POINT, StrLightSourceName);
    PS_TRY(d.CopyName());
    r.u.point.x = 25 * kOne;
    r.u.point.y = 25 * kOne;
    r.u.point.restrictBounds = 0;
    r.u.point.defaultX = 25 * kOne;
    r.u.point.defaultY = 25 * kOne;
    PS_TRY(d.Add());

    d.Begin(ParamProjectionDistance, PARAM_FIXED_SLIDER, StrProjectionDistanceName);
    PS_TRY(d.CopyName());
    d.Slider({10 * kOne, 100 * kOne, 50 * kOne, 0});
    PS_TRY(d.Add());

    d.Begin(ParamSoftness, PARAM_FIXED_SLIDER, StrSoftnessName);
    PS_TRY(d.CopyName());
    d.Slider({0, 100 * kOne, 50 * kOne, 0});
    PS_TRY(d.Add());

    d.Begin(ParamRender, PARAM_POPUP, StrRenderName, PARAM_FLAG_SUPERVISE);
    PS_TRY(d.CopyName());
    r.u.popup.value = RenderRegular;
    r.u.popup.choiceCount = 2;
    r.u.popup.defaultValue = RenderRegular;
    r.u.popup.choices = d.Lookup(StrRenderChoices);
    PS_TRY(d.Add());

    // Declared disabled, matching the popup's default "Regular".
    d.Begin(ParamColorInfluence, PARAM_FIXED_SLIDER, StrColorInfluenceName, PARAM_FLAG_CANNOT_INTERP,
            PARAM_UI_DISABLED);
    PS_TRY(d.CopyName());
    d.Slider({kOne, 2 * kOne, kOne, 1});
    PS_TRY(d.Add());

    d.Begin(ParamShadowOnly, PARAM_CHECKBOX, StrShadowOnlyName);
    PS_TRY(d.CopyName());
    r.u.checkbox.label = d.Lookup(StrShadowOnlyLabel);
    PS_TRY(d.Add());

    d.Begin(ParamResizeLayer, PARAM_CHECKBOX, StrResizeLayerName);
    PS_TRY(d.CopyName());
    r.u.checkbox.label = d.Lookup(StrResizeLayerLabel);
    PS_TRY(d.Add());
#undef PS_TRY

    out->numParams = PARAM_COUNT;
    return ERR_NONE;
}
