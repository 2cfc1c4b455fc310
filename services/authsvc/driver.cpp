/*
 * Converts SID text to bytes and keeps them in one driver record, which the calls that add and
 * delete a user both pass to the driver. The constructor fills the SID, session and process once,
 * the header's SetUserId sets the user, and AddUser stores key length and server address before
 * its call. DelUser sends the same record, so it carries what AddUser last stored.
 */
#include "authsvc/driver.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "authsvc/trace.h"
#include "commonlib/format.h"
#include "platform/base/errors.h"

namespace authsvc {

namespace detail {

void ThrowDriverError(DWORD code) {
  ob::ThrowCode(code, ob::FormatWhere("authsvc/driver", "40", "CallDriver"));
}

void LogDriverFailure(const std::string& name, const std::exception& error) {
  ob_log::WarningFormat("** [CALL_DRIVER] [%s] 0x%x %s", name, CodeOf(error),
                        ob::GetExceptionText(error));
}

std::string DriverScope(const std::string& name) { return ob_str::Format("[CALL_DRIVER] [%s]", name); }

}  // namespace detail

namespace {

constexpr std::size_t kMaxSubAuthorities = 15;

[[noreturn]] void ThrowBadSid() {
  ob::ThrowCode(ERROR_INVALID_SID, OB_WHERE);
}

// A decimal number of the SID text, or a "0x" hexadecimal one (the form
// authorities above 32 bits take).
std::uint64_t ParseNumber(std::string_view part, std::uint64_t limit) {
  int base = 10;
  // from_chars takes no "0x" prefix, so it is cut off here. A bare "0x" is too short for this
  // branch and fails as a decimal number with a stray 'x'.
  if (part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value, base);
  // The end check refuses trailing characters such as "5a", which from_chars would otherwise
  // accept as 5.
  if (part.empty() || error != std::errc{} || end != part.data() + part.size() || value > limit) ThrowBadSid();
  return value;
}

}  // namespace

std::vector<std::uint8_t> SidFromString(const std::string& text) {
  if (text.size() < 2 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') ThrowBadSid();
  std::vector<std::string_view> parts;
  std::string_view rest(text);
  rest.remove_prefix(2);
  while (true) {
    const auto dash = rest.find('-');
    // A dash at the end or a doubled one yields an empty part, which ParseNumber refuses.
    parts.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  // Revision, authority, then the sub-authorities.
  if (parts.size() < 2 || parts.size() - 2 > kMaxSubAuthorities) ThrowBadSid();
  if (ParseNumber(parts[0], 0xFF) != 1) ThrowBadSid();
  const std::uint64_t authority = ParseNumber(parts[1], 0xFFFFFFFFFFFFull);
  std::vector<std::uint8_t> sid{1, static_cast<std::uint8_t>(parts.size() - 2)};
  for (int shift = 40; shift >= 0; shift -= 8) sid.push_back(static_cast<std::uint8_t>(authority >> shift));
  for (std::size_t i = 2; i < parts.size(); ++i) {
    const auto sub = static_cast<std::uint32_t>(ParseNumber(parts[i], 0xFFFFFFFFu));
    // Low byte first, unlike the authority above: 21 becomes 15 00 00 00 in hexadecimal.
    for (int shift = 0; shift < 32; shift += 8) sid.push_back(static_cast<std::uint8_t>(sub >> shift));
  }
  return sid;
}

DriverRegistration::DriverRegistration(const DriverIdentity& identity) {
  std::vector<std::uint8_t> sid;
  try {
    sid = SidFromString(identity.sid);
  } catch (const CObError& e) {
    ob::ThrowCode(e.Code(), ob::FormatWhere("auth-client", "55", "AuthClient::AuthClient"));
  }
  static_assert(8 + 4 * kMaxSubAuthorities <= sizeof m_record.sid);
  // At most 68 bytes are copied; the record starts zeroed, so the rest of the field stays zero for
  // a shorter SID.
  std::memcpy(m_record.sid, sid.data(), sid.size());
  m_record.terminalSessionId = identity.terminalSessionId;
  m_record.processId = identity.processId;
}

void DriverRegistration::AddUser(const std::vector<std::uint8_t>& key, std::uint32_t serverAddress) {
  // The record's length field has 16 bits: without this check a key of 65536 bytes would be
  // announced with length 0.
  if (key.size() > 0xFFFF) {
    ob::ThrowCode(ERROR_INVALID_PARAMETER, OB_WHERE);
  }
  m_record.keyLength = static_cast<std::uint16_t>(key.size());
  m_record.serverAddress = serverAddress;
  CallDriver("ClientAddUser", &ClientAddUser, &m_record, key.data(), static_cast<DWORD>(m_record.keyLength));
}

void DriverRegistration::DelUser() noexcept {
  try {
    CallDriver("ClientDelUser", &ClientDelUser, &m_record);
  } catch (const std::exception&) {
    // Logged by CallDriver; a user the driver cannot forget does not stop the step.
  } catch (...) {
  }
}

}  // namespace authsvc
