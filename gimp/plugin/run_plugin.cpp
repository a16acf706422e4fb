// run_plugin.cpp - the steps of a run, each ending it with GIMP's error
// status and a message on failure.
#include "run_plugin.hpp"

#include "dialog.hpp"
#include "layer_pixels.hpp"
#include "loaded_effect.hpp"
#include "output_plan.hpp"
#include "remembered_values.hpp"
#include "render_job.hpp"

#include "penumbrascope/cli/memory_budget.hpp"
#include "penumbrascope/cli/module_path.hpp"
#include "penumbrascope/imageio/image_reader.hpp"

#include <libgimp/gimp.h>

namespace penumbrascope::gimp {
namespace {

// The tool's default pixel limit, GIMP's largest layer side and the
// machine's memory.
SizeLimits sizeLimits() {
    return {imageio::ReadOptions{}.maxPixels, GIMP_MAX_IMAGE_SIZE, cli::machineMemoryBytes()};
}

bool loadEffect(cli::LoadedEffect &loaded, std::string &error) {
    bool translationFailed = false;
    return loaded.load({cli::findDefaultModule(), ""}, error, translationFailed);
}

std::string effectName(const cli::LoadedEffect &loaded) {
    const auto &effects = loaded.shownModule().effects();
    return effects.empty() || effects.front().displayName.empty() ? "Penumbrascope"
                                                                  : effects.front().displayName;
}

std::string rememberedData() {
    const gint size = gimp_get_data_size(kProcedureName);
    if (size <= 0 || size > (1 << 16)) {
        return {};
    }
    std::string text(static_cast<size_t>(size), '\0');
    gimp_get_data(kProcedureName, text.data());
    return text.substr(0, text.find('\0'));
}

void remember(const Effect &effect, const PluginOptions &options) {
    const std::string text = rememberedText(effect, options);
    gimp_set_data(kProcedureName, text.c_str(), static_cast<guint32>(text.size() + 1));
}

GimpPDBStatusType failure(std::string &message, const std::string &text,
                          GimpPDBStatusType status = GIMP_PDB_EXECUTION_ERROR) {
    message = "Penumbrascope: " + text;
    return status;
}

} // namespace

std::vector<ProcedureArg> registeredArgs(std::string &error) {
    cli::LoadedEffect loaded;
    if (!loadEffect(loaded, error)) {
        return {};
    }
    return procedureArgs(loaded.optionControls());
}

GimpPDBStatusType runPlugin(const RunRequest &request, std::string &message) {
    cli::LoadedEffect loaded;
    std::string error;
    if (!loadEffect(loaded, error)) {
        return failure(message, error);
    }
    Effect &effect = loaded.effect();
    PluginOptions options;
    if (request.mode == GIMP_RUN_NONINTERACTIVE) {
        if (!applyArgs(effect, request.args, options, error)) {
            return failure(message, error, GIMP_PDB_CALLING_ERROR);
        }
    } else {
        restoreRemembered(rememberedData(), effect, options);
    }

    LayerBox box;
    const SizeLimits limits = sizeLimits();
    if (!describeLayer(request.drawable, box, error) || !layerWithinLimits(box, limits, error)) {
        return failure(message, error);
    }
    if (const std::string note = precisionNote(request.image); !note.empty()) {
        gimp_message(note.c_str());
    }
    Image layer;
    readLayer(request.drawable, box, layer);
    if (request.mode == GIMP_RUN_INTERACTIVE) {
        if (!runDialog(effect, options, layer, effectName(loaded))) {
            return GIMP_PDB_CANCEL;
        }
    }

    const std::unique_ptr<Effect> toRender = effectToRender(effect, options, error);
    OutputPlan plan;
    if (!toRender || !planOutput(*toRender, box, options, limits, plan, error)) {
        return failure(message, error);
    }
    gimp_progress_init((effectName(loaded) + "...").c_str());
    RenderResult result;
    const Status rendered = renderReporting(*toRender, std::move(layer), 0, result,
                                            [](double fraction) { gimp_progress_update(fraction); });
    if (!rendered) {
        return failure(message, "render failed: " + rendered.message);
    }
    if (!applyRender(request.image, request.drawable, plan, result.image, effectName(loaded), error)) {
        return failure(message, error);
    }
    // The values of the last run, whichever mode gave them, are the next
    // dialog's and "Repeat"'s.
    remember(effect, options);
    if (request.mode != GIMP_RUN_NONINTERACTIVE) {
        gimp_displays_flush();
    }
    return GIMP_PDB_SUCCESS;
}

} // namespace penumbrascope::gimp
