// tool.cpp - the command: find and load the module, make options from its
// controls, apply the values given, read the input, render, and write the
// output atomically.
//
// The module is loaded before the command line is parsed, because the
// effect's options come from the controls it declares. Option names come
// from the module's default texts; with --strings a second, translated
// instance supplies the texts that are shown and renders.
#include "tool.hpp"

#include "control_table.hpp"
#include "penumbrascope/cli/exit_codes.hpp"
#include "penumbrascope/cli/image_output.hpp"
#include "penumbrascope/cli/module_path.hpp"
#include "penumbrascope/cli/option_names.hpp"
#include "penumbrascope/cli/progress_bar.hpp"
#include "penumbrascope/cli/value_parsing.hpp"
#include "penumbrascope/host.hpp"
#include "penumbrascope/imageio/image_reader.hpp"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include <unistd.h>

#ifndef PENUMBRASCOPE_VERSION
#define PENUMBRASCOPE_VERSION "0"
#endif

namespace penumbrascope::cli {
namespace {

constexpr const char *kPrefix = "penumbrascope: ";

int fail(int code, const std::string &message) {
    std::cerr << kPrefix << "error: " << message << "\n";
    return code;
}

void warn(const std::string &message) {
    std::cerr << kPrefix << "warning: " << message << "\n";
}

// The value of --NAME VALUE or --NAME=VALUE before the command line proper
// is parsed (the module must be loaded to know the other options).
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

// "900000000" or "30000x30000".
bool parsePixelLimit(const std::string &text, uint64_t &limit) {
    auto number = [](std::string_view s, uint64_t &v) {
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return !s.empty() && ec == std::errc() && end == s.data() + s.size();
    };
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) {
        return number(text, limit) && limit > 0;
    }
    uint64_t w = 0, h = 0;
    if (!number(std::string_view(text).substr(0, x), w) || !number(std::string_view(text).substr(x + 1), h) ||
        w == 0 || h == 0 || w > UINT64_MAX / h) {
        return false;
    }
    limit = w * h;
    return true;
}

// A folder that a temporary file can be created in.
bool outputFolderWritable(const std::string &output, std::string &error) {
    namespace fs = std::filesystem;
    const fs::path parent = fs::path(output).parent_path();
    const fs::path folder = parent.empty() ? fs::path(".") : parent;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        error = output + ": the folder " + folder.string() + " does not exist";
        return false;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        error = output + ": cannot write in " + folder.string();
        return false;
    }
    return true;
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

struct Loaded {
    std::shared_ptr<Module> module;
    std::unique_ptr<Effect> effect;
};

bool load(const std::string &path, const std::string &strings, Loaded &loaded, std::string &error) {
    ModuleOptions options;
    options.stringsFile = strings;
    Status st;
    loaded.module = Module::load(path, options, st);
    if (!loaded.module) {
        error = st.message.empty() ? "cannot load the module" : st.message;
        return false;
    }
    if (loaded.module->effects().empty()) {
        error = "the module registers no effect";
        return false;
    }
    loaded.effect = loaded.module->createEffect(0, st);
    if (!loaded.effect) {
        error = st.message.empty() ? "cannot set up the effect" : st.message;
        return false;
    }
    return true;
}

} // namespace

