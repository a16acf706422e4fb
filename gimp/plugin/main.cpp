// main.cpp - the GIMP plug-in's entry points: registers
// plug-in-penumbrascope under Filters > Light and Shadow with arguments made
// from the module's controls, and its help pages, and turns GIMP's call into
// a run request.
#include "hand_off.hpp"
#include "run_plugin.hpp"
#include "stage_log.hpp"

#include <libgimp/gimp.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using penumbrascope::gimp::ArgType;
using penumbrascope::gimp::ArgValue;
using penumbrascope::gimp::kHandOffName;
using penumbrascope::gimp::kProcedureName;

constexpr const char *kExtensionName = "extension-penumbrascope";

// Calls this process has run.
unsigned callsServed = 0;

// This process is the resident extension.
bool resident = false;

GimpPDBArgType pdbType(ArgType type) {
    switch (type) {
    case ArgType::Int32:
        return GIMP_PDB_INT32;
    case ArgType::Float:
        return GIMP_PDB_FLOAT;
    case ArgType::Color:
        return GIMP_PDB_COLOR;
    }
    return GIMP_PDB_INT32;
}

ArgValue argValue(const GimpParam &param) {
    switch (param.type) {
    case GIMP_PDB_FLOAT:
        return param.data.d_float;
    case GIMP_PDB_COLOR: {
        guchar r = 0, g = 0, b = 0;
        gimp_rgb_get_uchar(&param.data.d_color, &r, &g, &b);
        return penumbrascope::Color{r, g, b};
    }
    default:
        return param.data.d_int32;
    }
}

// The help pages lie beside the plug-in, in help/LANGUAGE/, each language's
// gimp-help.xml mapping the dialog's help id (the procedure's name) to its
// page, as GIMP's help system looks them up.
void registerHelp() {
    const auto release = [](gchar *text) { g_free(text); };
    using Text = std::unique_ptr<gchar, decltype(release)>;
    const Text dir(g_path_get_dirname(gimp_get_progname()), release);
    const Text folder(g_build_filename(dir.get(), "help", nullptr), release);
    const Text uri(g_filename_to_uri(folder.get(), nullptr, nullptr), release);
    if (uri) {
        gimp_plugin_help_register(kProcedureName, uri.get());
    }
}

// The procedure's parameters, with the strings they point into (GimpParamDef
// takes mutable strings, which must outlive the registration).
struct ProcedureDefs {
    std::vector<std::string> texts;
    std::vector<GimpParamDef> defs;
    std::string blurb;
};

void describeProcedure(ProcedureDefs &out) {
    std::string error;
    const std::vector<penumbrascope::gimp::ProcedureArg> args = penumbrascope::gimp::registeredArgs(error);
    out.texts = {"run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }",
                 "image",    "Input image",
                 "drawable", "Input drawable"};
    for (const auto &arg : args) {
        out.texts.push_back(arg.name);
        out.texts.push_back(arg.description);
    }
    const GimpPDBArgType fixed[] = {GIMP_PDB_INT32, GIMP_PDB_IMAGE, GIMP_PDB_DRAWABLE};
    for (size_t i = 0; i < out.texts.size() / 2; ++i) {
        out.defs.push_back({i < 3 ? fixed[i] : pdbType(args[i - 3].type), out.texts[2 * i].data(),
                            out.texts[2 * i + 1].data()});
    }
    out.blurb = "Cast the layer's shadow away from a point light";
    if (!error.empty()) {
        out.blurb +=
            " (the effect module could not be loaded when GIMP registered the plug-in: " + error + ")";
    }
}

constexpr const char *kHelp =
    "Casts the layer's shadow away from a point light: the silhouette enlarged about the "
    "light, tinted, softened and optionally coloured by the layer's semi-transparent "
    "parts, with the layer over it. Values are given as the dialog shows them.";
constexpr const char *kAuthor = "Penumbrascope developers";
constexpr const char *kDate = "2026";

void query() {
    ProcedureDefs procedure;
    describeProcedure(procedure);
    gimp_install_procedure(kProcedureName, procedure.blurb.c_str(), kHelp, kAuthor, kAuthor, kDate,
                           "_Penumbrascope...", "RGB*", GIMP_PLUGIN, static_cast<gint>(procedure.defs.size()),
                           0, procedure.defs.data(), nullptr);
    gimp_plugin_menu_register(kProcedureName, "<Image>/Filters/Light and Shadow");
    registerHelp();
    gimp_install_procedure(kExtensionName, "Keeps Penumbrascope loaded for calls by name",
                           "Started by GIMP when it starts; serves calls of plug-in-penumbrascope in one "
                           "process, so that GEGL is set up and the effect module loaded once.",
                           kAuthor, kAuthor, kDate, nullptr, nullptr, GIMP_EXTENSION, 0, 0, nullptr, nullptr);
}

