/*
 * Writes two fixed HKEY_LOCAL_MACHINE trees as text, one output file per tree. Initialize must run
 * first, since it fetches the configuration and folder the rest uses. CollectInformation makes the
 * folder and calls DumpKey twice; DumpKey opens a file and starts CollectSubkeys in one registry
 * view, then in the other if that fails. CollectSubkeys prints a key's header and sorted values,
 * then calls itself for each subkey. A folder that cannot be made is reported and thrown to the
 * caller.
 */
#include "logsnap/registry-collector.h"

#include <algorithm>
#include <cwctype>
#include <vector>

#include "commonlib/registry.h"
#include "logsnap/collector-base.h"
#include "platform/registry/secret-values.h"

namespace fs = std::filesystem;

namespace logsnap {

// One dump job, filled by position in CollectInformation, so the field order matters. key must end
// with a backslash because CollectSubkeys appends subkey names directly; first and second are the
// registry views in the order tried.
struct CRegistryCollector::Dump {
  const char* file;
  std::wstring key;
  REGSAM first;
  REGSAM second;
  std::string subject;  // "Kelvo" or "Kelvo driver"
  std::string keyText;  // the key as the registry error line names it
};

namespace {

constexpr REGSAM kView32 = KEY_READ | KEY_WOW64_32KEY;
constexpr REGSAM kView64 = KEY_READ | KEY_WOW64_64KEY;

std::wstring Upper(const std::wstring& text) {
  std::wstring out = text;
  for (auto& c : out)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return out;
}

bool NameLess(const std::wstring& a, const std::wstring& b) { return Upper(a) < Upper(b); }

const char* RootName(HKEY root) {
  if (root == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (root == HKEY_USERS) return "HKEY_USERS";
  if (root == OB_PREDEFINED_HKEY(0x80000004u)) return "HKEY_PERFORMANCE_DATA";
  if (root == OB_PREDEFINED_HKEY(0x80000005u)) return "HKEY_CURRENT_CONFIG";
  return "UNKNOWN_HKEY";
}

void WriteValue(CTextFile& out, const CRegistryKey& key, DWORD type, const std::wstring& name) {
  const std::string quotedName = "\"" + CTextFile::Narrow(name) + "\"=";
  // Checked before any GetValue, so the data of a secret is not read here. The type list matches
  // the switch below: a type without a text form gets no line, secret or not.
  if (CRegistryCollector::IsSecretValue(name)) {
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_BINARY || type == REG_DWORD || type == REG_MULTI_SZ)
      out << quotedName << "(hidden)\n";
    return;
  }
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::wstring text;
      key.GetValue(name, text);
      out << quotedName << "\"" << text << "\"\n";
      break;
    }
    case REG_BINARY: {
      std::vector<BYTE> bytes;
      key.GetValue(name, bytes);
      std::string hex;
      for (std::size_t i = 0; i < bytes.size(); ++i)
        hex += (boost::format(i == 0 ? "%02X" : ",%02X") % static_cast<unsigned>(bytes[i])).str();
      out << quotedName << "hex:" << hex << "\n";
      break;
    }
    case REG_DWORD: {
      DWORD value = 0;
      key.GetValue(name, value);
      // Eight digits with leading zeros: 3802 is written as dword:00000EDA.
      out << quotedName << (boost::format("dword:%08X") % value).str() << "\n";
      break;
    }
    case REG_MULTI_SZ: {
      std::vector<std::wstring> list;
      key.GetValue(name, list);
      // The first string shares the line with the name, and an empty list still writes a pair of
      // quotes. Each further string follows a backslash, a line break and a tab.
      out << quotedName << "\"" << (list.empty() ? std::wstring() : list[0]) << "\"";
      for (std::size_t i = 1; i < list.size(); ++i) out << "\\\n\t\"" << list[i] << "\"";
      out << "\n";
      break;
    }
    default:
      break;
  }
}

}  // namespace

CRegistryCollector::CRegistryCollector() { LOGSNAP_TRACE("logsnap::CRegistryCollector::CRegistryCollector"); }

void CRegistryCollector::Initialize() {
  LOGSNAP_TRACE("logsnap::CRegistryCollector::Initialize");
  m_configuration = CObjectFactory::GetConfiguration();
  m_outputFolder = ToPath(m_configuration->GetOutputFolder());
}

bool CRegistryCollector::IsSecretValue(const std::wstring& name) {
  // Every value of the system's list of secret values, and what looks like one.
  if (platform::registry::IsSecretValueName(name)) return true;
  const std::wstring upper = Upper(name);
  // Matches anywhere in the name and regardless of ASCII case: ProxyPwd becomes PROXYPWD and is
  // caught by PWD.
  for (const wchar_t* part : {L"PASSWORD", L"PWD", L"SECRET"})
    if (upper.find(part) != std::wstring::npos) return true;
  return false;
}

