// frame_run.cpp - one frame through the tool: read the layer, render it with
// the effect, write the result atomically, and say where the layer landed.
#include "frame_run.hpp"

#include "messages.hpp"
#include "penumbrascope/cli/exit_codes.hpp"
#include "penumbrascope/cli/image_output.hpp"
#include "penumbrascope/cli/progress_bar.hpp"

#include <cstdio>
#include <iostream>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace penumbrascope::cli {
namespace {

// The same file, through whatever links lead to either name.
bool sameFile(const std::string &a, const std::string &b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool readLayer(const FrameJob &job, const RunPlan &plan, Image &layer) {
    imageio::ReadResult input;
    std::string error;
    if (!imageio::readImageFile(job.input, plan.read, input, error)) {
        if (error.find("over the limit") != std::string::npos ||
            error.find("larger than the limit") != std::string::npos) {
            error += " (see --max-pixels)";
        }
        fail(kExitFailure, job.input + ": " + error);
        return false;
    }
    if (input.pages > 1 && sameFile(job.input, job.output)) {
        fail(kExitFailure, job.output + ": is the input, whose " + std::to_string(input.pages) +
                               " pages the output cannot keep; write to another file");
        return false;
    }
    if (!plan.quiet) {
        for (const std::string &text : input.notes) {
            note(job.input, text);
        }
    }
    layer.width = input.image.width;
    layer.height = input.image.height;
    layer.rgba = std::move(input.image.rgba);
    return true;
}

// A bar on standard error while the render runs, when that is a terminal.
std::unique_ptr<ProgressBar> progressBar(const RunPlan &plan) {
    if (plan.quiet || !::isatty(STDERR_FILENO)) {
        return nullptr;
    }
    return std::make_unique<ProgressBar>([](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    });
}

bool renderLayer(const FrameJob &job, const RunPlan &plan, const Effect &effect, Image &&layer,
                 RenderResult &result) {
    RenderSettings settings;
    settings.threads = plan.threads;
    settings.downsample = plan.downsample;
    std::unique_ptr<ProgressBar> bar = progressBar(plan);
    if (bar) {
        settings.progress = [&bar](double fraction) { bar->update(fraction); };
    }
    // The layer's pixels are released once the render has taken them in.
    const Status rendered = effect.render(std::move(layer), settings, result);
    if (bar) {
        bar->finish();
    }
    if (!rendered) {
        fail(kExitFailure, job.input + ": render failed: " + rendered.message);
        return false;
    }
    return true;
}

// A grown output has an origin, or a size other than the layer's (at 1/N for
// a proxy, rounded either way); growth adds at least 6 pixels.
bool outputGrew(const RenderResult &result, int32_t layerWidth, int32_t layerHeight, int downsample) {
    auto sameSide = [downsample](int32_t got, int32_t side) {
        return got == side / downsample || got == (side + downsample - 1) / downsample;
    };
    return result.originX != 0 || result.originY != 0 || !sameSide(result.image.width, layerWidth) ||
           !sameSide(result.image.height, layerHeight);
}

bool writeResult(const FrameJob &job, const RunPlan &plan, RenderResult &&result, bool grown) {
    imageio::WriteOptions options = plan.write;
    if (grown) {
        // The output's top-left relative to the layer's.
        options.position = imageio::Position{-result.originX, -result.originY};
    }
    const imageio::Image out{result.image.width, result.image.height, std::move(result.image.rgba)};
    std::vector<std::string> notes;
    std::string error;
    if (!writeImageFile(job.output, out, options, notes, error, plan.existing)) {
        fail(kExitFailure, error);
        return false;
    }
    if (!plan.quiet) {
        for (const std::string &text : notes) {
            note(job.output, text);
        }
        std::cout << job.output << ": " << out.width << " x " << out.height;
        if (grown) {
            std::cout << ", the input's top-left at " << result.originX << "," << result.originY;
        }
        std::cout << "\n";
    }
    return true;
}

} // namespace

int runFrame(const FrameJob &job, const RunPlan &plan, const Effect &effect) {
    Image layer;
    if (!readLayer(job, plan, layer)) {
        return kExitFailure;
    }
    const int32_t width = layer.width, height = layer.height;
    RenderResult result;
    if (!renderLayer(job, plan, effect, std::move(layer), result)) {
        return kExitFailure;
    }
    const bool grown = outputGrew(result, width, height, plan.downsample);
    return writeResult(job, plan, std::move(result), grown) ? kExitDone : kExitFailure;
}

int runPlan(const RunPlan &plan, const Effect &effect) {
    int exit = kExitDone;
    for (const FrameJob &job : plan.frames) {
        if (const int code = runFrame(job, plan, effect); code != kExitDone) {
            exit = code;
        }
    }
    return exit;
}

} // namespace penumbrascope::cli
