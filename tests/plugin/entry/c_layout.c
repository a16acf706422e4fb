/* c_layout.c - the host-interface records as a C compiler lays them out,
 * for comparison with the C++ view of the same header. */
#include "entry_points.h"

size_t CLayout(int which) {
    switch (which) {
    case 0:
        return sizeof(HostInput);
    case 1:
        return sizeof(HostOutput);
    case 2:
        return sizeof(ParamRecord);
    case 3:
        return offsetof(HostOutput, message);
    case 4:
        return offsetof(HostOutput, outFlags2);
    case 5:
        return offsetof(HostInput, globalData);
    case 6:
        return sizeof(PixelWorld);
    case 7:
        return sizeof(ParamSlider);
    case 8:
        return sizeof(HostUtilityOps);
    case 9:
        return sizeof(SamplingBlock);
    default:
        return 0;
    }
}
