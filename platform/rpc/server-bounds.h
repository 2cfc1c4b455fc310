// The bounds a local RPC server keeps against slow clients, settable for tests.
#pragma once

#include <chrono>

namespace platform::rpc {

// The longest one message may take to come whole once begun, and a new
// connection's first request from its connect (ten seconds unless set). The
// wait for a next request to begin is the idle time-out (SetServerIdleTimeout).
void SetServerMessageTimeout(std::chrono::milliseconds timeout);

}  // namespace platform::rpc
