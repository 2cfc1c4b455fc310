/*
 * Loads the service's settings from the registry into one process-wide object and hands out copies
 * under a lock. ReadValues turns the key into a complete set of values, filling gaps with
 * defaults, and Read() swaps that set in as a whole. The template path is worked out once from the
 * program's location and does not change with later reads.
 */
#include "verityd/settings.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "commonlib/log/logger.h"
#include "commonlib/registry.h"
#include "platform/module/module.h"

namespace verityd {

// The local static is built on first use and lives until the process ends, so the reference stays
// valid and the settings constructor can rely on it whatever the initialisation order of other
// files.
const std::vector<std::uint8_t>& BuiltInPublicKey() {
  static const std::vector<std::uint8_t> key = {
      0x30, 0x81, 0x9d, 0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00, 0x03,
      0x81, 0x8b, 0x00, 0x30, 0x81, 0x87, 0x02, 0x81, 0x81, 0x00, 0xe1, 0xe1, 0x3b, 0x89, 0xb8, 0x12, 0xe9, 0x53, 0x75,
      0xc8, 0x99, 0x07, 0x20, 0x00, 0x74, 0xd1, 0x64, 0x94, 0x31, 0xfe, 0x5c, 0x22, 0x53, 0x33, 0x52, 0xd7, 0x33, 0x82,
      0xad, 0xec, 0x1b, 0x56, 0x8c, 0xe3, 0x56, 0x31, 0x27, 0x4e, 0x34, 0xe6, 0x29, 0xc4, 0x0c, 0x0c, 0x3e, 0xcb, 0x00,
      0x54, 0xf1, 0x6b, 0xa2, 0x8e, 0x8d, 0x1f, 0xb9, 0x06, 0x37, 0xc2, 0x5d, 0x7c, 0xb8, 0x4b, 0xa4, 0x9a, 0x1b, 0xe3,
      0x9e, 0xd1, 0x5d, 0xca, 0x58, 0xc9, 0x4d, 0xb6, 0xa8, 0x90, 0x35, 0x28, 0x12, 0xdb, 0xfd, 0x9c, 0x6a, 0x6c, 0x07,
      0xae, 0xaf, 0x6e, 0xa4, 0x7d, 0x0c, 0xfc, 0x8d, 0x01, 0x91, 0x91, 0x62, 0xc8, 0x70, 0x92, 0xf4, 0xc2, 0xf2, 0xf6,
      0x17, 0x6d, 0x04, 0x96, 0xe1, 0x59, 0x87, 0xf8, 0xf9, 0x0c, 0x29, 0x49, 0x48, 0x4b, 0xaa, 0x66, 0xca, 0x05, 0xbf,
      0x6b, 0xd9, 0x3b, 0xef, 0x31, 0x02, 0x01, 0x11};
  return key;
}

const std::vector<std::uint8_t>& BuiltInSealKey() {
  static const std::vector<std::uint8_t> key = {0x3d, 0x4a, 0xf7, 0xbf, 0xb0, 0xb6, 0x62, 0x80, 0x16, 0xd7, 0x1e,
                                                0x56, 0x26, 0xa1, 0xae, 0x84, 0x02, 0xa9, 0xe6, 0x4f, 0xb8, 0xfa,
                                                0x90, 0xf8, 0x12, 0x05, 0x42, 0x8f, 0xed, 0x21, 0x0e, 0x9e};
  return key;
}

namespace {

std::wstring ProgramFolder() {
  std::wstring name(4096, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
  // The call returns the number of characters written; without the cut the padding zeros would
  // stay in the path.
  name.resize(n);
  return std::filesystem::path(name).parent_path().wstring();
}

}  // namespace

// The first call builds the object and so reads the registry. If that throws, the object does not
// count as built and the next call tries again.
CVeritydSettings& CVeritydSettings::Instance() {
  static CVeritydSettings settings;
  return settings;
}

CVeritydSettings::CVeritydSettings() {
  std::wstring folder = ProgramFolder();
  // Adds the separator only where it is missing: "/opt/v" gives "/opt/v/esign.json", and the root
  // folder "/" gives "/esign.json".
  if (folder.empty() || folder.back() != L'/') folder += L'/';
  m_templatePath = folder + L"esign.json";
  m_values.publicKey = BuiltInPublicKey();
  m_values.sealKey = BuiltInSealKey();
  Read();
}

// Touches no member, so it needs no lock and can be tested without the process-wide object.
CVeritydValues CVeritydSettings::ReadValues(const CVeritydValues& previous) {
  CVeritydValues values = previous;
  const CRegistryKey key(kProductKey, HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE, false);
  DWORD interval = 0;
  // A missing value and 0 both mean 600 seconds; a value of the wrong type throws instead of
  // falling back.
  if (!key.GetValue(std::string("VerityInterval"), interval) || interval == 0) interval = 600;
  if (interval > kMaxInterval) {
    ob_log::WarningFormat("VerityInterval %1% is above %2%; %2% is used", interval, kMaxInterval);
    interval = kMaxInterval;
  }
  values.interval = interval;

  std::string kind;
  if (!key.GetValue(std::string("VeritydAuditType"), kind) || kind.empty()) kind = "el";
  std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return std::tolower(c); });
  // Whatever is not exactly "db" after lowering means the event log: "DB" is accepted, but "Db "
  // with a trailing blank becomes "el".
  values.auditKind = kind == "db" ? "db" : "el";
  ob_log::Print(ob_log::INFO_LEVEL, "[DB CONFIG] audit_kind: '%s'", values.auditKind.c_str());
  if (values.auditKind == "db") {
    std::string port;
    if (!key.GetValue(std::string("PantorPort"), port) || port.empty()) port = "3805";
    values.port = port;
    DWORD timeout = 0;
    if (!key.GetValue(std::string("PantorTimeout"), timeout) || timeout == 0) timeout = 5;
    values.timeout = timeout;
  }

  std::vector<BYTE> bytes;
  // A missing or empty value selects the built-in key, not the previous one, so deleting the value
  // takes effect at the next read.
  values.publicKey = key.GetValue(std::string("VerityPublicKey"), bytes) && !bytes.empty()
                         ? std::vector<std::uint8_t>(bytes.begin(), bytes.end())
                         : BuiltInPublicKey();
  bytes.clear();
  values.sealKey = key.GetValue(std::string("VeritySealKey"), bytes) && !bytes.empty()
                       ? std::vector<std::uint8_t>(bytes.begin(), bytes.end())
                       : BuiltInSealKey();
  return values;
}

void CVeritydSettings::Read() {
  // Values() takes the lock itself and the mutex is not recursive, so this call must come before
  // the lock_guard. The registry is read unlocked, and if that throws, the old values stay in
  // place.
  CVeritydValues previous = Values();
  CVeritydValues values = ReadValues(previous);
  std::lock_guard lock(m_lock);
  m_values = std::move(values);
}

std::wstring CVeritydSettings::TemplatePath() const {
  std::lock_guard lock(m_lock);
  return m_templatePath;
}

// Returns a copy, so one call gives a consistent set; separate calls to Port() and Timeout() may
// fall on either side of a Read().
CVeritydValues CVeritydSettings::Values() const {
  std::lock_guard lock(m_lock);
  return m_values;
}

}  // namespace verityd
