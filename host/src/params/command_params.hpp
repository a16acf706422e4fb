// command_params.hpp - the array of parameter records handed to one command.
#pragma once

#include "params/param_store.hpp"

#include <string>
#include <vector>

namespace penumbrascope::host {

struct CommandParams {
    std::vector<ParamRecord> records;    // slot 0 the layer, then the store's slots
    std::vector<ParamRecord *> pointers; // at least PARAM_COUNT entries, null past the last slot

    ParamRecord **data() { return pointers.data(); }
};

// Copies the store's current records for a command on `layer`. Each point is
// multiplied by `scale` (the downsample ratio); a point that was never set
// takes its declared default as percent of fullWidth x fullHeight, the
// layer's size at full resolution. Fails (with `error`) when a point lands
// outside the range that a Fixed holds.
bool buildCommandParams(const ParamStore &store, const PixelWorld &layer, int32_t fullWidth,
                        int32_t fullHeight, double scale, CommandParams &out, std::string &error);

// `value` as a Fixed, rounded to nearest; false when it is not finite or
// does not fit.
bool toFixed(double value, Fixed &out);

} // namespace penumbrascope::host
