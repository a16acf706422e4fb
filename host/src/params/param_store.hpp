// param_store.hpp - an effect's parameters as the module declared them.
//
// AddParam checks each record and appends a copy; the copy's texts (popup
// choices, checkbox label) are kept by the store, so nothing points back into
// the module. Slots are numbered from 1, slot 0 being the input layer that
// the host supplies to each command.
#pragma once

#include "host_interface.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace penumbrascope::host {

struct StoredParam {
    ParamRecord record{}; // choices/label pointers are null here; see recordForCommand
    std::string text;     // popup choices or checkbox label
    bool isSet = false;   // a value was set since the declaration

    std::string name() const; // the name field up to its terminator
    // The record as a command sees it, with its text pointer set.
    ParamRecord recordForCommand() const;
};

class ParamStore {
  public:
    static constexpr size_t kMaxParams = 256;

    // Checks `record` and appends it. `index` must be -1 (append) or the next
    // slot. Returns 0, or kErrBadArgument with `error` saying why.
    int32_t add(int32_t index, const ParamRecord *record, std::string &error);
    // RefreshParamControl: takes the record's uiFlags for that slot.
    int32_t refresh(int32_t index, const ParamRecord *record, std::string &error);

    size_t size() const { return params_.size(); }
    const StoredParam &slot(size_t index) const { return params_.at(index - 1); }
    StoredParam &slot(size_t index) { return params_.at(index - 1); }

  private:
    std::vector<StoredParam> params_;
};

// The checks that AddParam makes, on their own: known type, name terminated
// within its field, ranges in order, default and value within range, popup
// choice count matching its text. Fills `text` with the choices or label.
bool validateParam(const ParamRecord &record, std::string &text, std::string &error);

} // namespace penumbrascope::host
