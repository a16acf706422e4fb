// string_table.hpp - OpenStringTable, LookupString and CloseStringTable.
//
// Opening reads the module's table once, checks it, and keeps a host-owned
// copy of every display text (the text after "=", or its translation); the
// reference put in the holder names that copy. Lookups and the close accept
// only references that are open, so a stale or foreign pointer is refused.
#pragma once

#include "host_interface.h"
#include "strings/translations.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace penumbrascope::host::strings {

inline constexpr uint64_t kMaxEntries = 4096;      // records, sentinel included
inline constexpr size_t kMaxEntryBytes = 4096;     // one entry's "key=text"
inline constexpr size_t kMaxTableNameBytes = 4096; // the table's name
inline constexpr size_t kNameFieldText = PARAM_NAME_SIZE - 1;

struct TableContents {
    std::string name;
    std::vector<std::string> keys;
    std::vector<std::string> texts; // display texts by entry number
};

// Reads and checks the table behind `header`. It reads no record past the
// sentinel or the extent and no text past its bound. A translation must keep
// its default's conversions, and one whose default fits a parameter name
// must fit it too.
bool readStringTable(const StringTableHeader *header, const Translations *translations, TableContents &out,
                     std::string &error);

int32_t openStringTable(void **holder, int32_t code);
const char *lookupString(void *ref, int32_t index, int32_t zero1, int32_t zero2);
int32_t closeStringTable(void **holder);

size_t openTables(const void *module);
// Copies of the contents of the tables `module` has open.
std::vector<TableContents> tablesOf(const void *module);
void closeTablesOf(const void *module); // at unload

} // namespace penumbrascope::host::strings
