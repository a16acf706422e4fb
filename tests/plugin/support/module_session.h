// module_session.h - drives the module's global lifetime through FilterMain
// for tests that need a set-up module.
//
//   RecordingHost host;
//   ASSERT_EQ(SetUpModule(host), 0);   // global setup; the log is then cleared
//   ... FilterMain(CMD_PARAMS_SETUP, &host.in, &host.out, nullptr, nullptr);
#pragma once

#include "entry_points.h"
#include "recording_host.h"

// Sends global setup and clears the host's log afterwards.
inline int32_t SetUpModule(RecordingHost &host) {
    int32_t code = FilterMain(CMD_GLOBAL_SETUP, &host.in, &host.out, nullptr, nullptr);
    host.clearCalls();
    return code;
}

// Sends global teardown when the module is set up.
inline void TearDownModule(RecordingHost &host) {
    if (host.in.globalData)
        FilterMain(CMD_GLOBAL_TEARDOWN, &host.in, &host.out, nullptr, nullptr);
}
