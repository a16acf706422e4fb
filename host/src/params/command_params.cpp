// command_params.cpp - builds a command's parameter array from the store.
#include "params/command_params.hpp"

#include <cmath>

namespace penumbrascope::host {

bool toFixed(double value, Fixed &out) {
    double scaled = std::nearbyint(value * 65536.0);
    if (!std::isfinite(scaled) || scaled < -2147483648.0 || scaled > 2147483647.0)
        return false;
    out = static_cast<Fixed>(scaled);
    return true;
}

bool buildCommandParams(const ParamStore &store, const PixelWorld &layer, int32_t fullWidth,
                        int32_t fullHeight, double scale, CommandParams &out, std::string &error) {
    out.records.assign(store.size() + 1, ParamRecord{});
    out.records[0].type = PARAM_LAYER;
    out.records[0].u.layer = layer;
    for (size_t slot = 1; slot <= store.size(); ++slot) {
        const StoredParam &p = store.slot(slot);
        ParamRecord r = p.recordForCommand();
        if (r.type == PARAM_POINT) {
            double x = r.u.point.x / 65536.0;
            double y = r.u.point.y / 65536.0;
            if (!p.isSet) {
                x = r.u.point.defaultX / 65536.0 * 0.01 * fullWidth;
                y = r.u.point.defaultY / 65536.0 * 0.01 * fullHeight;
            }
            if (!toFixed(x * scale, r.u.point.x) || !toFixed(y * scale, r.u.point.y)) {
                error = p.name();
                error.insert(0, 1, '"');
                error += "\" lies outside the range of positions the module can take";
                return false;
            }
        }
        out.records[slot] = r;
    }
    out.pointers.assign(std::max<size_t>(out.records.size(), PARAM_COUNT), nullptr);
    for (size_t i = 0; i < out.records.size(); ++i)
        out.pointers[i] = &out.records[i];
    return true;
}

} // namespace penumbrascope::host
