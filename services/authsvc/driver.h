// The engine's calls into the driver control library: CallDriver runs one
// export, traces it and turns a failure into CObError; DriverRegistration keeps
// one user's driver record and adds or deletes the user with it. Used on the
// service's working thread only; no lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pktlink/pktlink.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"

namespace authsvc {

namespace detail {
[[noreturn]] void ThrowDriverError(DWORD code);
void LogDriverFailure(const std::string& name, const std::exception& error);
std::string DriverScope(const std::string& name);
}  // namespace detail

// Calls `exported(args...)`; a non-zero result throws CObError with the code
// (unmarked when the library marked it) and the system text. Any exception is
// logged as a warning with the name, then passes on.
template <typename Export, typename... Args>
void CallDriver(const std::string& name, Export exported, Args... args) {
  const std::string scope = detail::DriverScope(name);
  ob_log::CTextTrace trace(scope);
  try {
    const DWORD code = exported(args...);
    if (code == 0) return;
    detail::ThrowDriverError(Isz0Error(code) ? z0ErrorToWin32Error(code) : code);
  } catch (const std::exception& e) {
    detail::LogDriverFailure(name, e);
    throw;
  }
}

// The binary form of a string SID ("S-1-5-21-..."), as the driver takes it:
// revision, sub-authority count, 48-bit big-endian authority, then each
// sub-authority as 32-bit little-endian. Throws CObError ERROR_INVALID_SID for
// a text that is not a SID.
std::vector<std::uint8_t> SidFromString(const std::string& text);

struct DriverIdentity {
  std::string sid;                   // string form
  std::uint32_t terminalSessionId = 0;  // 0 for a computer account
  std::int32_t processId = -1;       // -1 for a computer account
};

class DriverRegistration {
 public:
  // Throws CObError with the SID's error when the SID text is not valid.
  explicit DriverRegistration(const DriverIdentity& identity);

  const DrvUserRecord& Record() const { return m_record; }
  void SetUserId(std::uint32_t userId) { m_record.userId = userId; }

  // Hands the user and `key` to the driver, with the server address current
  // now. Throws what CallDriver throws.
  void AddUser(const std::vector<std::uint8_t>& key, std::uint32_t serverAddress);
  // Removes the user from the driver; a failure is logged by CallDriver and
  // dropped, so the step always completes.
  void DelUser() noexcept;

 private:
  DrvUserRecord m_record{};
};

}  // namespace authsvc