void runCall(const gchar *, gint nparams, const GimpParam *param, gint *nreturnVals, GimpParam **returnVals);
void runHandedOver(const gchar *, gint nparams, const GimpParam *param, gint *nreturnVals,
                   GimpParam **returnVals);

// The procedure through which the menu entry's processes hand their runs
// over (see hand_off.hpp).
void installHandOff() {
    static GimpParamDef args[] = {
        {GIMP_PDB_INT32, const_cast<gchar *>("run-mode"), const_cast<gchar *>("The caller's run mode")},
        {GIMP_PDB_IMAGE, const_cast<gchar *>("image"), const_cast<gchar *>("Input image")},
        {GIMP_PDB_DRAWABLE, const_cast<gchar *>("drawable"), const_cast<gchar *>("Input drawable")},
        {GIMP_PDB_STRING, const_cast<gchar *>("values"),
         const_cast<gchar *>("The values, one \"option=value\" line each (not read for RUN-WITH-LAST-VALS)")},
        {GIMP_PDB_STRING, const_cast<gchar *>("progress"),
         const_cast<gchar *>("The caller's procedure that shows the progress")},
    };
    static GimpParamDef results[] = {
        {GIMP_PDB_STRING, const_cast<gchar *>("message"), const_cast<gchar *>("Why the run failed")},
    };
    gimp_install_temp_proc(kHandOffName, "Runs Penumbrascope for the plug-in's menu entry",
                           "Takes the runs of the menu entry, Repeat and Re-show from the plug-in's own "
                           "process, which then needs no GEGL of its own.",
                           kAuthor, kAuthor, kDate, nullptr, "RGB*", GIMP_TEMPORARY, G_N_ELEMENTS(args),
                           G_N_ELEMENTS(results), args, results, runHandedOver);
}

// The extension: plug-in-penumbrascope again, as a temporary procedure of
// this process. GIMP's procedure database answers a name with the procedure
// registered last, so while this process lives every call by name (scripts,
// batch runs) reaches it, and once it ends the plug-in's own procedure
// answers again. The menu entry stays with the plug-in's own procedure, whose
// process hands its run over to this one (see hand_off.hpp). When the module
// cannot be loaded the extension ends at once, leaving the calls to the
// plug-in's own procedure, which reports why; so it does when
// PENUMBRASCOPE_GIMP_RESIDENT is 0 in GIMP's environment. With "menu" there
// it takes the hand-overs alone, so that calls by name start the plug-in's
// own process as the menu entry does (which is how the tests and the
// benchmark reach that path from a script).
void serve() {
    const char *setting = std::getenv("PENUMBRASCOPE_GIMP_RESIDENT");
    const std::string_view mode = setting ? setting : "";
    if (mode == "0" || !penumbrascope::gimp::preloadModule()) {
        gimp_extension_ack();
        return;
    }
    resident = true;
    if (mode != "menu") {
        ProcedureDefs procedure;
        describeProcedure(procedure);
        gimp_install_temp_proc(kProcedureName, procedure.blurb.c_str(), kHelp, kAuthor, kAuthor, kDate,
                               nullptr, "RGB*", GIMP_TEMPORARY, static_cast<gint>(procedure.defs.size()), 0,
                               procedure.defs.data(), nullptr, runCall);
    }
    installHandOff();
    gimp_extension_ack();
    // GIMP goes on with its start-up while GEGL is set up here, so that the
    // first call finds it done.
    gegl_init(nullptr, nullptr);
    // A script's calls come one after another, and each render finds the
    // pixel memory the last one kept (see releaseKeptMemory); once no call
    // has come for a while, that memory goes back to the system rather than
    // sit in an idle GIMP session.
    constexpr guint kIdleMilliseconds = 2000;
    for (unsigned released = callsServed;;) {
        const unsigned before = callsServed;
        // Returns after a message, or the wait; GIMP's quit ends the process.
        gimp_extension_process(before != released ? kIdleMilliseconds : 0);
        penumbrascope::gimp::releaseFinishedRender();
        if (callsServed == before && before != released) {
            penumbrascope::releaseKeptMemory();
            released = before;
        }
    }
}

