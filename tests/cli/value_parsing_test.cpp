// value_parsing_test.cpp - command-line texts to control values, in the
// units the controls show, with range and format errors.
#include "penumbrascope/cli/option_names.hpp"
#include "penumbrascope/cli/value_parsing.hpp"

#include <gtest/gtest.h>

using namespace penumbrascope;
using namespace penumbrascope::cli;

namespace {

// Checks both directions between option text and control values. The two helpers build bare
// controls, tables of text and expected result run through parseControlValue, and the last test
// sends values through valueText and back. Slider limits are given in stored units, while percent
// controls are written times 100, so slider(0, 1, true) takes texts from 0 to 100. A rejected text
// has to return false and also leave a message that says what was wrong.
ControlInfo slider(double lo, double hi, bool percent) {
    ControlInfo c;
    c.type = ControlType::Slider;
    c.validMin = lo, c.validMax = hi, c.percent = percent;
    c.defaultValue = lo;
    return c;
}

// Popup values count from 1, so the default 1 is "Regular" and 2 is "Glass Edge". The popup
// expectations below depend on these two names and their order.
ControlInfo ofType(ControlType type) {
    ControlInfo c;
    c.type = type;
    if (type == ControlType::Popup) {
        c.choices = {"Regular", "Glass Edge"};
        c.defaultValue = 1;
    }
    return c;
}

} // namespace

TEST(ValueParsing, AcceptedTexts) {
    const ControlInfo opacity = slider(0, 1, true);
    const ControlInfo distance = slider(0, 100, false);
    const ControlInfo influence = slider(0, 2, true);
    const ControlInfo point = ofType(ControlType::Point);
    const ControlInfo colour = ofType(ControlType::Color);
    const ControlInfo popup = ofType(ControlType::Popup);
    const ControlInfo box = ofType(ControlType::Checkbox);
    // Holds a reference to its control, so the controls above must outlive the table.
    struct Case {
        const ControlInfo &control;
        const char *text;
        ControlValue expected;
    };
    // Percent texts are divided by 100: "12.5" gives 0.125, and "200" gives 2.0 because influence
    // has a maximum of 2. The comparison is exact, so a new fraction should be one that survives
    // the division without rounding. Popup names match whatever their case, with a space, dash or
    // underscore between words, and a plain number picks by position.
    const Case cases[] = {
        {opacity, "50", 0.5},
        {opacity, "0", 0.0},
        {opacity, "100", 1.0},
        {opacity, "12.5", 0.125},
        {influence, "200", 2.0},
        {distance, "40", 40.0},
        {distance, "+7.25", 7.25},
        {point, "50,40", Point{50, 40}},
        {point, "-300, 12.5", Point{-300, 12.5}},
        {colour, "#FF8000", Color{255, 128, 0}},
        {colour, "ff8000", Color{255, 128, 0}},
        {colour, "#0a0B0c", Color{10, 11, 12}},
        {popup, "glass-edge", 2},
        {popup, "Glass Edge", 2},
        {popup, "GLASS_EDGE", 2},
        {popup, "regular", 1},
        {popup, "2", 2},
        {box, "on", true},
        {box, "TRUE", true},
        {box, "off", false},
        {box, "0", false},
    };
    // Value and error are fresh for each row, and EXPECT lets the later rows run after a failure.
    for (const Case &c : cases) {
        ControlValue value;
        std::string error;
        EXPECT_TRUE(parseControlValue(c.control, c.text, value, error)) << c.text << ": " << error;
        EXPECT_EQ(value, c.expected) << c.text;
    }
}

