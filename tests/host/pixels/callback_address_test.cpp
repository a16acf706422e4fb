// callback_address_test.cpp - the blur routine is the only one on offer.
#include "test_worlds.hpp"

namespace penumbrascope::host::pixels {
namespace {

// Asks for the blur id and expects blurPass back, then tries other ids, including both neighbours
// and the lowest value, and finally a null out-pointer.
TEST(GetCallbackAddress, GivesBlurPassForItsIdAndNothingElse) {
    HostCallback routine = nullptr;
    ASSERT_EQ(getCallbackAddress(nullptr, 0, 1, CALLBACK_BLUR_PASS, &routine), ERR_NONE);
    EXPECT_EQ(reinterpret_cast<BlurPassFn>(routine), &blurPass);
    for (int32_t id : {-1, -3, 0, 2, INT32_MIN}) {
        // A refused id must clear the pointer, so it starts out valid.
        routine = reinterpret_cast<HostCallback>(&blurPass);
        EXPECT_NE(getCallbackAddress(nullptr, 0, 1, id, &routine), ERR_NONE) << id;
        EXPECT_EQ(routine, nullptr);
    }
    EXPECT_NE(getCallbackAddress(nullptr, 0, 1, CALLBACK_BLUR_PASS, nullptr), ERR_NONE);
}

} // namespace
} // namespace penumbrascope::host::pixels
