#include "db-util/transform-cfg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/regex.hpp>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bidet/pg-version.h"
#include "commonlib/error.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/replace-file.h"

namespace dbutil {

namespace fs = std::filesystem;

namespace {

std::string Narrow(const std::wstring& path) { return ob_str::ToNarrow(path, CP_UTF8); }

struct ReplicationSetting {
  const char* name;
  const char* line;
};
constexpr ReplicationSetting kReplicationSettings[] = {{"wal_level", "# wal_level = hot_standby"},
                                                       {"checkpoint_segments", "# checkpoint_segments = 3"},
                                                       {"max_wal_senders", "# max_wal_senders = 3"},
                                                       {"wal_keep_segments", "# wal_keep_segments = 16"},
                                                       {"hot_standby", "# hot_standby = on"}};

// A line that begins with the text (a comment may follow it).
bool HasLine(const std::string& content, const std::string& text) {
  std::size_t at = 0;
  while ((at = content.find(text, at)) != std::string::npos) {
    const bool starts = at == 0 || content[at - 1] == '\n';
    if (starts) return true;
    at += text.size();
  }
  return false;
}

}  // namespace

ConfigHolder::ConfigHolder(const std::wstring& path) : m_path(path) {
  const fs::path file(Narrow(path));
  const auto size = fs::file_size(file);  // a missing file throws the file system's error
  std::ifstream in(file, std::ios::binary);
  m_content.resize(static_cast<std::size_t>(size));
  in.read(m_content.data(), static_cast<std::streamsize>(size));
  m_content.resize(static_cast<std::size_t>(in.gcount()));
}

std::wstring ConfigHolder::TempPath() const {
  fs::path file(Narrow(m_path));
  file.replace_extension(kTempExtension);
  return ob_str::ToWide(file.string(), CP_UTF8);
}

void ConfigHolder::Save() {
  const fs::path file(Narrow(m_path));
  const fs::path backup(Narrow(BackupPath()));
  auto fail = [&](int err) {
    ob::ThrowCode(platform::Win32FromErrno(err), OB_WHERE);
  };
  // The new content is made whole beside the file first, so a disk without
  // room for it fails before the backup is touched.
  platform::CFileReplacement replacement;
  if (replacement.Open(file) != ERROR_SUCCESS) fail(errno);
  // The new file keeps the owner and mode of the one it replaces (Open keeps
  // the mode): the database server reads it as its own account.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) fail(errno);
  if (::geteuid() == 0 && ::fchown(replacement.Fd(), st.st_uid, st.st_gid) != 0) fail(errno);
  if (replacement.Write(m_content) != ERROR_SUCCESS) fail(errno);
  // The file's previous content becomes the backup, replaced whole too: a
  // failure keeps the earlier backup as it was.
  std::string previous;
  {
    std::ifstream in(file, std::ios::binary);
    if (!in) fail(errno ? errno : EIO);
    previous.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) fail(EIO);
  }
  if (platform::ReplaceFileWhole(backup, previous, st.st_mode & 07777, false) != ERROR_SUCCESS) fail(errno);
  if (replacement.Commit() != ERROR_SUCCESS) fail(errno);
}

std::string SettingPattern(const std::string& name) { return "^\\s*" + name + "(?![A-Za-z0-9_]).*?($|#)"; }

bool ReplaceOrAppendSetting(std::string& content, const std::string& pattern, const std::string& line) {
  const std::string text = line + kMarker;
  const boost::regex re(pattern, boost::regex::perl);
  boost::smatch match;
  if (boost::regex_search(content, match, re)) {
    const auto at = static_cast<std::size_t>(match.position(static_cast<boost::smatch::size_type>(0)));
    content.replace(at, static_cast<std::size_t>(match.length(static_cast<int>(0))), text);
    // Rewriting a line this tool wrote: its old marker's words go with it.
    const std::string leftover = " added by Kelvo";
    if (content.compare(at + text.size(), leftover.size(), leftover) == 0) content.erase(at + text.size(), leftover.size());
    return true;
  }
  // A line this tool wrote before stays the only one.
  if (HasLine(content, text)) return false;
  content += text + "\r\n";
  return false;
}

void CommentOutReplicationSettings(std::string& content) {
  for (const auto& s : kReplicationSettings) ReplaceOrAppendSetting(content, SettingPattern(s.name), s.line);
}

bool SetSetting(std::string& content, const std::string& name, const std::string& value) {
  const auto adapted = pgver::AdaptSetting(name, value);
  if (!adapted) return ReplaceOrAppendSetting(content, SettingPattern(name), "# " + name + " = " + value);
  const std::string line = adapted->name + " = " + adapted->value;
  // An active line of the old name goes too.
  if (adapted->name != name) ReplaceOrAppendSetting(content, SettingPattern(name), "# " + name + " = " + value);
  return ReplaceOrAppendSetting(content, SettingPattern(adapted->name), line);
}

}  // namespace dbutil
