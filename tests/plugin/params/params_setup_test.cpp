// params_setup_test.cpp - the parameter-setup command as the host sees it:
// the order of the calls and every byte of each declared record.
#include "entry_points.h"
#include "module_session.h"
#include "params/param_index.h"
#include "params/param_values.h"
#include "recording_host.h"
#include "strings/string_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// One in 16.16 fixed point, so kOne / 2 is 32768 and stands for 0.5.
constexpr Fixed kOne = 65536;

// The last two arguments are null, so the command has to work from host.in and host.out alone. The
// module's code comes back unchanged for the failure tests to compare.
int32_t SendParamsSetup(RecordingHost &host) {
    return FilterMain(CMD_PARAMS_SETUP, &host.in, &host.out, nullptr, nullptr);
}

// The tests compare whole records with memcmp, so padding and the unused part of the union must be
// zero too. Assigning the fields one by one would leave those bytes undefined.
ParamRecord Zeroed() {
    ParamRecord r;
    std::memset(&r, 0, sizeof r);
    return r;
}

// The copy has no length check, so a name must leave room for its terminator in the 32-byte field.
// The bytes behind it stay zero from Zeroed, as the byte comparison expects.
ParamRecord Header(int32_t id, int32_t type, const char *name, uint32_t flags = 0, uint32_t uiFlags = 0) {
    ParamRecord r = Zeroed();
    r.id = id;
    r.type = type;
    r.flags = flags;
    r.uiFlags = uiFlags;
    std::strcpy(r.name, name);
    return r;
}

// One argument fills both the current value and the default, since a fresh declaration starts at
// its default. Fields not set here, such as any lower limits, are expected to be zero.
ParamRecord Slider(int32_t id, const char *name, Fixed value, Fixed validMax, Fixed sliderMax,
                   int16_t display, uint32_t flags = 0, uint32_t uiFlags = 0) {
    ParamRecord r = Header(id, PARAM_FIXED_SLIDER, name, flags, uiFlags);
    r.u.slider.value = value;
    r.u.slider.validMax = validMax;
    r.u.slider.sliderMax = sliderMax;
    r.u.slider.defaultValue = value;
    r.u.slider.precision = 1;
    r.u.slider.displayFlags = display;
    return r;
}

// The nine declarations, every byte that the module should hand over.
// Choices and labels are the pointers the host returned for entries 7, 10
// and 12.
std::vector<ParamRecord> ExpectedRecords(const char *choices, const char *shadowOnly, const char *resize) {
    // The order matters: element i must describe the control with id i + 1, because the tests pair
    // it with the i-th AddParam call.
    std::vector<ParamRecord> v;
    ParamRecord color = Header(1, PARAM_COLOR, "Shadow Color");
    // The channels run alpha, red, green, blue, so this is opaque black.
    color.u.color.value = color.u.color.defaultValue = Pixel8{255, 0, 0, 0};
    v.push_back(color);
    v.push_back(Slider(2, "Opacity", kOne / 2, kOne, kOne, 1));
    ParamRecord light = Header(3, PARAM_POINT, "Light Source");
    light.u.point.x = light.u.point.y = light.u.point.defaultX = light.u.point.defaultY = 25 * kOne;
    v.push_back(light);
    // The two maxima differ on purpose: values up to 100 are valid, while the slider itself ends
    // at 50.
    v.push_back(Slider(4, "Projection Distance", 10 * kOne, 100 * kOne, 50 * kOne, 0));
    v.push_back(Slider(5, "Softness", 0, 100 * kOne, 50 * kOne, 0));
    ParamRecord popup = Header(6, PARAM_POPUP, "Render", 0x40);
    // Popup values count from 1, so 1 selects the first of the two choices, "Regular".
    popup.u.popup.value = 1;
    popup.u.popup.choiceCount = 2;
    popup.u.popup.defaultValue = 1;
    // The byte comparison sees the pointer and not the text, so an equal string at another address
    // would fail.
    popup.u.popup.choices = choices;
    v.push_back(popup);
    v.push_back(Slider(7, "Color Influence", kOne, 2 * kOne, kOne, 1, 0x20, 0x20));
    // The name is a single space and the wording sits in the label. The value and default stay
    // zero, which is unchecked.
    ParamRecord box8 = Header(8, PARAM_CHECKBOX, " ");
    box8.u.checkbox.label = shadowOnly;
    v.push_back(box8);
    ParamRecord box9 = Header(9, PARAM_CHECKBOX, " ");
    box9.u.checkbox.label = resize;
    v.push_back(box9);
    return v;
}

// "L7", "A6": a call's letter and number, for comparing sequences.
std::string Tag(char letter, int32_t number) {
    std::string tag(1, letter);
    tag.append(std::to_string(number));
    return tag;
}

// Returns the pointer from the first recorded lookup of the entry. Null can mean that the entry
// was not looked up or that the host had no text for it.
const char *LookedUp(const RecordingHost &host, int32_t index) {
    for (const LookupStringArgs &l : host.argsOf<LookupStringArgs>())
        if (l.index == index)
            return l.result;
    return nullptr;
}

