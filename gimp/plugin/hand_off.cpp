// hand_off.cpp - the call to the extension and the progress relay it
// reports through.
#include "hand_off.hpp"

#include "stage_log.hpp"

namespace penumbrascope::gimp {
namespace {

constexpr const char *kAuthor = "Penumbrascope developers";

// The relay: the extension's fraction and text, shown as this process's
// progress (the progress GIMP's Cancel belongs to).
void relayProgress(const gchar *, gint nparams, const GimpParam *param, gint *nreturnVals,
                   GimpParam **returnVals) {
    static GimpParam values[1];
    values[0].type = GIMP_PDB_STATUS;
    values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
    *returnVals = values;
    *nreturnVals = 1;
    if (nparams < 2 || param[0].type != GIMP_PDB_FLOAT || param[1].type != GIMP_PDB_STRING) {
        return;
    }
    // Started again each time: GIMP may end a progress shown from a
    // temporary procedure once the procedure returns.
    gimp_progress_init(param[1].data.d_string ? param[1].data.d_string : "");
    gimp_progress_update(param[0].data.d_float);
    values[0].data.d_status = GIMP_PDB_SUCCESS;
}

// A temporary procedure of this process for the time it lives. It is not
// uninstalled: GIMP drops it when the process ends, and uninstalling it is a
// message without an answer that GIMP may not have read when the run's
// return and the process's end reach it together, in which case GIMP takes
// the end alone and reports that the run returned nothing.
class Relay {
  public:
    Relay() : name_(gimp_procedural_db_temp_name()) {
        static GimpParamDef args[] = {
            {GIMP_PDB_FLOAT, const_cast<gchar *>("fraction"), const_cast<gchar *>("Done so far, 0 to 1")},
            {GIMP_PDB_STRING, const_cast<gchar *>("text"), const_cast<gchar *>("What is being done")},
        };
        if (name_) {
            gimp_install_temp_proc(name_, "Shows a Penumbrascope run's progress", "", kAuthor, kAuthor,
                                   "2027", nullptr, "", GIMP_TEMPORARY, 2, 0, args, nullptr, relayProgress);
        }
    }
    ~Relay() { g_free(name_); }
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;

    const char *name() const { return name_ ? name_ : ""; }

  private:
    gchar *name_;
};

} // namespace

bool handOffAvailable() {
    return gimp_procedural_db_proc_exists(kHandOffName);
}

GimpPDBStatusType handOff(const RunRequest &request, std::string &message) {
    // The extension's error comes back as this run's own, which GIMP shows
    // once; as a failed call of GIMP's it would be shown a second time.
    gimp_plugin_set_pdb_error_handler(GIMP_PDB_ERROR_HANDLER_PLUGIN);
    const Relay relay;
    const std::string values = request.values.value_or("");
    markStage("handoff");
    gint count = 0;
    GimpParam *result = gimp_run_procedure(
        kHandOffName, &count, GIMP_PDB_INT32, request.mode, GIMP_PDB_IMAGE, request.image, GIMP_PDB_DRAWABLE,
        request.drawable, GIMP_PDB_STRING, values.c_str(), GIMP_PDB_STRING, relay.name(), GIMP_PDB_END);
    markStage("returned");
    GimpPDBStatusType status = GIMP_PDB_EXECUTION_ERROR;
    if (count >= 1 && result[0].type == GIMP_PDB_STATUS) {
        status = result[0].data.d_status;
    }
    if (status != GIMP_PDB_SUCCESS && status != GIMP_PDB_CANCEL) {
        if (count >= 2 && result[1].type == GIMP_PDB_STRING && result[1].data.d_string &&
            *result[1].data.d_string) {
            message = result[1].data.d_string;
        } else if (const gchar *error = gimp_get_pdb_error(); error && *error) {
            message = std::string("Penumbrascope: ") + error;
        } else {
            message = "Penumbrascope: the resident process did not finish the run";
        }
    }
    gimp_destroy_params(result, count);
    return status;
}

} // namespace penumbrascope::gimp
