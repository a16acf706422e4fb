// c_layout_test.cpp - a C host and the C++ module read the same records:
// the header's layouts agree between the two languages.
#include "entry_points.h"

#include <gtest/gtest.h>

#include <cstddef>

extern "C" size_t CLayout(int which);

namespace {

TEST(HostInterfaceTest, CAndCppAgreeOnTheRecords) {
    const size_t cpp[] = {sizeof(HostInput),
                          sizeof(HostOutput),
                          sizeof(ParamRecord),
                          offsetof(HostOutput, message),
                          offsetof(HostOutput, outFlags2),
                          offsetof(HostInput, globalData),
                          sizeof(PixelWorld),
                          sizeof(ParamSlider),
                          sizeof(HostUtilityOps),
                          sizeof(SamplingBlock)};
    for (int i = 0; i < static_cast<int>(std::size(cpp)); ++i)
        EXPECT_EQ(CLayout(i), cpp[i]) << "item " << i;
}

} // namespace
