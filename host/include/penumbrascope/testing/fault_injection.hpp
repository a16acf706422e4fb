// penumbrascope/testing/fault_injection.hpp - test-only: make one host
// operation fail.
//
// While a FaultInjection lives, commands that start afterwards get operation
// tables in which the nth call (counted from 1, over all threads) of the
// chosen operation fails with the chosen code without doing anything; every
// other call goes through. LookupString and NewHandle fail by giving null,
// AcquireSuite by leaving the suite place null; a failed DisposeWorld frees
// nothing. Only one may live at a time.
//
//   penumbrascope::testhooks::FaultInjection fault(HostOperation::NewWorld, 1, 4);
//   Status st = effect->render(image, {}, result); // the first NewWorld fails
#pragma once

#include <cstdint>

namespace penumbrascope::testhooks {

enum class HostOperation {
    AddParam,
    OpenStringTable,
    LookupString,
    CloseStringTable,
    FormatText,
    CopyText,
    NewHandle,
    FillWorld,
    CopyWorld,
    NewWorld,
    DisposeWorld,
    IteratePixels,
    SampleSubpixel,
    TransferRect,
    GetCallbackAddress,
    BlurPass,
    AcquireSuite,
    ReleaseSuite,
    RefreshParamControl,
};

class FaultInjection {
  public:
    FaultInjection(HostOperation operation, int64_t nth, int32_t code);
    ~FaultInjection();
    FaultInjection(const FaultInjection &) = delete;
    FaultInjection &operator=(const FaultInjection &) = delete;

    int64_t calls() const; // calls of the operation seen so far
    bool fired() const;    // the nth call has come and failed
};

} // namespace penumbrascope::testhooks