TEST(ValueParsing, RejectedTextsNameTheProblem) {
    const ControlInfo opacity = slider(0, 1, true);
    const ControlInfo distance = slider(0, 100, false);
    const ControlInfo point = ofType(ControlType::Point);
    const ControlInfo colour = ofType(ControlType::Color);
    const ControlInfo popup = ofType(ControlType::Popup);
    const ControlInfo box = ofType(ControlType::Checkbox);
    struct Case {
        const ControlInfo &control;
        const char *text;
        const char *message;
    };
    // Limits are reported as the user types them: 150 on opacity is refused against 0 to 100, not
    // 0 to 1. "1e2" would be 100 and in range, so it must fail on its format. For popups, "glass"
    // shows that a mere prefix doesn't match, and "0" and "3" sit just outside the two choices.
    const Case cases[] = {
        {opacity, "150", "150 is outside the range 0 to 100"},
        {opacity, "-1", "outside the range 0 to 100"},
        {distance, "100.5", "outside the range 0 to 100"},
        {opacity, "fifty", "\"fifty\" is not a number"},
        {opacity, "", "not a number"},
        {opacity, "50%", "not a number"},
        {opacity, "nan", "not a number"},
        {opacity, "inf", "not a number"},
        {opacity, "1e2", "not a number"},
        {point, "50", "malformed point"},
        {point, "50,", "malformed point"},
        {point, "a,b", "malformed point"},
        {point, "40000,0", "outside the range -32768 to 32767"},
        {colour, "#FF80", "malformed colour \"#FF80\": expected #RRGGBB"},
        {colour, "#GG8000", "malformed colour"},
        {colour, "##FF8000", "malformed colour"},
        {colour, "#FF8000AA", "malformed colour"},
        {popup, "glass", "unknown choice \"glass\": expected one of regular, glass-edge (or 1 to 2)"},
        {popup, "3", "unknown choice"},
        {popup, "0", "unknown choice"},
        {box, "maybe", "expected on or off"},
    };
    for (const Case &c : cases) {
        ControlValue value;
        std::string error;
        EXPECT_FALSE(parseControlValue(c.control, c.text, value, error)) << c.text;
        // Looks for a fragment, so a row may quote only the part of the message that matters to
        // it.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " gave: " << error;
    }
}

// Names and defaults pair up by position: "Glaskante" and "Glass Edge" are both second, so either
// gives 2. The last check leaves out the defaults, and the same text then fails.
TEST(ValueParsing, TranslatedChoicesAlsoTakeTheDefaultNames) {
    ControlInfo popup = ofType(ControlType::Popup);
    popup.choices = {"Normal", "Glaskante"};
    const std::vector<std::string> defaults = {"Regular", "Glass Edge"};
    ControlValue value;
    std::string error;
    ASSERT_TRUE(parseControlValue(popup, "glaskante", value, error, defaults)) << error;
    EXPECT_EQ(value, ControlValue(2));
    ASSERT_TRUE(parseControlValue(popup, "glass-edge", value, error, defaults)) << error;
    EXPECT_EQ(value, ControlValue(2));
    EXPECT_FALSE(parseControlValue(popup, "glass-edge", value, error));
}

// valueText gives what parseControlValue reads back: the "Copy command" of
// the preview relies on it.
TEST(ValueParsing, ValueTextReadsBack) {
    const ControlInfo opacity = slider(0, 1, true);
    const ControlInfo distance = slider(0, 100, false);
    const ControlInfo point = ofType(ControlType::Point);
    const ControlInfo colour = ofType(ControlType::Color);
    const ControlInfo popup = ofType(ControlType::Popup);
    const ControlInfo box = ofType(ControlType::Checkbox);
    const std::pair<const ControlInfo &, ControlValue> cases[] = {
        {opacity, 0.5},
        {opacity, 0.125},
        {distance, 33.5},
        {point, Point{-3, 41}},
        {colour, Color{1, 2, 254}},
        {popup, 2},
        {box, true},
        {box, false},
    };
    // Opacity 0.125, for instance, has to become text that parses to exactly 0.125 again. ASSERT
    // stops the test on a failed parse, as back would hold no result to compare.
    for (const auto &[control, value] : cases) {
        const std::string text = valueText(control, value);
        ControlValue back;
        std::string error;
        ASSERT_TRUE(parseControlValue(control, text, back, error)) << text << ": " << error;
        EXPECT_EQ(back, value) << text;
    }
    // Pins the exact spelling, which the loop can't do: the parser takes "2" as well as
    // "glass-edge", and "ff8000" as well as "#FF8000", so either form would read back.
    EXPECT_EQ(valueText(opacity, 0.5), "50");
    EXPECT_EQ(valueText(colour, Color{255, 128, 0}), "#FF8000");
    EXPECT_EQ(valueText(popup, 2), "glass-edge");
    EXPECT_EQ(valueText(point, Point{50, 40.5}), "50,40.5");
}
