// save_render.cpp - checks the name "Save" is given and writes the render
// as the core writes every frame.
#include "save_render.hpp"

#include <penumbrascope/frontend/frame_pattern.hpp>
#include <penumbrascope/frontend/frame_render.hpp>
#include <penumbrascope/frontend/image_output.hpp>

#include <algorithm>
#include <filesystem>

namespace penumbrascope::cli::preview {
namespace {

constexpr size_t kMaxNameBytes = 255; // a file name's limit on common file systems

bool hasControlCharacter(const std::string &name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

} // namespace

namespace {

// The input's name without its extension, and without a frame field and
// what joins it to the rest ("layer.####.png" -> "layer").
std::string baseName(const std::string &inputPath) {
    const std::string file = std::filesystem::path(inputPath).filename().string();
    FramePattern pattern;
    std::string error;
    if (!parseFramePattern(file, pattern, error) || !pattern.hasField)
        return std::filesystem::path(file).stem().string();
    std::string base = pattern.prefix;
    while (!base.empty() && (base.back() == '.' || base.back() == '_' || base.back() == '-'))
        base.pop_back();
    return base;
}

} // namespace

std::string defaultSaveName(const std::string &inputPath) {
    const std::string base = baseName(inputPath);
    return (base.empty() ? std::string() : base + "-") + "preview.png";
}

Status savePathFor(const std::string &inputPath, const std::string &name, std::string &path) {
    namespace fs = std::filesystem;
    if (name.empty())
        return Status::error(1, "the file name is empty");
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        return Status::error(1, "the file name must not contain a path separator");
    if (hasControlCharacter(name))
        return Status::error(1, "the file name must not contain control characters");
    if (name.size() > kMaxNameBytes)
        return Status::error(1, "the file name is longer than " + std::to_string(kMaxNameBytes) + " bytes");
    imageio::Format format;
    std::string error;
    if (!formatForName(name, format, error))
        return Status::error(1, error);
    const fs::path input(inputPath);
    const fs::path candidate = input.parent_path() / name;
    std::error_code ec;
    // Looked for in the input's folder, where the file would go.
    if (fs::is_directory(candidate, ec))
        return Status::error(1, name + " is a folder in the input's folder; choose another name");
    if (candidate.filename() == input.filename() || fs::equivalent(candidate, input, ec))
        return Status::error(1, name + " is the input itself; choose another name");
    path = candidate.string();
    return {};
}

std::string defaultShotName(const std::string &inputPath) {
    const std::string base = baseName(inputPath);
    return (base.empty() ? std::string() : base + "-") + "preview.####.png";
}

Status shotPathFor(const std::string &inputPath, const std::string &name, const std::vector<int64_t> &frames,
                   std::string &path) {
    if (Status status = savePathFor(inputPath, name, path); !status)
        return status;
    FramePattern output, input;
    std::string error;
    if (!parseFramePattern(name, output, error))
        return Status::error(1, error);
    if (!output.hasField)
        return Status::error(1, name + " has no frame field to number the shot's frames; name them as in " +
                                    defaultShotName(inputPath));
    const std::string inputFile = std::filesystem::path(inputPath).filename().string();
    if (!parseFramePattern(inputFile, input, error))
        return Status::error(1, error);
    for (const int64_t frame : frames) {
        const std::string written = framePath(output, frame);
        if (input.hasField ? frameOfFileName(input, written).has_value() : written == inputFile)
            return Status::error(1, name + " names the input's own files (" + written +
                                        "); choose another name");
    }
    return {};
}

Status saveRender(RenderResult &&result, const SaveTarget &target, std::vector<std::string> &notes) {
    RenderedFrame frame{std::move(result), target.layerWidth, target.layerHeight};
    std::string error;
    if (!writeFrame(target.path, std::move(frame), target.metadata, target.existing, notes, error))
        return Status::error(1, error);
    return {};
}

} // namespace penumbrascope::cli::preview
