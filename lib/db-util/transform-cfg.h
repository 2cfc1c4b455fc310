// Editing postgresql.conf: ConfigHolder keeps one file in memory and saves it
// atomically with a backup of the previous content; ReplaceOrAppendSetting puts a
// marked setting line in place of the first match of a pattern, or appends it.
// A setting's pattern matches its own name only (hot_standby does not match
// hot_standby_feedback), and a line this tool already wrote is replaced rather
// than appended again, so repeated runs leave one line per setting.
#pragma once

#include <string>
#include <vector>

namespace dbutil {

inline constexpr const char* kMarker = " # added by Kelvo";
inline constexpr const char* kTempExtension = ".2161e9fdde1949e5840e87178ec850dd.conf";

class ConfigHolder {
 public:
  explicit ConfigHolder(const std::wstring& path);
  // Throws CObError with the Windows code when the file cannot be replaced; a
  // failure (a full disk, a kill) leaves the file and its backup as they were.
  void Save();
  std::string& Content() { return m_content; }
  std::wstring TempPath() const;
  std::wstring BackupPath() const { return TempPath() + L".bak"; }

 private:
  std::wstring m_path;
  std::string m_content;
};

bool ReplaceOrAppendSetting(std::string& content, const std::string& pattern, const std::string& line);
// The pattern of an active setting line of that name (up to the end of the line
// or its first "#").
std::string SettingPattern(const std::string& name);
void CommentOutReplicationSettings(std::string& content);
// Sets a setting to a value, in the form the running server version knows
// (a setting it no longer knows is left out); true when a line was replaced.
bool SetSetting(std::string& content, const std::string& name, const std::string& value);

}  // namespace dbutil
