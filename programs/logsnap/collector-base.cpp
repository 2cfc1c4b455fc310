/*
 * Writes text files with Windows line ends and finds the product's install folder. CTextFile
 * collects converted text in memory and hands it to the descriptor once 64 KB are pending, on
 * Flush, or on destruction. GetInstallDir builds on ReadInstallDir, and each way the lookup can
 * fail has its own exception type.
 */
#include "logsnap/collector-base.h"

#include <unistd.h>

#include "commonlib/registry.h"
#include "logsnap/output-files.h"

namespace fs = std::filesystem;

namespace logsnap {

namespace {
constexpr std::size_t kTextFileBuffer = 64 * 1024;
}

CTextFile::CTextFile(const fs::path& path) : m_fd(CreateOutputFile(path)) {}

// A write error here can no longer be seen; callers who need to know call Flush and then Good.
CTextFile::~CTextFile() {
  if (m_fd < 0) return;
  Flush();
  ::close(m_fd);
}

CTextFile& CTextFile::operator<<(const std::string& text) {
  if (m_fd < 0) {
    m_good = false;
    return *this;
  }
  m_pending.reserve(m_pending.size() + text.size() + 8);
  // A CR already in the text is kept, so "\r\n" comes out as CR CR LF.
  for (char c : text) {
    if (c == '\n') m_pending.push_back('\r');
    m_pending.push_back(c);
  }
  if (m_pending.size() >= kTextFileBuffer) Flush();
  return *this;
}

void CTextFile::Flush() {
  if (m_fd < 0 || m_pending.empty()) return;
  if (!WriteFully(m_fd, m_pending.data(), m_pending.size())) m_good = false;
  m_pending.clear();
}

std::string CTextFile::Narrow(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) out.push_back(static_cast<unsigned>(c) <= 0xFF ? static_cast<char>(c) : '?');
  return out;
}

fs::path ReadInstallDir() {
  static const REGSAM views[] = {KEY_READ | KEY_WOW64_32KEY, KEY_READ | KEY_WOW64_64KEY};
  bool found = false;
  std::wstring value;
  for (const REGSAM access : views) {
    try {
      CRegistryKey key(kProductKey, HKEY_LOCAL_MACHINE, access, false);
      key.GetValue(std::wstring(L"InstallDir"), value);
      // Opening the key ends the search: an empty value in the 32-bit view does not lead to the
      // 64-bit one.
      found = true;
      break;
    } catch (const CObError& e) {
      CLogMessage(CLogMessage::Debug,
                  boost::format("Registry key error: %s is not found.\nResult code: 0x%08X.\nLocation: %s.") %
                      kProductKey % static_cast<std::uint32_t>(e.Code()) % e.Where());
    }
  }
  if (!found) throw kelvo_registry_key_not_found();
  if (value.empty()) {
    CLogMessage(CLogMessage::Debug,
                boost::format("Registry key error: %s%s value is empty.") % kProductKey % "InstallDir");
    throw install_folder_key_is_empty();
  }
  return ToPath(value);
}

fs::path GetInstallDir() {
  const fs::path folder = ReadInstallDir();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw install_folder_does_not_exist();
  // is_empty returns false on error, so ec is tested too and an unreadable folder is treated as
  // empty.
  if (fs::is_empty(folder, ec) || ec) throw install_folder_is_empty();
  return folder;
}

}  // namespace logsnap