TEST(ParamsSetupTest, DeclaresNineControlsExactly) {
    RecordingHost host;
    ASSERT_EQ(SetUpModule(host), 0);
    EXPECT_EQ(SendParamsSetup(host), 0);
    // Nine declared controls plus the input layer, which takes slot 0 without being declared.
    EXPECT_EQ(host.out.numParams, 10);

    auto adds = host.argsOf<AddParamArgs>();
    // The expected records can be built only after the command has run, because they hold pointers
    // that the host handed out during it.
    auto expected = ExpectedRecords(LookedUp(host, 7), LookedUp(host, 10), LookedUp(host, 12));
    ASSERT_EQ(adds.size(), 9u);
    for (size_t i = 0; i < adds.size(); ++i) {
        SCOPED_TRACE("declaration " + std::to_string(i + 1));
        EXPECT_EQ(adds[i].index, -1);
        EXPECT_EQ(adds[i].effect, host.in.effectRef);
        EXPECT_EQ(adds[i].record.id, static_cast<int32_t>(i + 1));
        // Whole records, padding included: nothing beyond the named fields.
        EXPECT_EQ(std::memcmp(&adds[i].record, &expected[i], sizeof(ParamRecord)), 0)
            << "name \"" << adds[i].record.name << "\"";
    }
    // The records were compared by pointer, which would also match if both sides were null, so the
    // texts are checked here.
    EXPECT_STREQ(LookedUp(host, 7), "Regular|Glass Edge");
    EXPECT_STREQ(LookedUp(host, 10), "Shadow Only");
    EXPECT_STREQ(LookedUp(host, 12), "Resize Layer");
    TearDownModule(host);
}

// Entries 1 to 12 in ascending order, each looked up just before the
// control that uses it is added; names go through CopyText.
TEST(ParamsSetupTest, LooksUpEachTextJustBeforeItsControl) {
    RecordingHost host;
    ASSERT_EQ(SetUpModule(host), 0);
    ASSERT_EQ(SendParamsSetup(host), 0);
    std::vector<std::string> seen;
    // Any other host call goes in under its own name, so an extra call anywhere in the sequence
    // breaks the comparison.
    for (const Call &c : host.calls()) {
        if (c.op == Op::LookupString)
            seen.push_back(Tag('L', c.as<LookupStringArgs>().index));
        else if (c.op == Op::AddParam)
            seen.push_back(Tag('A', c.as<AddParamArgs>().record.id));
        else if (c.op == Op::CopyText)
            seen.push_back("C");
        else
            seen.push_back(opName(c.op));
    }
    // The popup shows the full pattern: L6 and C give its name, L7 its choice list, then A6
    // declares it. Choice lists and labels have no C because their pointers go into the record as
    // they are.
    const std::vector<std::string> expected = {"L1", "C",  "A1", "L2", "C",   "A2", "L3",  "C",  "A3",  "L4",
                                               "C",  "A4", "L5", "C",  "A5",  "L6", "C",   "L7", "A6",  "L8",
                                               "C",  "A7", "L9", "C",  "L10", "A8", "L11", "C",  "L12", "A9"};
    EXPECT_EQ(seen, expected);
    for (const LookupStringArgs &l : host.argsOf<LookupStringArgs>())
        EXPECT_EQ(l.ref, &ZVRK_Penumbrascope_G_zhdr);
    TearDownModule(host);
}

TEST(ParamsSetupTest, AFailingAddParamEndsTheDeclarations) {
    for (int failing = 1; failing <= 9; ++failing) {
        SCOPED_TRACE("AddParam " + std::to_string(failing) + " fails");
        RecordingHost host;
        ASSERT_EQ(SetUpModule(host), 0);
        host.failCall(Op::AddParam, failing, 33);
        // Marker values: after a failure the module must leave the parameter count and the flags
        // as it found them.
        host.out.numParams = 1234;
        host.out.outFlags = 0x1;
        EXPECT_EQ(SendParamsSetup(host), 33);
        // The failing call is itself counted, so a failure of the third AddParam gives exactly
        // three calls and no fourth.
        EXPECT_EQ(host.count(Op::AddParam), static_cast<size_t>(failing));
        EXPECT_EQ(host.out.numParams, 1234);
        EXPECT_EQ(host.out.outFlags, 0x1u);
        EXPECT_EQ(host.out.message[0], '\0');
        TearDownModule(host);
    }
}

// CopyText is a host operation like any other: its code ends the command.
TEST(ParamsSetupTest, AFailingCopyTextEndsTheDeclarations) {
    RecordingHost host;
    ASSERT_EQ(SetUpModule(host), 0);
    // There is one CopyText per control, so the second belongs to "Opacity". The first control is
    // already declared by then, hence one AddParam.
    host.failCall(Op::CopyText, 2, 21);
    host.out.numParams = -7;
    EXPECT_EQ(SendParamsSetup(host), 21);
    EXPECT_EQ(host.count(Op::AddParam), 1u);
    EXPECT_EQ(host.out.numParams, -7);
    TearDownModule(host);
}

