// command_line.cpp - the tool's options with CLI11: the general ones, then
// one per effect control, made from the module's declarations in display
// units (see value_parsing.hpp for the forms a value takes).
#include "command_line.hpp"

#include "messages.hpp"
#include "penumbrascope/cli/exit_codes.hpp"
#include "penumbrascope/cli/module_path.hpp"
#include "penumbrascope/cli/option_names.hpp"
#include "penumbrascope/cli/value_parsing.hpp"

#include <CLI/CLI.hpp>

#include <cctype>
#include <initializer_list>
#include <iostream>
#include <string_view>
#include <variant>

#ifndef PENUMBRASCOPE_VERSION
#define PENUMBRASCOPE_VERSION "0"
#endif

namespace penumbrascope::cli {
namespace {

// The value of --NAME VALUE or --NAME=VALUE, read before the command line
// proper is parsed.
std::string preScan(int argc, char **argv, const std::string &name) {
    const std::string flag = "--" + name;
    std::string found;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            break;
        }
        if (arg == flag && i + 1 < argc) {
            found = argv[++i];
        } else if (arg.rfind(flag + "=", 0) == 0) {
            found = arg.substr(flag.size() + 1);
        }
    }
    return found;
}

bool hasArgument(int argc, char **argv, std::initializer_list<std::string_view> names) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            break;
        }
        for (std::string_view n : names) {
            if (arg == n) {
                return true;
            }
        }
    }
    return false;
}

std::string typeHint(const ControlInfo &c) {
    switch (c.type) {
    case ControlType::Slider:
        return c.percent ? "PERCENT" : "NUMBER";
    case ControlType::Point:
        return "X,Y";
    case ControlType::Color:
        return "#RRGGBB";
    case ControlType::Popup:
        return "CHOICE";
    case ControlType::Checkbox:
        return "";
    }
    return "";
}

std::string optionHelp(const ControlInfo &c) {
    std::string name = c.name.find_first_not_of(' ') == std::string::npos ? c.label : c.name;
    switch (c.type) {
    case ControlType::Slider: {
        const double s = displayScale(c);
        return name + ", " + formatNumber(c.validMin * s) + " to " + formatNumber(c.validMax * s) +
               (c.percent ? " %" : "") + " (default " + valueText(c, c.defaultValue) + ")";
    }
    case ControlType::Point: {
        // A point's declared default is in percent of the layer.
        const Point d = std::get<Point>(c.defaultValue);
        return name + ", X,Y in the layer's pixels (default " + formatNumber(d.x) + "% of the width, " +
               formatNumber(d.y) + "% of the height)";
    }
    case ControlType::Color:
        return name + " (default " + valueText(c, c.defaultValue) + ")";
    case ControlType::Popup: {
        std::string list;
        for (size_t i = 0; i < c.choices.size(); ++i) {
            list += (i ? ", " : "") + optionNameFromText(c.choices[i]);
        }
        return name + ": " + list + " (default " + valueText(c, c.defaultValue) + ")";
    }
    case ControlType::Checkbox:
        return name + " (=off to turn it off)";
    }
    return name;
}

// The app with the tool's own options, bound to `options`.
std::unique_ptr<CLI::App> makeApp(ToolOptions &options) {
    auto app = std::make_unique<CLI::App>(
        "Casts a layer's shadow away from a point light and writes the result.\n"
        "The input is a PNG or TIFF file; the output's format follows its extension (.png, .tif, .tiff).",
        "penumbrascope");
    app->footer("The browser preview: penumbrascope preview INPUT [--port N] [--open]");
    app->set_version_flag("--version", std::string("penumbrascope ") + PENUMBRASCOPE_VERSION);
    app->get_formatter()->column_width(34);

    app->add_option("files", options.files, "INPUT and OUTPUT")->type_name("INPUT OUTPUT");
    const char *general = "General";
    app->add_flag("--list-controls", options.listControls, "List the effect's controls and exit")
        ->group(general);
    app->add_flag("--about", options.about, "Show the effect's about text and exit")->group(general);
    app->add_option("--strings", options.strings, "Translations of the effect's texts (key=text lines)")
        ->type_name("FILE")
        ->group(general);
    app->add_option("--module", options.module,
                    "The effect module (default: beside the tool, then the build tree)")
        ->type_name("PATH")
        ->group(general);
    app->add_flag("-q,--quiet", options.quiet, "No progress bar, notes or summary")->group(general);
    const char *render = "Rendering";
    app->add_option("--threads", options.threads, "Threads to render on; 0 uses all cores")
        ->check(CLI::NonNegativeNumber)
        ->group(render);
    app->add_option("--downsample", options.downsample, "Render a proxy at 1/N of the size")
        ->check(CLI::Range(1, 1024))
        ->group(render);
    app->add_option("--max-pixels", options.maxPixels, "Refuse inputs with more pixels than this (N or WxH)")
        ->group(render)
        ->capture_default_str();
    const char *output = "Output";
    app->add_flag("-n,--no-clobber", options.noClobber, "Never replace an existing OUTPUT")->group(output);
    app->add_option("--png-level", options.pngLevel, "PNG compression level, zlib's 0 to 9")
        ->check(CLI::Range(0, 9))
        ->group(output)
        ->capture_default_str();
    app->add_option("--png-filter", options.pngFilter,
                    "PNG row filter: adaptive (chosen per row), none, sub, up, average or paeth")
        ->check(CLI::IsMember({"adaptive", "none", "sub", "up", "average", "paeth"}, CLI::ignore_case))
        ->group(output)
        ->capture_default_str();
    app->add_option("--tiff-compression", options.tiffCompression, "TIFF compression: none, lzw or deflate")
        ->check(CLI::IsMember({"none", "lzw", "deflate"}, CLI::ignore_case))
        ->group(output)
        ->capture_default_str();
    return app;
}

