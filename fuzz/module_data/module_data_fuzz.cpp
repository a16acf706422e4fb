// module_data_fuzz.cpp - fuzz target: a string table and parameter records
// as a module could hand them to the host.
//
// The first byte chooses. A string table is built from the input (its name,
// whose length is the extent, and one record per name byte: a keyed text, a
// null text or a sentinel) and read as global setup reads it. A parameter
// record takes the input's bytes as they are, its text pointer aimed at a
// terminated text from the input, and goes to AddParam's checks and store.
// Whatever is accepted must be what a command can use.
#include "host_interface.h"
#include "params/param_store.hpp"
#include "strings/string_table.hpp"
#include "support/byte_reader.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace penumbrascope::host;
using penumbrascope::fuzzing::ByteReader;

namespace {

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "module_data_fuzz: %s\n", what);
        std::abort();
    }
}

// Up to `limit` bytes, ended by a NUL in the input or by its end.
std::string takeText(ByteReader &in, size_t limit) {
    std::string text;
    while (in.remaining() > 0 && text.size() < limit) {
        char c = static_cast<char>(in.byte());
        if (c == '\0')
            break;
        text += c;
    }
    return text;
}

void stringTable(ByteReader &in) {
    std::string name = takeText(in, 80);
    std::vector<std::string> texts;
    std::vector<StringTableEntry> entries(std::max<size_t>(name.size(), 1));
    texts.reserve(entries.size());
    for (StringTableEntry &e : entries) {
        uint8_t kind = in.byte();
        texts.push_back(takeText(in, 300));
        if (kind % 8 == 0) {
            e = {nullptr, ~uint64_t{0}, ~uint64_t{0}, 0}; // sentinel
        } else if (kind % 8 == 1) {
            e = {nullptr, kind, 0, 0}; // a missing text
        } else {
            e.text = texts.back().c_str();
            e.reserved1 = kind % 8 == 2 ? in.take<uint64_t>() : 0;
        }
    }
    StringTableHeader header{name.c_str(), name.size(), entries.data(), in.take<uint64_t>()};
    if (in.byte() & 1)
        header.extent = in.take<uint64_t>() % (entries.size() + 1); // lies below the real count, never above

    strings::TableContents contents;
    std::string error;
    if (!strings::readStringTable(&header, nullptr, contents, error)) {
        require(!error.empty(), "a refused table without a message");
        return;
    }
    require(contents.name == name, "the table's name changed");
    require(contents.keys.size() == contents.texts.size(), "keys and texts do not pair");
    require(contents.texts.size() <= header.extent, "more texts than the extent");
    for (size_t i = 0; i < contents.texts.size(); ++i) {
        require(contents.keys[i].starts_with("$$$/"), "an accepted key without its prefix");
        require(contents.keys[i].size() + 1 + contents.texts[i].size() == std::strlen(entries[i].text),
                "an accepted text is not the rest of its entry");
    }
}

void paramRecords(ByteReader &in) {
    ParamStore store;
    while (in.remaining() > 0 && store.size() < 16) {
        ParamRecord record{};
        for (size_t i = 0; i < sizeof record; ++i)
            reinterpret_cast<uint8_t *>(&record)[i] = in.byte();
        uint8_t textKind = in.byte();
        std::string text = takeText(in, 400);
        const char *pointer = textKind % 4 == 0 ? nullptr : text.c_str();
        if (record.type == PARAM_POPUP)
            record.u.popup.choices = pointer;
        else if (record.type == PARAM_CHECKBOX)
            record.u.checkbox.label = pointer;

        std::string checked, error;
        bool valid = validateParam(record, checked, error);
        require(valid || !error.empty(), "a refused record without a message");
        size_t before = store.size();
        int32_t code = store.add(-1, &record, error);
        require((code == 0) == (store.size() == before + 1), "AddParam's code and the store disagree");
        if (code != 0)
            continue;
        require(valid, "the store accepted a record that the checks refuse");
        const StoredParam &stored = store.slot(store.size());
        ParamRecord command = stored.recordForCommand();
        require(std::memchr(command.name, '\0', sizeof command.name) != nullptr,
                "a stored name is not terminated");
        if (command.type == PARAM_POPUP) {
            require(command.u.popup.choices != nullptr && stored.text == command.u.popup.choices,
                    "a stored popup lost its choices");
            require(command.u.popup.value >= 1 && command.u.popup.value <= command.u.popup.choiceCount,
                    "a stored popup value outside its choices");
        }
        if (command.type == PARAM_FIXED_SLIDER)
            require(command.u.slider.value >= command.u.slider.validMin &&
                        command.u.slider.value <= command.u.slider.validMax,
                    "a stored slider value outside its range");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ByteReader in(data, size);
    if (in.byte() & 1)
        paramRecords(in);
    else
        stringTable(in);
    return 0;
}
