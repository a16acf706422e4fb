// param_store_test.cpp - AddParam's checks, RefreshParamControl, values.
#include "params/command_params.hpp"
#include "params/control_values.hpp"
#include "params/param_store.hpp"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using namespace penumbrascope;
using namespace penumbrascope::host;

ParamRecord slider(const char *name, double lo, double hi, double def) {
    ParamRecord r{};
    r.type = PARAM_FIXED_SLIDER;
    std::strcpy(r.name, name);
    r.u.slider.validMin = r.u.slider.sliderMin = static_cast<Fixed>(lo * 65536);
    r.u.slider.validMax = r.u.slider.sliderMax = static_cast<Fixed>(hi * 65536);
    r.u.slider.value = r.u.slider.defaultValue = static_cast<Fixed>(def * 65536);
    return r;
}

ParamRecord popup(const char *choices, int16_t count, int16_t def) {
    ParamRecord r{};
    r.type = PARAM_POPUP;
    std::strcpy(r.name, "Render");
    r.u.popup = {def, count, def, choices};
    return r;
}

ParamRecord point(double defX, double defY) {
    ParamRecord r{};
    r.type = PARAM_POINT;
    std::strcpy(r.name, "Light Source");
    r.u.point.x = r.u.point.defaultX = static_cast<Fixed>(defX * 65536);
    r.u.point.y = r.u.point.defaultY = static_cast<Fixed>(defY * 65536);
    return r;
}

TEST(ParamStore, RefusesRecordsThatBreakTheirDeclaration) {
    ParamRecord unterminated = slider("x", 0, 1, 0);
    std::memset(unterminated.name, 'n', sizeof unterminated.name);
    ParamRecord unknownType = slider("x", 0, 1, 0);
    unknownType.type = 3;
    ParamRecord layer = slider("x", 0, 1, 0);
    layer.type = PARAM_LAYER;
    ParamRecord checkbox{};
    checkbox.type = PARAM_CHECKBOX;
    checkbox.u.checkbox.defaultValue = 2;
    ParamRecord valueOutside = slider("Opacity", 0, 1, 0.5);
    valueOutside.u.slider.value = 2 * 65536;
    const std::string longChoices(5000, 'c');

    struct Case {
        const char *what;
        ParamRecord record;
        const char *message;
    };
    const Case cases[] = {
        {"unterminated name", unterminated, "name is not terminated within 32 bytes"},
        {"unknown type", unknownType, "unknown parameter type 3"},
        {"layer type", layer, "unknown parameter type 0"},
        {"min above max", slider("Opacity", 1, 0, 0), "minimum lies above its maximum"},
        {"default below range", slider("Opacity", 0, 1, -0.5), "outside its range 0 to 1"},
        {"value above range", valueOutside, "outside its range 0 to 1"},
        {"choice count above text", popup("Regular|Glass Edge", 3, 1), "declares 3 choices but its text"},
        {"choice count below text", popup("a|b|c", 2, 1), "holds 3"},
        {"popup default 0", popup("a|b", 2, 0), "not a choice from 1 to 2"},
        {"popup default above", popup("a|b", 2, 3), "not a choice from 1 to 2"},
        {"popup without text", popup(nullptr, 1, 1), "needs its choices"},
        {"unterminated choices", popup(longChoices.c_str(), 1, 1), "not terminated within 4096 bytes"},
        {"checkbox default 2", checkbox, "must be 0 or 1"},
    };
    for (const Case &c : cases) {
        ParamStore store;
        std::string error;
        EXPECT_NE(store.add(-1, &c.record, error), 0) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(store.size(), 0u) << c.what;
    }
    ParamStore store;
    std::string error;
    ParamRecord ok = slider("Opacity", 0, 1, 0.5);
    EXPECT_NE(store.add(5, &ok, error), 0); // only appending
    EXPECT_NE(store.add(-1, nullptr, error), 0);
    EXPECT_EQ(store.add(-1, &ok, error), 0) << error;
    EXPECT_EQ(store.add(2, &ok, error), 0) << error; // the next slot, named
}

TEST(ParamStore, KeepsItsOwnCopyOfTexts) {
    char choices[] = "Regular|Glass Edge";
    ParamRecord r = popup(choices, 2, 1);
    ParamStore store;
    std::string error;
    ASSERT_EQ(store.add(-1, &r, error), 0) << error;
    std::strcpy(choices, "changed|by module");
    ParamRecord forCommand = store.slot(1).recordForCommand();
    EXPECT_STREQ(forCommand.u.popup.choices, "Regular|Glass Edge");
    EXPECT_EQ(describeControl(store.slot(1), 1).choices, (std::vector<std::string>{"Regular", "Glass Edge"}));
}

