// string_table.h - the module's exported table of keyed display texts.
//
// The host reads the table through ZVRK_Penumbrascope_G_zref; the module
// never reads it itself and only asks the host for entries by number.
#pragma once

#include "export.h"
#include "host_interface.h"

#include <cstdint>

enum StringId : int32_t {
    StrAbout = 0,
    StrShadowColorName = 1,
    StrOpacityName = 2,
    StrLightSourceName = 3,
    StrProjectionDistanceName = 4,
    StrSoftnessName = 5,
    StrRenderName = 6,
    StrRenderChoices = 7,
    StrColorInfluenceName = 8,
    StrShadowOnlyName = 9,
    StrShadowOnlyLabel = 10,
    StrResizeLayerName = 11,
    StrResizeLayerLabel = 12,
    StrAcquireSuiteFailed = 13,
    StrUnused = 14,
    StrColorInfluenceSpare = 15,
    StrReleaseSuiteFailed = 16,
};

inline constexpr int kStringTableEntries = 18; // 17 texts and the sentinel

PS_EXPORT StringTableEntry ZVRK_Penumbrascope_G_ztab[kStringTableEntries];
PS_EXPORT StringTableHeader ZVRK_Penumbrascope_G_zhdr;
PS_EXPORT StringTableHeader *ZVRK_Penumbrascope_G_zref;
