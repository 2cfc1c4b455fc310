// The settings of the integrity control service, read from the product key
// "SOFTWARE\Orbeline\Kelvo\" at creation and again at the start of every check
// cycle. One object per process; read on the service's main thread, read by
// the reporters on any thread (a lock keeps each read whole).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace verityd {

inline constexpr const wchar_t* kProductKey = L"SOFTWARE\\Orbeline\\Kelvo\\";

struct CVeritydValues {
  std::uint32_t interval = 600;
  std::string auditKind = "el";
  std::string port = "3805";
  std::uint32_t timeout = 5;
  // The key against which the template's signatures are verified (X.509 DER)
  // and the key of its seals: the settings "VerityPublicKey" and
  // "VeritySealKey" (REG_BINARY), the built-in values when missing or empty.
  std::vector<std::uint8_t> publicKey;
  std::vector<std::uint8_t> sealKey;
};

// The built-in key values.
const std::vector<std::uint8_t>& BuiltInPublicKey();
const std::vector<std::uint8_t>& BuiltInSealKey();

// The largest interval the timer takes; larger values are clamped to it.
inline constexpr std::uint32_t kMaxInterval = 2147483647u;

class CVeritydSettings {
 public:
  static CVeritydSettings& Instance();

  // Throws CObError when the key cannot be opened or a value has the wrong type.
  void Read();

  // "<program folder>/esign.json", fixed at creation.
  std::wstring TemplatePath() const;
  CVeritydValues Values() const;
  std::uint32_t Interval() const { return Values().interval; }
  std::string AuditKind() const { return Values().auditKind; }
  std::string Port() const { return Values().port; }
  std::uint32_t Timeout() const { return Values().timeout; }

  // The values a read of the key gives, starting from `previous` (the port and
  // time-out keep what they were when the kind is "el").
  static CVeritydValues ReadValues(const CVeritydValues& previous);

 private:
  CVeritydSettings();
  mutable std::mutex m_lock;
  std::wstring m_templatePath;
  CVeritydValues m_values;
};

}  // namespace verityd