TEST(ParamStore, RefreshTakesOnlyTheUiFlags) {
    ParamStore store;
    std::string error;
    ParamRecord r = slider("Color Influence", 0, 2, 1);
    r.uiFlags = PARAM_UI_DISABLED;
    ASSERT_EQ(store.add(-1, &r, error), 0);
    EXPECT_FALSE(describeControl(store.slot(1), 1).enabled);

    ParamRecord update = r;
    update.uiFlags = 0;
    update.u.slider.value = 0; // ignored: only uiFlags are taken
    ASSERT_EQ(store.refresh(1, &update, error), 0) << error;
    EXPECT_TRUE(describeControl(store.slot(1), 1).enabled);
    EXPECT_EQ(std::get<double>(currentValue(store.slot(1))), 1.0);

    update.type = PARAM_CHECKBOX;
    EXPECT_NE(store.refresh(1, &update, error), 0);
    EXPECT_NE(store.refresh(0, &r, error), 0);
    EXPECT_NE(store.refresh(2, &r, error), 0);
    EXPECT_NE(store.refresh(1, nullptr, error), 0);
}

TEST(ControlValues, OutOfRangeValuesAreRefusedNotClamped) {
    ParamStore store;
    std::string error;
    ParamRecord records[] = {slider("Opacity", 0, 1, 0.5), popup("Regular|Glass Edge", 2, 1), point(25, 25)};
    for (const ParamRecord &r : records)
        ASSERT_EQ(store.add(-1, &r, error), 0) << error;

    struct Case {
        size_t slot;
        ControlValue value;
        const char *message; // null: accepted
    };
    const Case cases[] = {
        {1, 1.5, "\"Opacity\" takes values from 0 to 1; 1.5 is out of range"},
        {1, -0.0001, "takes values from 0 to 1"},
        {1, std::nan(""), "takes values from 0 to 1"},
        {1, 1, "takes a number"},
        {1, 1.0, nullptr},
        {2, 3, "takes a choice from 1 to 2; 3 is out of range"},
        {2, 0, "from 1 to 2"},
        {2, 2.0, "takes a choice number"},
        {2, 2, nullptr},
        {3, Point{40000, 0}, "takes positions from -32768 to 32767 pixels"},
        {3, Point{-12.5, 3000}, nullptr},
    };
    for (const Case &c : cases) {
        StoredParam &p = store.slot(c.slot);
        ControlValue before = currentValue(p);
        Status st = assignValue(p, c.value);
        if (c.message == nullptr) {
            EXPECT_TRUE(st.ok()) << st.message;
            EXPECT_EQ(currentValue(p), c.value);
        } else {
            EXPECT_FALSE(st.ok());
            EXPECT_NE(st.message.find(c.message), std::string::npos) << st.message;
            EXPECT_EQ(currentValue(p), before); // unchanged
        }
    }
}

TEST(CommandParams, PointDefaultsArePercentOfTheLayerAndScaleWithIt) {
    ParamStore store;
    std::string error;
    ParamRecord light = point(25, 50);
    ASSERT_EQ(store.add(-1, &light, error), 0);
    ParamRecord other = point(10, 10);
    ASSERT_EQ(store.add(-1, &other, error), 0);
    ASSERT_TRUE(assignValue(store.slot(2), Point{30.5, -8}).ok());

    PixelWorld layer{};
    layer.width = 100;
    layer.height = 40;
    CommandParams params;
    ASSERT_TRUE(buildCommandParams(store, layer, 200, 80, 0.5, params, error)) << error;
    ASSERT_GE(params.pointers.size(), size_t{PARAM_COUNT});
    EXPECT_EQ(params.data()[0]->u.layer.width, 100);
    // 25% of 200 and 50% of 80, at half resolution.
    EXPECT_EQ(params.data()[1]->u.point.x, 25 * 65536);
    EXPECT_EQ(params.data()[1]->u.point.y, 20 * 65536);
    EXPECT_EQ(params.data()[2]->u.point.x, static_cast<Fixed>(15.25 * 65536));
    EXPECT_EQ(params.data()[2]->u.point.y, -4 * 65536);
    EXPECT_EQ(params.data()[3], nullptr);
    // The stored values are untouched by the scaling.
    EXPECT_EQ(std::get<Point>(currentValue(store.slot(2))), (Point{30.5, -8}));
    EXPECT_EQ(std::get<Point>(currentValue(store.slot(1))), (Point{25, 50}));

    // A default that lands beyond what a Fixed holds is an error, not a wrap.
    EXPECT_FALSE(buildCommandParams(store, layer, 200000, 80, 1.0, params, error));
    EXPECT_NE(error.find("Light Source"), std::string::npos);
}

} // namespace
