// save_render.cpp - names the saved render and writes it with the tool's
// atomic image output.
#include "save_render.hpp"

#include <penumbrascope/cli/image_output.hpp>

#include <filesystem>

namespace penumbrascope::cli::preview {

std::string saveRenderPath(const std::string &inputPath) {
    const std::filesystem::path input(inputPath);
    return (input.parent_path() / (input.stem().string() + "-preview.png")).string();
}

Status saveRender(const RenderResult &result, const std::string &path) {
    const imageio::Image image{result.image.width, result.image.height, result.image.rgba};
    imageio::WriteOptions options;
    options.position = imageio::Position{-result.originX, -result.originY};
    std::vector<std::string> notes;
    std::string error;
    if (!writeImageFile(path, image, options, notes, error))
        return Status::error(1, error);
    return {};
}

} // namespace penumbrascope::cli::preview