void run(const gchar *name, gint nparams, const GimpParam *param, gint *nreturnVals, GimpParam **returnVals) {
    if (std::string_view(name) == kExtensionName) {
        static GimpParam values[1];
        values[0].type = GIMP_PDB_STATUS;
        values[0].data.d_status = GIMP_PDB_SUCCESS;
        *returnVals = values;
        *nreturnVals = 1;
        serve();
        return;
    }
    runCall(name, nparams, param, nreturnVals, returnVals);
}

// A run of the plug-in's own process goes to the extension when it serves
// (the dialog stays here); otherwise, and in the extension, it runs here.
GimpPDBStatusType handOverOrRun(penumbrascope::gimp::RunRequest &request, std::string &message) {
    if (!resident && penumbrascope::gimp::handOffAvailable()) {
        GimpPDBStatusType status = GIMP_PDB_SUCCESS;
        bool ready = true; // the values are in hand, or the last run's are meant
        if (request.mode == GIMP_RUN_INTERACTIVE) {
            ready = penumbrascope::gimp::chooseValues(request, status, message);
        } else if (request.mode == GIMP_RUN_NONINTERACTIVE) {
            std::string text;
            ready = penumbrascope::gimp::valuesText(request.args, text, status, message);
            request.values = std::move(text);
        }
        if (ready) {
            return penumbrascope::gimp::handOff(request, message);
        }
        if (status != GIMP_PDB_PASS_THROUGH) {
            return status;
        }
    }
    gegl_init(nullptr, nullptr);
    penumbrascope::gimp::markStage("gegl");
    return penumbrascope::gimp::runPlugin(request, message);
}

void runCall(const gchar *, gint nparams, const GimpParam *param, gint *nreturnVals, GimpParam **returnVals) {
    // GIMP reads these after run returns.
    static GimpParam values[2];
    static std::string message;
    *returnVals = values;
    *nreturnVals = 1;
    values[0].type = GIMP_PDB_STATUS;
    values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
    if (nparams < 3) {
        return;
    }
    penumbrascope::gimp::markStage("run");
    penumbrascope::gimp::RunRequest request;
    request.mode = static_cast<GimpRunMode>(param[0].data.d_int32);
    request.image = param[1].data.d_image;
    request.drawable = param[2].data.d_drawable;
    for (gint i = 3; i < nparams; ++i) {
        request.args.push_back(argValue(param[i]));
    }
    message.clear();
    values[0].data.d_status = handOverOrRun(request, message);
    penumbrascope::gimp::markStage("done");
    ++callsServed;
    if (!message.empty()) {
        values[1].type = GIMP_PDB_STRING;
        values[1].data.d_string = message.data();
        *nreturnVals = 2;
    }
}

// A run handed over by the plug-in's own process, the values in hand.
void runHandedOver(const gchar *, gint nparams, const GimpParam *param, gint *nreturnVals,
                   GimpParam **returnVals) {
    static GimpParam values[2];
    static std::string message;
    message.clear();
    *returnVals = values;
    *nreturnVals = 2;
    values[0].type = GIMP_PDB_STATUS;
    values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
    values[1].type = GIMP_PDB_STRING;
    values[1].data.d_string = message.data();
    if (nparams < 5) {
        return;
    }
    penumbrascope::gimp::markStage("served");
    // Errors go back to the caller, which reports them as its own.
    gimp_plugin_set_pdb_error_handler(GIMP_PDB_ERROR_HANDLER_PLUGIN);
    penumbrascope::gimp::RunRequest request;
    request.mode = static_cast<GimpRunMode>(param[0].data.d_int32);
    request.image = param[1].data.d_image;
    request.drawable = param[2].data.d_drawable;
    if (request.mode != GIMP_RUN_WITH_LAST_VALS) {
        request.values = param[3].data.d_string ? param[3].data.d_string : "";
    }
    request.progressRelay = param[4].data.d_string ? param[4].data.d_string : "";
    values[0].data.d_status = penumbrascope::gimp::runPlugin(request, message);
    values[1].data.d_string = message.data();
    penumbrascope::gimp::markStage("answered");
    ++callsServed;
}

const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, query, run};

} // namespace

int main(int argc, char **argv) {
    penumbrascope::gimp::markStage("main");
    return gimp_main(&PLUG_IN_INFO, argc, argv);
}
