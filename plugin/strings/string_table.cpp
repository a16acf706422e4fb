// string_table.cpp - the exported string table, its header and its reference.
//
// Each entry is "key=default text"; the key ends in the entry's position as
// four digits. The three symbols are plain writable data (not const), laid
// out as the host expects on a 64-bit platform.
#include "strings/string_table.h"

#define PS_KEY(n) "$$$/Vexel/Penumbrascope/LStr/" n "="

StringTableEntry ZVRK_Penumbrascope_G_ztab[kStringTableEntries] = {
    {PS_KEY("0000") "Penumbrascope, v%ld.%ld#{cr}#{cr}"
                    "Copyright 2026 the Penumbrascope developers.#{cr}#{cr}"
                    "Casts a projected shadow.",
     0, 0, 0},
    {PS_KEY("0001") "Shadow Color", 0, 0, 0},
    {PS_KEY("0002") "Opacity", 0, 0, 0},
    {PS_KEY("0003") "Light Source", 0, 0, 0},
    {PS_KEY("0004") "Projection Distance", 0, 0, 0},
    {PS_KEY("0005") "Softness", 0, 0, 0},
    {PS_KEY("0006") "Render", 0, 0, 0},
    {PS_KEY("0007") "Regular|Glass Edge", 0, 0, 0},
    {PS_KEY("0008") "Color Influence", 0, 0, 0},
    {PS_KEY("0009") " ", 0, 0, 0},
    {PS_KEY("0010") "Shadow Only", 0, 0, 0},
    {PS_KEY("0011") " ", 0, 0, 0},
    {PS_KEY("0012") "Resize Layer", 0, 0, 0},
    {PS_KEY("0013") "Failed to acquire suite.", 0, 0, 0},
    {PS_KEY("0014") "Currently not used", 0, 0, 0},
    {PS_KEY("0015") "Color Influence", 0, 0, 0},
    {PS_KEY("0016") "Failed to release suite.", 0, 0, 0},
    {nullptr, ~UINT64_C(0), ~UINT64_C(0), 0}, // sentinel
};

StringTableHeader ZVRK_Penumbrascope_G_zhdr = {
    "ZVRK_Penumbrascope",
    18, // the name's length, which is also the number of records
    ZVRK_Penumbrascope_G_ztab,
    0,
};

StringTableHeader *ZVRK_Penumbrascope_G_zref = &ZVRK_Penumbrascope_G_zhdr;