int runTool(int argc, char **argv) {
    const std::string modulePath = [&] {
        std::string given = preScan(argc, argv, "module");
        return given.empty() ? findDefaultModule() : given;
    }();
    const std::string stringsFile = preScan(argc, argv, "strings");

    CLI::App app{
        "Casts a layer's shadow away from a point light and writes the result.\n"
        "The input is a PNG or TIFF file; the output's format follows its extension (.png, .tif, .tiff).",
        "penumbrascope"};
    app.footer("The browser preview: penumbrascope preview INPUT [--port N] [--open]");
    app.set_version_flag("--version", std::string("penumbrascope ") + PENUMBRASCOPE_VERSION);
    app.get_formatter()->column_width(34);

    std::vector<std::string> files;
    bool listControls = false, about = false, quiet = false;
    std::string moduleOption, stringsOption, maxPixelsText = "30000x30000", tiffCompression = "deflate";
    // Up compresses our renders about as well as the adaptive choice, at a
    // fraction of its time.
    std::string pngFilter = "up";
    int threads = 0, downsample = 1, pngLevel = 6;
    app.add_option("files", files, "INPUT and OUTPUT")->type_name("INPUT OUTPUT");
    const char *general = "General";
    app.add_flag("--list-controls", listControls, "List the effect's controls and exit")->group(general);
    app.add_flag("--about", about, "Show the effect's about text and exit")->group(general);
    app.add_option("--strings", stringsOption, "Translations of the effect's texts (key=text lines)")
        ->type_name("FILE")
        ->group(general);
    app.add_option("--module", moduleOption,
                   "The effect module (default: beside the tool, then the build tree)")
        ->type_name("PATH")
        ->group(general);
    app.add_flag("-q,--quiet", quiet, "No progress bar, notes or summary")->group(general);
    const char *render = "Rendering";
    app.add_option("--threads", threads, "Threads to render on; 0 uses all cores")
        ->check(CLI::NonNegativeNumber)
        ->group(render);
    app.add_option("--downsample", downsample, "Render a proxy at 1/N of the size")
        ->check(CLI::Range(1, 1024))
        ->group(render);
    app.add_option("--max-pixels", maxPixelsText, "Refuse inputs with more pixels than this (N or WxH)")
        ->group(render)
        ->capture_default_str();
    const char *output = "Output";
    app.add_option("--png-level", pngLevel, "PNG compression level, zlib's 0 to 9")
        ->check(CLI::Range(0, 9))
        ->group(output)
        ->capture_default_str();
    app.add_option("--png-filter", pngFilter,
                   "PNG row filter: adaptive (chosen per row), none, sub, up, average or paeth")
        ->check(CLI::IsMember({"adaptive", "none", "sub", "up", "average", "paeth"}, CLI::ignore_case))
        ->group(output)
        ->capture_default_str();
    app.add_option("--tiff-compression", tiffCompression, "TIFF compression: none, lzw or deflate")
        ->check(CLI::IsMember({"none", "lzw", "deflate"}, CLI::ignore_case))
        ->group(output)
        ->capture_default_str();

    Loaded plain, translated;
    std::string loadError;
    const bool loadedOk = load(modulePath, "", plain, loadError);
    if (loadedOk && !stringsFile.empty() && !load(modulePath, stringsFile, translated, loadError)) {
        return fail(kExitFailure, loadError); // names the translation file
    }
    if (!loadedOk) {
        // Help and version do not need the module.
        if (hasArgument(argc, argv, {"-h", "--help", "--version"})) {
            try {
                app.allow_extras();
                app.parse(argc, argv);
            } catch (const CLI::ParseError &e) {
                const int code = app.exit(e);
                if (hasArgument(argc, argv, {"-h", "--help"})) {
                    std::cerr << kPrefix << "note: the effect's options are missing: " << loadError << "\n";
                }
                return code;
            }
        }
        // The host's messages usually name the file already.
        return fail(kExitFailure, loadError.find(modulePath) != std::string::npos
                                      ? loadError
                                      : modulePath + ": " + loadError);
    }
    Effect &effect = translated.effect ? *translated.effect : *plain.effect;
    const std::vector<ControlInfo> &names = plain.effect->controls();

    std::vector<std::string> texts(names.size());
    std::vector<CLI::Option *> options(names.size(), nullptr);
    const char *effectGroup = "Effect (values as the controls show them)";
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string option = "--" + optionName(names[i]);
        if (option == "--") {
            continue; // a control without a usable name cannot be set
        }
        const ControlInfo &shown = effect.controls()[i];
        // The names come from the module: one that clashes with another
        // option or is not a valid option name is left out, with a warning.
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

    // Unknown options are collected rather than refused by the parser, so
    // that the error names the option instead of the extra argument.
    app.allow_extras();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::string message = e.what();
        if (!message.empty()) {
            message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
        }
        return fail(kExitUsage, message);
    }

    for (const std::string &extra : app.remaining()) {
        if (extra.size() > 1 && extra[0] == '-') {
            return fail(kExitUsage, "unknown option " + extra.substr(0, extra.find('=')) + " (see --help)");
        }
    }
    if (!app.remaining().empty()) {
        return fail(kExitUsage, "unexpected argument " + app.remaining().front());
    }

    uint64_t maxPixels = 0;
    if (!parsePixelLimit(maxPixelsText, maxPixels)) {
        return fail(kExitUsage, "--max-pixels: expected a pixel count or WxH, not \"" + maxPixelsText + "\"");
    }

    // Set the values in control order, so that a popup that enables other
    // controls is set before them.
    for (size_t i = 0; i < names.size(); ++i) {
        if (!options[i] || options[i]->count() == 0) {
            continue;
        }
        const std::string option = "--" + optionName(names[i]);
        ControlValue value;
        std::string error;
        if (!parseControlValue(effect.controls()[i], texts[i], value, error, names[i].choices)) {
            return fail(kExitUsage, option + ": " + error);
        }
        if (Status st = effect.setValue(static_cast<int>(i), value); !st) {
            return fail(kExitUsage, option + ": " + st.message);
        }
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (options[i] && options[i]->count() > 0 && !effect.controls()[i].enabled) {
            warn("--" + optionName(names[i]) +
                 " has no effect with the other settings (the control is disabled)");
        }
    }

    if (listControls) {
        std::cout << controlTable(names, effect.controls());
        return kExitDone;
    }
    if (about) {
        const Module &module = translated.module ? *translated.module : *plain.module;
        std::string text;
        if (Status st = module.about(text); !st) {
            return fail(kExitFailure, "about: " + st.message);
        }
        std::cout << text << "\n";
        return kExitDone;
    }

    if (files.size() != 2) {
        return fail(kExitUsage, files.empty()       ? "expected INPUT and OUTPUT files (see --help)"
                                : files.size() == 1 ? "expected an OUTPUT file after " + files[0]
                                                    : "expected only INPUT and OUTPUT, not " +
                                                          std::to_string(files.size()) + " files");
    }
    const std::string &inputPath = files[0];
    const std::string &outputPath = files[1];
    imageio::Format format;
    std::string error;
    if (!outputFormatFor(outputPath, format, error)) {
        return fail(kExitUsage, error);
    }
    if (!outputFolderWritable(outputPath, error)) {
        return fail(kExitFailure, error);
    }

    imageio::ReadOptions readOptions;
    readOptions.maxPixels = maxPixels;
    imageio::ReadResult input;
    if (!imageio::readImageFile(inputPath, readOptions, input, error)) {
        if (error.find("over the limit") != std::string::npos ||
            error.find("larger than the limit") != std::string::npos) {
            error += " (see --max-pixels)";
        }
        return fail(kExitFailure, inputPath + ": " + error);
    }
    if (!quiet) {
        for (const std::string &note : input.notes) {
            std::cerr << kPrefix << "note: " << inputPath << ": " << note << "\n";
        }
    }

    Image layer;
    layer.width = input.image.width;
    layer.height = input.image.height;
    layer.rgba = std::move(input.image.rgba);

    RenderSettings settings;
    settings.threads = threads;
    settings.downsample = downsample;
    std::unique_ptr<ProgressBar> bar;
    if (!quiet && ::isatty(STDERR_FILENO)) {
        bar = std::make_unique<ProgressBar>([](std::string_view text) {
            std::fwrite(text.data(), 1, text.size(), stderr);
            std::fflush(stderr);
        });
        settings.progress = [&bar](double fraction) { bar->update(fraction); };
    }
    RenderResult result;
    // The layer's pixels are released once the render has taken them in;
    // only its size is needed afterwards.
    const Status rendered = effect.render(std::move(layer), settings, result);
    if (bar) {
        bar->finish();
    }
    if (!rendered) {
        return fail(kExitFailure, inputPath + ": render failed: " + rendered.message);
    }

    const Image &shadow = result.image;
    // A grown output has an origin, or a size other than the layer's (at
    // 1/N for a proxy, rounded either way); growth adds at least 6 pixels.
    auto sameSide = [downsample](int32_t got, int32_t side) {
        return got == side / downsample || got == (side + downsample - 1) / downsample;
    };
    const bool grown = result.originX != 0 || result.originY != 0 || !sameSide(shadow.width, layer.width) ||
                       !sameSide(shadow.height, layer.height);
    imageio::WriteOptions writeOptions;
    writeOptions.pngLevel = pngLevel;
    const std::string filter = CLI::detail::to_lower(pngFilter);
    writeOptions.pngFilter = filter == "adaptive"  ? imageio::PngRowFilter::Adaptive
                             : filter == "none"    ? imageio::PngRowFilter::None
                             : filter == "sub"     ? imageio::PngRowFilter::Sub
                             : filter == "average" ? imageio::PngRowFilter::Average
                             : filter == "paeth"   ? imageio::PngRowFilter::Paeth
                                                   : imageio::PngRowFilter::Up;
    const std::string compression = CLI::detail::to_lower(tiffCompression);
    writeOptions.tiffCompression = compression == "none"  ? imageio::TiffCompression::None
                                   : compression == "lzw" ? imageio::TiffCompression::Lzw
                                                          : imageio::TiffCompression::Deflate;
    if (grown) {
        // The output's top-left relative to the layer's.
        writeOptions.position = imageio::Position{-result.originX, -result.originY};
    }
    imageio::Image out{shadow.width, shadow.height, std::move(result.image.rgba)};
    std::vector<std::string> notes;
    if (!writeImageFile(outputPath, out, writeOptions, notes, error)) {
        return fail(kExitFailure, error);
    }
    if (!quiet) {
        for (const std::string &note : notes) {
            std::cerr << kPrefix << "note: " << outputPath << ": " << note << "\n";
        }
        std::cout << outputPath << ": " << out.width << " x " << out.height;
        if (grown) {
            std::cout << ", the input's top-left at " << result.originX << "," << result.originY;
        }
        std::cout << "\n";
    }
    return kExitDone;
}

} // namespace penumbrascope::cli