void CRegistryCollector::CollectInformation() {
  LOGSNAP_TRACE("logsnap::CRegistryCollector::CollectInformation");
  CLogMessage scope(boost::format("Collecting %s...") % "registry information", "Finished.");
  try {
    CreateFolders(m_outputFolder);
  } catch (const fs::filesystem_error& e) {
    ReportFilesystemError(e);
    throw output_folder_creation_error(e);
  }
  DumpKey({"Tarvel_Registry_Dump.txt", L"SOFTWARE\\Orbeline\\Kelvo\\", kView32, kView64, "Kelvo",
           "SOFTWARE\\Orbeline\\Kelvo\\"});
  DumpKey({"Ndis_Registry_Dump.txt", L"SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver\\", kView64, kView32,
           "Kelvo driver", "SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver"});
}

void CRegistryCollector::DumpKey(const Dump& dump) {
  const std::string notProvided = "Registry information about " + dump.subject + " will not be provided";
  try {
    const fs::path file = m_outputFolder / dump.file;
    CTextFile out(file);
    if (!out.IsOpen()) {
      CLogMessage(CLogMessage::Error, boost::format("Cannot create output file for %s registry dump.\n%s.") %
                                          dump.subject % notProvided);
      return;
    }
    // Registered before anything is dumped, so the file counts as a result even when both views
    // fail or the dump breaks off.
    m_configuration->AddResultPath(ToWide(file));
    bool done = false;
    // The first view that succeeds ends the loop. One unreadable subkey is enough to restart the
    // whole tree in the second view, and the text already written stays in the file ahead of the
    // new try.
    for (const REGSAM view : {dump.first, dump.second}) {
      CLogMessage(CLogMessage::Details, "Retrieving " + dump.subject + " registry dump.");
      try {
        CollectSubkeys(out, {dump.key, HKEY_LOCAL_MACHINE, view});
        done = true;
        break;
      } catch (const registry_key_not_found&) {
      }
    }
    if (!done)
      CLogMessage(CLogMessage::Error, boost::format("Cannot dump registry information for %s.\n%s or provided partially.") %
                                          dump.subject % notProvided);
  } catch (const CObError& e) {
    CLogMessage(CLogMessage::Debug,
                boost::format("Registry key error: %s is not found.\nResult code: 0x%08X.\nLocation: %s.") %
                    dump.keyText % static_cast<std::uint32_t>(e.Code()) % e.Where());
    CLogMessage(CLogMessage::Error,
                boost::format("It seems that %s is not installed on your system.\n%s") % dump.subject % notProvided);
  } catch (...) {
    // The bare throw raises the current exception again inside Guarded, which thus meets it with
    // its original type.
    Guarded(notProvided, [] { throw; });
  }
}

void CRegistryCollector::CollectSubkeys(CTextFile& out, const KeyToDump& key) {
  LOGSNAP_TRACE("logsnap::CRegistryCollector::CollectSubkeys");
  CLogMessage(CLogMessage::Details, boost::format("Dumping %s registry key.") % CTextFile::Narrow(key.path));
  std::vector<std::wstring> subkeys;
  try {
    CRegistryKey opened(key.path.c_str(), key.root, key.access, false);
    std::vector<std::pair<std::wstring, DWORD>> values;
    // Both lists are read before the header is written, so a key that cannot be opened or listed
    // leaves no header behind.
    opened.EnumValues(values);
    opened.EnumKeys(subkeys);
    FormatKeyInfo(out, key.path, key.root);
    // Stable, so names that differ only in ASCII case keep the order they were enumerated in.
    std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return NameLess(a.first, b.first); });
    for (const auto& [name, type] : values) WriteValue(out, opened, type, name);
  } catch (const CObError& e) {
    CLogMessage(CLogMessage::Debug,
                boost::format("Registry key error: %s is not found.\nResult code: 0x%08X.\nLocation: %s.") %
                    CTextFile::Narrow(key.path) % static_cast<std::uint32_t>(e.Code()) % e.Where());
    throw registry_key_not_found(e);
  }
  // Outside the try block on purpose of scope: the parent key object is gone before the descent,
  // and a subkey's error passes up without being logged again at each level.
  std::stable_sort(subkeys.begin(), subkeys.end(), NameLess);
  for (const auto& name : subkeys) {
    out << "\n";
    CollectSubkeys(out, {key.path + name + L"\\", key.root, key.access});
  }
}

void CRegistryCollector::FormatKeyInfo(CTextFile& out, const std::wstring& path, HKEY root) {
  LOGSNAP_TRACE("logsnap::CRegistryCollector::FormatKeyInfo");
  out << "[" << RootName(root) << "\\" << path << "]\n";
}

}  // namespace logsnap
