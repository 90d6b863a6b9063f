// wiclient_testenv.h
//    Test support for the connection tests that run the test client
//    (wiclient_prog) against a window manager, the fake one or velwm: the
//    programs and the report a client gives where none runs.
#pragma once

#include <string>

namespace kv::testing {

inline const std::string CLIENT = std::string(KV_TESTBIN_DIR) + "/wiclient_prog";
inline const std::string FAKEBOOT = std::string(KV_TESTBIN_DIR) + "/fakeboot_prog";
// No window manager: the report says how to start one for this program.
inline const std::string NOT_RUNNING =
    "The window manager is not running on this terminal. Start the program under one of its own"
    " (velwm -- wiclient ARGUMENTS) or start velwm once beforehand.\n";

}  // namespace kv::testing
