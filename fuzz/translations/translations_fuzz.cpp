// translations_fuzz.cpp - fuzz target: a translation file over the module's
// own string table.
//
// The bytes are parsed as a translation file; when that succeeds, the
// module's exported table is read with it, as global setup does. The texts
// that become parameter names must still fit a name field, and the about
// text formatted as the module formats it must stay within a message.
#include "host_interface.h"
#include "strings/string_table.hpp"
#include "strings/translations.hpp"
#include "text/format_text.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" StringTableHeader ZVRK_Penumbrascope_G_zhdr;

using namespace penumbrascope::host;

namespace {

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "translations_fuzz: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Translations translations;
    std::string error;
    if (!translations.parse(std::string_view(reinterpret_cast<const char *>(data), size), "fuzz.txt",
                            error)) {
        require(!error.empty(), "a refused file without a message");
        return 0;
    }
    strings::TableContents contents;
    if (!strings::readStringTable(&ZVRK_Penumbrascope_G_zhdr, &translations, contents, error)) {
        require(!error.empty(), "a refused table without a message");
        return 0;
    }
    require(contents.texts.size() == 17, "the table does not have its 17 texts");
    for (int name : {1, 2, 3, 4, 5, 6, 8, 9, 11})
        require(contents.texts[size_t(name)].size() < PARAM_NAME_SIZE, "a parameter name that does not fit");
    for (const std::string &text : contents.texts)
        require(isValidUtf8(text), "a display text that is not UTF-8");

    // The about command: FormatText into a message of exactly its size.
    auto message = std::make_unique<char[]>(HOST_MESSAGE_SIZE);
    int32_t code = text::formatText(message.get(), contents.texts[0].c_str(), int64_t{1}, int64_t{1});
    require(code == 0, "formatting the about text failed");
    require(std::memchr(message.get(), '\0', HOST_MESSAGE_SIZE) != nullptr,
            "the about text is not terminated");
    return 0;
}
