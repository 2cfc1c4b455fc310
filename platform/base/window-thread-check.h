// The test programs' check that no window thread waits on a server, called at
// the entry of each layer that blocks on one (the management daemon's client,
// the RPC client, the Kerberos exchanges, the database connection). On a thread
// that pumps windows (platform::IsWindowThread, platform/base/system.h), with
// OB_CMID_FAIL_ON_WINDOW_THREAD set, it says
// "<what> made on a window thread (thread <id>)" on standard error and aborts
// the process (the value "log": it only says so and the call goes on). The
// variable is read at each such call, so a test may set it for a while; on a
// thread without windows the check is one thread-local read.
#pragma once

namespace platform {

void CheckNotWindowThread(const char* what);

}  // namespace platform