// A translated name must fit the 32-byte field: at most 31 bytes, not
// ending inside a UTF-8 character, then zeros.
TEST(ParamsSetupTest, LongTranslatedNamesAreCutToTheField) {
    // With 29 bytes in front, a two-byte character ends exactly at byte 31 and is kept. After "x"
    // there is room for one byte of the three-byte character, so it is dropped whole and the name
    // ends at 30 bytes.
    const std::string a29(29, 'a');
    struct Case {
        std::string translation;
        std::string name;
    } cases[] = {
        {"Deckkraft", "Deckkraft"},
        {std::string(31, 'o'), std::string(31, 'o')},
        {std::string(40, 'o'), std::string(31, 'o')},
        {a29 + "\xC3\xA9\xC3\xA9", a29 + "\xC3\xA9"},
        {a29 + "x\xE2\x82\xAC", a29 + "x"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.translation);
        RecordingHost host;
        ASSERT_EQ(SetUpModule(host), 0);
        host.setTranslation(StrOpacityName, c.translation.c_str());
        ASSERT_EQ(SendParamsSetup(host), 0);
        // The second declaration is "Opacity", whose name was translated above.
        const ParamRecord opacity = host.argsOf<AddParamArgs>().at(1).record;
        char expected[32] = {};
        std::memcpy(expected, c.name.data(), c.name.size());
        // All 32 bytes are compared, so leftovers behind the cut name would fail as well.
        EXPECT_EQ(std::memcmp(opacity.name, expected, sizeof expected), 0) << opacity.name;
        // The cut has to happen before the host copies, so the text passed to CopyText is already
        // short enough.
        for (const CopyTextArgs &t : host.argsOf<CopyTextArgs>())
            EXPECT_LE(t.text.size(), 31u);
        TearDownModule(host);
    }
}

// No text for a name, a choice list or a label: the control is still
// declared, with an empty name or the null pointer the host gave.
TEST(ParamsSetupTest, MissingTextsStillDeclareEveryControl) {
    RecordingHost host;
    ASSERT_EQ(SetUpModule(host), 0);
    for (int32_t entry = 1; entry <= 12; ++entry)
        host.setTranslation(entry, nullptr);
    EXPECT_EQ(SendParamsSetup(host), 0);
    EXPECT_EQ(host.out.numParams, 10);
    auto adds = host.argsOf<AddParamArgs>();
    ASSERT_EQ(adds.size(), 9u);
    auto expected = ExpectedRecords(nullptr, nullptr, nullptr);
    for (size_t i = 0; i < adds.size(); ++i) {
        SCOPED_TRACE("declaration " + std::to_string(i + 1));
        ParamRecord e = expected[i];
        // The checkbox names are cleared too: their single space is also a looked-up text and is
        // missing here.
        std::memset(e.name, 0, sizeof e.name);
        EXPECT_EQ(std::memcmp(&adds[i].record, &e, sizeof e), 0);
    }
    TearDownModule(host);
}

// The declared values, read back the way the render and the bounds read
// the host's current values.
TEST(ParamsSetupTest, DeclaredValuesDecodeToTheRenderQuantities) {
    RecordingHost host;
    ASSERT_EQ(SetUpModule(host), 0);
    ASSERT_EQ(SendParamsSetup(host), 0);
    auto adds = host.argsOf<AddParamArgs>();
    ASSERT_EQ(adds.size(), 9u);
    // Slot 0 stays zeroed because no declaration has id 0. The others are filled by id, giving the
    // array of pointers that the readers index by parameter.
    ParamRecord records[PARAM_COUNT] = {};
    ParamRecord *params[PARAM_COUNT];
    for (int i = 0; i < PARAM_COUNT; ++i)
        params[i] = &records[i];
    for (const AddParamArgs &a : adds)
        records[a.record.id] = a.record;
    // The declared distance of 10 is read as a percentage, 10 / 100 = 0.1.
    EXPECT_DOUBLE_EQ(params::ProjectionFraction(params), 0.1);
    EXPECT_DOUBLE_EQ(params::FixedToDouble(params::SliderFixed(params, ParamOpacity)), 0.5);
    EXPECT_DOUBLE_EQ(params::FixedToDouble(params::SliderFixed(params, ParamColorInfluence)), 1.0);
    EXPECT_DOUBLE_EQ(params::BlurRadius(params), 0.0);
    EXPECT_EQ(params::RenderPopup(params), RenderRegular);
    EXPECT_FALSE(params::CheckboxOn(params, ParamShadowOnly));
    EXPECT_FALSE(params::CheckboxOn(params, ParamResizeLayer));
    TearDownModule(host);
}

} // namespace