// One option per control; the texts land in `texts`. A name that clashes
// with another option or is not a valid option name is left out, with a
// warning.
std::vector<CLI::Option *> addControlOptions(CLI::App &app, const LoadedEffect &loaded,
                                             std::vector<std::string> &texts) {
    const std::vector<ControlInfo> &names = loaded.optionControls();
    texts.assign(names.size(), "");
    std::vector<CLI::Option *> options(names.size(), nullptr);
    const char *effectGroup = "Effect (values as the controls show them)";
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string option = "--" + optionName(names[i]);
        if (option == "--") {
            continue; // a control without a usable name cannot be set
        }
        const ControlInfo &shown = loaded.effect().controls()[i];
        try {
            if (names[i].type == ControlType::Checkbox) {
                options[i] = app.add_flag(option, texts[i], optionHelp(shown));
            } else {
                options[i] = app.add_option(option, texts[i], optionHelp(shown))->type_name(typeHint(shown));
            }
            options[i]->group(effectGroup);
        } catch (const CLI::ConstructionError &) {
            options[i] = nullptr;
            warn("the control \"" + names[i].name + "\" cannot be set: " + option +
                 " is not a usable option name");
        }
    }
    return options;
}

int usageError(const CLI::ParseError &e) {
    std::string message = e.what();
    if (!message.empty()) {
        message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
    }
    return fail(kExitUsage, message);
}

} // namespace

ModuleChoice moduleChoice(int argc, char **argv) {
    ModuleChoice choice;
    choice.path = preScan(argc, argv, "module");
    if (choice.path.empty()) {
        choice.path = findDefaultModule();
    }
    choice.stringsFile = preScan(argc, argv, "strings");
    return choice;
}

Exit parseCommandLine(int argc, char **argv, const LoadedEffect &loaded, ToolOptions &options) {
    std::unique_ptr<CLI::App> app = makeApp(options);
    std::vector<std::string> texts;
    const std::vector<CLI::Option *> controls = addControlOptions(*app, loaded, texts);

    // Unknown options are collected rather than refused by the parser, so
    // that the error names the option instead of the extra argument.
    app->allow_extras();
    try {
        app->parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app->exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app->exit(e);
    } catch (const CLI::ParseError &e) {
        return usageError(e);
    }
    for (const std::string &extra : app->remaining()) {
        if (extra.size() > 1 && extra[0] == '-') {
            return fail(kExitUsage, "unknown option " + extra.substr(0, extra.find('=')) + " (see --help)");
        }
    }
    if (!app->remaining().empty()) {
        return fail(kExitUsage, "unexpected argument " + app->remaining().front());
    }
    options.controlValues.assign(controls.size(), std::nullopt);
    for (size_t i = 0; i < controls.size(); ++i) {
        if (controls[i] != nullptr && controls[i]->count() > 0) {
            options.controlValues[i] = texts[i];
        }
    }
    return std::nullopt;
}

int answerWithoutModule(int argc, char **argv, const std::string &loadError) {
    if (hasArgument(argc, argv, {"-h", "--help", "--version"})) {
        ToolOptions unused;
        std::unique_ptr<CLI::App> app = makeApp(unused);
        try {
            app->allow_extras();
            app->parse(argc, argv);
        } catch (const CLI::ParseError &e) {
            const int code = app->exit(e);
            if (hasArgument(argc, argv, {"-h", "--help"})) {
                std::cerr << "penumbrascope: note: the effect's options are missing: " << loadError << "\n";
            }
            return code;
        }
    }
    return fail(kExitFailure, loadError);
}

Exit applyControlValues(const ToolOptions &options, LoadedEffect &loaded) {
    const std::vector<ControlInfo> &names = loaded.optionControls();
    Effect &effect = loaded.effect();
    for (size_t i = 0; i < options.controlValues.size(); ++i) {
        if (!options.controlValues[i]) {
            continue;
        }
        const std::string option = "--" + optionName(names[i]);
        ControlValue value;
        std::string error;
        if (!parseControlValue(effect.controls()[i], *options.controlValues[i], value, error,
                               names[i].choices)) {
            return fail(kExitUsage, option + ": " + error);
        }
        if (Status st = effect.setValue(static_cast<int>(i), value); !st) {
            return fail(kExitUsage, option + ": " + st.message);
        }
    }
    for (size_t i = 0; i < options.controlValues.size(); ++i) {
        if (options.controlValues[i] && !effect.controls()[i].enabled) {
            warn("--" + optionName(names[i]) +
                 " has no effect with the other settings (the control is disabled)");
        }
    }
    return std::nullopt;
}

} // namespace penumbrascope::cli
