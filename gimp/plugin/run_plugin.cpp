// run_plugin.cpp - the steps of a run, each ending it with GIMP's error
// status and a message on failure.
#include "run_plugin.hpp"

#include "dialog.hpp"
#include "layer_pixels.hpp"
#include "output_plan.hpp"
#include "penumbrascope/frontend/loaded_effect.hpp"
#include "remembered_values.hpp"
#include "render_job.hpp"
#include "stage_log.hpp"

#include "penumbrascope/frontend/memory_budget.hpp"
#include "penumbrascope/frontend/module_path.hpp"
#include "penumbrascope/imageio/image_reader.hpp"
#include "penumbrascope/platform/threads.hpp"

#include <libgimp/gimp.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace penumbrascope::gimp {
namespace {

// The tool's default pixel limit, GIMP's largest layer side, the machine's
// memory and GIMP's maximum new image size for a layer like `drawable`
// (the grown layer gets an alpha channel).
SizeLimits sizeLimits(gint32 drawable) {
    SizeLimits limits{imageio::ReadOptions{}.maxPixels, GIMP_MAX_IMAGE_SIZE, cli::machineMemoryBytes()};
    gchar *preference = gimp_gimprc_query("max-new-image-size");
    guint64 bytes = 0;
    if (preference && gimp_memsize_deserialize(preference, &bytes) && bytes > 0) {
        gchar *text = g_format_size_full(bytes, G_FORMAT_SIZE_IEC_UNITS);
        limits.maxNewLayerBytes = bytes;
        // GLib puts a no-break space between the number and the unit.
        constexpr std::string_view noBreakSpace = "\u00a0";
        for (std::string_view rest = text ? text : preference; !rest.empty();) {
            const size_t at = rest.find(noBreakSpace);
            limits.maxNewLayerText.append(rest.substr(0, at));
            if (at == std::string_view::npos)
                break;
            limits.maxNewLayerText += ' ';
            rest.remove_prefix(at + noBreakSpace.size());
        }
        g_free(text);
    }
    g_free(preference);
    const gint channels = gimp_drawable_has_alpha(drawable) ? 4 : 3;
    const gint bpp = gimp_drawable_bpp(drawable);
    if (bpp >= channels)
        limits.layerPixelBytes = static_cast<uint32_t>(bpp / channels * 4);
    return limits;
}

// The module, loaded once per process and never changed: each call renders
// with a copy of its effect, so that no call sees another's values. A
// plug-in process makes one call, the extension serves many.
const cli::LoadedEffect *sharedEffect(std::string &error) {
    static std::unique_ptr<cli::LoadedEffect> loaded;
    if (!loaded) {
        auto fresh = std::make_unique<cli::LoadedEffect>();
        bool translationFailed = false;
        if (!fresh->load({cli::findDefaultModule(), ""}, error, translationFailed)) {
            return nullptr;
        }
        loaded = std::move(fresh);
    }
    return loaded.get();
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

// The handed-over values, the script's, or the last run's for the dialog
// and "Repeat".
GimpPDBStatusType takeValues(const RunRequest &request, Effect &effect, PluginOptions &options,
                             std::string &message) {
    if (request.values) {
        restoreRemembered(*request.values, effect, options);
        return GIMP_PDB_SUCCESS;
    }
    if (request.mode != GIMP_RUN_NONINTERACTIVE) {
        restoreRemembered(rememberedData(), effect, options);
        return GIMP_PDB_SUCCESS;
    }
    std::string error;
    return applyArgs(effect, request.args, options, error) ? GIMP_PDB_SUCCESS
                                                           : failure(message, error, GIMP_PDB_CALLING_ERROR);
}

// The effect that renders and where its output goes.
struct Prepared {
    std::unique_ptr<Effect> effect;
    OutputPlan plan;
};

bool prepare(const Effect &effect, gint32 drawable, const LayerBox &box, const PluginOptions &options,
             Prepared &prepared, std::string &error) {
    prepared.effect = effectToRender(effect, options, error);
    return prepared.effect &&
           planOutput(*prepared.effect, box, options, sizeLimits(drawable), prepared.plan, error) &&
           canPlace(drawable, prepared.plan, error);
}

// GIMP hands its "number of threads to use" preference to GEGL's settings.
int gimpThreads() {
    gint threads = 0;
    g_object_get(gegl_config(), "threads", &threads, nullptr);
    return threads > 0 ? threads : 0;
}

// The last run's result, once it is in the image.
Image &finishedRender() {
    static Image image;
    return image;
}

// The run's progress, shown by this process or relayed to the process that
// handed the run over. GIMP's Cancel ends the process that shows the
// progress; a relay that no longer answers means the run was cancelled.
class Progress {
  public:
    Progress(const std::string &relay, std::string text) : relay_(relay), text_(std::move(text)) {
        if (relay_.empty()) {
            gimp_progress_init(text_.c_str());
        }
    }

    void update(double fraction) {
        if (relay_.empty()) {
            gimp_progress_update(fraction);
            return;
        }
        if (cancelled_) {
            return;
        }
        // Asked first, so that a relay gone with its process is no error
        // of GIMP's to show.
        if (!gimp_procedural_db_proc_exists(relay_.c_str())) {
            cancelled_ = true;
            return;
        }
        gint count = 0;
        GimpParam *values = gimp_run_procedure(relay_.c_str(), &count, GIMP_PDB_FLOAT, fraction,
                                               GIMP_PDB_STRING, text_.c_str(), GIMP_PDB_END);
        cancelled_ = count < 1 || values[0].data.d_status != GIMP_PDB_SUCCESS;
        gimp_destroy_params(values, count);
    }

    // Asks the relay once more; true when the run was cancelled.
    bool cancelled() {
        if (!relay_.empty() && !cancelled_) {
            update(1.0);
        }
        return cancelled_;
    }

  private:
    const std::string &relay_;
    std::string text_;
    bool cancelled_ = false;
};

GimpPDBStatusType renderInto(const RunRequest &request, const Prepared &prepared, Image &&layer,
                             const std::string &name, std::string &message) {
    if (!prepared.plan.cutWarning.empty()) {
        gimp_message(("Penumbrascope: " + prepared.plan.cutWarning).c_str());
    }
    Progress progress(request.progressRelay, name + "...");
    RenderResult result;
    const Status rendered = renderReporting(*prepared.effect, std::move(layer), gimpThreads(), result,
                                            [&progress](double fraction) { progress.update(fraction); });
    if (!rendered) {
        return failure(message, "render failed: " + rendered.message);
    }
    markStage("render");
    if (progress.cancelled()) {
        finishedRender() = std::move(result.image);
        return GIMP_PDB_CANCEL;
    }
    std::string error;
    if (!applyRender(request.image, request.drawable, prepared.plan, result.image, name, error)) {
        return failure(message, error);
    }
    markStage("placed");
    // Freeing a large image takes the system a while; kept until
    // releaseFinishedRender, that is not part of the call.
    finishedRender() = std::move(result.image);
    return GIMP_PDB_SUCCESS;
}

} // namespace

void releaseFinishedRender() {
    finishedRender() = Image{};
}

std::vector<ProcedureArg> registeredArgs(std::string &error) {
    const cli::LoadedEffect *loaded = sharedEffect(error);
    return loaded ? procedureArgs(loaded->optionControls()) : std::vector<ProcedureArg>{};
}

bool valuesText(const std::vector<ArgValue> &args, std::string &text, GimpPDBStatusType &status,
                std::string &message) {
    std::string error;
    const cli::LoadedEffect *loaded = sharedEffect(error);
    if (!loaded) {
        status = failure(message, error);
        return false;
    }
    const std::unique_ptr<Effect> effect = loaded->effect().clone();
    PluginOptions options;
    if (!applyArgs(*effect, args, options, error)) {
        status = failure(message, error, GIMP_PDB_CALLING_ERROR);
        return false;
    }
    text = rememberedText(*effect, options);
    return true;
}

bool chooseValues(RunRequest &request, GimpPDBStatusType &status, std::string &message) {
    std::string error;
    const cli::LoadedEffect *loaded = sharedEffect(error);
    if (!loaded) {
        status = failure(message, error);
        return false;
    }
    const std::unique_ptr<Effect> effect = loaded->effect().clone();
    markStage("module");
    PluginOptions options;
    restoreRemembered(rememberedData(), *effect, options);
    LayerBox box;
    if (!describeLayer(request.drawable, box, error) ||
        !layerWithinLimits(box, sizeLimits(request.drawable), error)) {
        status = failure(message, error);
        return false;
    }
    markStage("values");
    Image layer;
    if (!readLayerWithoutGegl(request.drawable, box, layer)) {
        status = GIMP_PDB_PASS_THROUGH;
        return false;
    }
    markStage("read");
    if (const std::string note = precisionNote(request.image); !note.empty()) {
        gimp_message(note.c_str());
    }
    // Here babl serves the dialog's widgets alone. Reading GIMP's whole
    // conversion cache when libgimpui sets babl up takes about 0.2 s, against
    // 0.02 s for the set-up without it, so this process leaves the cache
    // unread (and unwritten); the few conversions its widgets make are found
    // as they are needed.
    ::setenv("BABL_INHIBIT_CACHE", "1", 1);
    if (!runDialog(*effect, options, layer, effectName(*loaded), gimpThreads())) {
        status = GIMP_PDB_CANCEL;
        return false;
    }
    markStage("dialog");
    request.values = rememberedText(*effect, options);
    return true;
}

bool preloadModule() {
    std::string error;
    return sharedEffect(error) != nullptr;
}

GimpPDBStatusType runPlugin(const RunRequest &request, std::string &message) {
    std::string error;
    const cli::LoadedEffect *loaded = sharedEffect(error);
    if (!loaded) {
        return failure(message, error);
    }
    const std::unique_ptr<Effect> ownEffect = loaded->effect().clone();
    Effect &effect = *ownEffect;
    markStage("module");
    // GIMP's thread preference bounds the one pool every render and
    // conversion of this call shares.
    const platform::ThreadLimit threadLimit(gimpThreads());
    PluginOptions options;
    if (const GimpPDBStatusType st = takeValues(request, effect, options, message); st != GIMP_PDB_SUCCESS) {
        return st;
    }
    LayerBox box;
    if (!describeLayer(request.drawable, box, error) ||
        !layerWithinLimits(box, sizeLimits(request.drawable), error)) {
        return failure(message, error);
    }
    const bool interactive = request.mode == GIMP_RUN_INTERACTIVE && !request.values;
    Prepared prepared;
    // Without a dialog the values are known: an output too large is refused
    // before the layer is read.
    if (!interactive && !prepare(effect, request.drawable, box, options, prepared, error)) {
        return failure(message, error);
    }
    // The dialog's process, which handed the run over, has said it.
    const bool noted = request.values && request.mode == GIMP_RUN_INTERACTIVE;
    if (const std::string note = precisionNote(request.image); !note.empty() && !noted) {
        gimp_message(note.c_str());
    }
    markStage("values");
    Image layer;
    readLayer(request.drawable, box, layer);
    markStage("read");
    if (interactive) {
        if (!runDialog(effect, options, layer, effectName(*loaded), gimpThreads())) {
            return GIMP_PDB_CANCEL;
        }
        markStage("dialog");
        if (!prepare(effect, request.drawable, box, options, prepared, error)) {
            return failure(message, error);
        }
    }
    if (const GimpPDBStatusType st =
            renderInto(request, prepared, std::move(layer), effectName(*loaded), message);
        st != GIMP_PDB_SUCCESS) {
        return st;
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
