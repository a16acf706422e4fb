// run_plan.cpp - from the parsed options to the frames to render: the files
// checked, the output's format from its name, the pixel limit and the
// encoders' settings.
#include "run_plan.hpp"

#include "messages.hpp"
#include "penumbrascope/cli/exit_codes.hpp"
#include "penumbrascope/cli/image_output.hpp"
#include "penumbrascope/cli/memory_budget.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace penumbrascope::cli {
namespace {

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

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

imageio::PngRowFilter pngFilterNamed(const std::string &name) {
    const std::string filter = lowerCase(name);
    return filter == "adaptive"  ? imageio::PngRowFilter::Adaptive
           : filter == "none"    ? imageio::PngRowFilter::None
           : filter == "sub"     ? imageio::PngRowFilter::Sub
           : filter == "average" ? imageio::PngRowFilter::Average
           : filter == "paeth"   ? imageio::PngRowFilter::Paeth
                                 : imageio::PngRowFilter::Up;
}

imageio::TiffCompression tiffCompressionNamed(const std::string &name) {
    const std::string compression = lowerCase(name);
    return compression == "none"  ? imageio::TiffCompression::None
           : compression == "lzw" ? imageio::TiffCompression::Lzw
                                  : imageio::TiffCompression::Deflate;
}

Exit planFiles(const std::vector<std::string> &files, Existing existing, RunPlan &plan) {
    if (files.size() != 2) {
        return fail(kExitUsage, files.empty()       ? "expected INPUT and OUTPUT files (see --help)"
                                : files.size() == 1 ? "expected an OUTPUT file after " + files[0]
                                                    : "expected only INPUT and OUTPUT, not " +
                                                          std::to_string(files.size()) + " files");
    }
    FrameJob job{files[0], files[1]};
    std::string error;
    if (!outputFormatFor(job.output, job.format, error)) {
        return fail(kExitUsage, error);
    }
    // Everything the write will need, checked before any pixel is read.
    if (!checkWritable(job.output, existing, error)) {
        return fail(kExitFailure, error);
    }
    plan.frames.push_back(std::move(job));
    return std::nullopt;
}

} // namespace

Exit planRun(const ToolOptions &options, RunPlan &plan) {
    plan = {};
    if (!parsePixelLimit(options.maxPixels, plan.read.maxPixels)) {
        return fail(kExitUsage,
                    "--max-pixels: expected a pixel count or WxH, not \"" + options.maxPixels + "\"");
    }
    plan.maxMemoryGiven = !options.maxMemory.empty();
    plan.maxMemory = machineMemoryBytes();
    if (plan.maxMemoryGiven && !parseByteSize(options.maxMemory, plan.maxMemory)) {
        return fail(kExitUsage,
                    "--max-memory: expected a size such as 8G or 500M, not \"" + options.maxMemory + "\"");
    }
    plan.existing = options.noClobber ? Existing::Keep : Existing::Replace;
    if (Exit exit = planFiles(options.files, plan.existing, plan)) {
        return exit;
    }
    plan.write.pngLevel = options.pngLevel;
    plan.write.pngFilter = pngFilterNamed(options.pngFilter);
    plan.write.tiffCompression = tiffCompressionNamed(options.tiffCompression);
    plan.threads = options.threads;
    // Every stage keeps to --threads: the decoder and the encoder as well as
    // the render.
    plan.read.threads = options.threads;
    plan.write.threads = options.threads;
    plan.downsample = options.downsample;
    plan.quiet = options.quiet;
    plan.verbose = options.verbose;
    plan.trim = options.trim;
    return std::nullopt;
}

} // namespace penumbrascope::cli
