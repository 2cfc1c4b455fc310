// Role switches of the server's cluster hosts: runs the server's database utility
// on a host through remote execution (cmid/local/wmi.h) and brings its log back.
// The bodies of cmidFailover (failover true) and cmidSwitchRoles (false, with the
// first record). Runs on the caller's thread; failures throw CObError.
#pragma once

#include <ctime>
#include <filesystem>
#include <memory>

#include "cmid/local/remote-session.h"
#include "rarod/records.h"

namespace cmid_local {

// local_folder: the folder of the client library; the log comes back into its
// "Logs" folder. now: the time named in the log file (local time). transport:
// how the host is reached.
void CallDbUtil(const rarod::creds_t& creds, bool failover, const std::filesystem::path& local_folder,
                std::time_t now = std::time(nullptr),
                std::shared_ptr<IRemoteTransport> transport = DefaultTransport());

}  // namespace cmid_local
