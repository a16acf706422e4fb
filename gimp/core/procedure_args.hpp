// procedure_args.hpp - the GIMP procedure's arguments, made from the effect's
// controls, and the values a script passes turned into control values.
//
// After run-mode, image and drawable the procedure takes one argument per
// control in the controls' order (a point takes two: X, then Y), then the
// plug-in's own "shadow on its own layer". Values are given as the controls
// show them and as the tool takes them: percentages as numbers (50 is half),
// points in the layer's pixels, choices counted from 1, checkboxes 0 or 1.
// Each value goes through the tool's own parser, so a script and a command
// line with the same numbers set the same values and meet the same errors.
#pragma once

#include "penumbrascope/host.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace penumbrascope::gimp {

enum class ArgType { Int32, Float, Color };

struct ProcedureArg {
    ArgType type = ArgType::Float;
    std::string name;        // "opacity", "light-source-x"
    std::string description; // "Opacity, 0 to 100 %"
    int control = -1;        // index into the controls; -1 for the plug-in's own argument
    int component = 0;       // a point's coordinate: 0 for X, 1 for Y
};

// One argument's value as GIMP hands it over.
using ArgValue = std::variant<int32_t, double, Color>;

// What the plug-in decides beside the effect's controls.
struct PluginOptions {
    bool ownLayer = false; // the shadow alone in a new layer below the drawable
};

// The arguments that follow run-mode, image and drawable.
std::vector<ProcedureArg> procedureArgs(const std::vector<ControlInfo> &controls);

// Sets `effect`'s controls from `values`, one per procedureArgs(controls)
// entry, in control order. False with a message naming the argument
// ("opacity: 150 is outside the range 0 to 100") on the first bad value.
bool applyArgs(Effect &effect, std::span<const ArgValue> values, PluginOptions &options, std::string &error);

} // namespace penumbrascope::gimp
