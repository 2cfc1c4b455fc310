// What differs between the database server version the role-switching code was
// written for (9.4) and the one it runs against (15): catalogue column names,
// write-ahead-log function names, the standby set-up and the settings of
// postgresql.conf. One place, so that the code above it names the 15 forms only
// through here.
#pragma once

#include <optional>
#include <string>

namespace pgver {

// The process id column of pg_catalog.pg_stat_activity ("procpid" before 9.2).
inline constexpr const char* kActivityPid = "pid";
// The replay position column of pg_stat_replication.
inline constexpr const char* kReplayPosition = "replay_lsn";
// The current write-ahead-log position and the difference of two positions.
inline constexpr const char* kCurrentWalPosition = "pg_current_wal_lsn";
inline constexpr const char* kWalPositionDiff = "pg_wal_lsn_diff";
// A standby is a data folder holding this file (recovery.conf stops the server).
inline constexpr const char* kStandbySignal = "standby.signal";
// The file of settings written by the server's own tools, where the standby's
// connection to its primary goes.
inline constexpr const char* kAutoConf = "postgresql.auto.conf";

// The 15 form of a 9.4 setting line's name and value: nothing for a setting the
// server no longer knows (an unknown name stops it at start), the renamed
// setting with its value converted otherwise. wal_keep_segments N becomes
// wal_keep_size N x 16 MB.
struct Setting {
  std::string name;
  std::string value;
};
std::optional<Setting> AdaptSetting(const std::string& name, const std::string& value);

}  // namespace pgver
