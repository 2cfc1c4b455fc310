/*
 * Gives typed access to options held as text in a key/value table, and copies two of them into a
 * driver's registry key. Setters turn a value into text and hand it to Set, and getters parse what
 * Get returns with the helpers in namespace bidet. Get without a default throws when the option is
 * missing, so the default passed decides between a fallback and an exception. Storing the networks
 * or the port map leaves the registry alone until the matching Write method runs.
 */
#include "bidet/cfg-bidet.h"

#include <boost/algorithm/hex.hpp>
#include <iterator>
#include <boost/algorithm/string.hpp>

#include <locale>

#include "commonlib/log/logger.h"
#include "commonlib/registry.h"
#include "commonlib/str.h"

namespace bidet {

std::string BytesToHex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  boost::algorithm::hex(bytes.begin(), bytes.end(), std::back_inserter(out));
  return out;
}

void HexToBytes(const std::string& text, std::vector<std::uint8_t>& bytes) {
  if (text.empty()) return;
  // Sized from the character count, not the digit count, so skipped characters leave bytes at the
  // end unfilled: "0A-F" makes two bytes, 0x0A and, in a fresh array, 0.
  bytes.resize(text.size() / 2);
  std::size_t at = 0;
  int high = -1;
  for (char c : text) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) continue;
    // high keeps the first digit of a pair until its partner comes, and a last digit without one
    // is dropped. For "C0", 12 waits, then 12 * 16 + 0 gives 0xC0.
    if (high < 0) {
      high = v;
      continue;
    }
    if (at < bytes.size()) bytes[at++] = static_cast<std::uint8_t>(high * 16 + v);
    high = -1;
  }
}

std::string IntToText(std::int32_t value) { return std::to_string(static_cast<std::uint32_t>(value)); }

std::int32_t TextToInt(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size() || text[i] < '0' || text[i] > '9') return 0;
  std::uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    // Checked after each digit, so the 64-bit value cannot wrap however long the text is.
    if (value > 0xFFFFFFFFull) return 0;
  }
  // With a minus sign the limit is -2147483648; without one, the upper half of the unsigned range
  // folds onto the negatives, so "4294967295" gives -1.
  if (negative) return value > 0x80000000ull ? 0 : static_cast<std::int32_t>(-static_cast<std::int64_t>(value));
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::string JoinNames(const std::set<std::string>& names) { return boost::algorithm::join(names, ","); }

std::set<std::string> SplitNames(const std::string& text) {
  std::set<std::string> out;
  // Without this, split would yield one empty piece and the set would hold an empty name instead
  // of none.
  if (text.empty()) return out;
  std::vector<std::string> pieces;
  boost::algorithm::split(pieces, text, boost::algorithm::is_any_of(","), boost::algorithm::token_compress_on);
  out.insert(pieces.begin(), pieces.end());
  return out;
}

}  // namespace bidet

namespace {

const std::vector<std::pair<std::string, std::string>>& DefaultsTable() {
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"MaxFailLogonCount", "3"},  {"SessionLevelsControl", "0"}, {"KelvoMode", "SoftMode"},
      {"SmcAcctrl", "0"},          {"SmcAlctrl", "1"},            {"AddRouteToProtectedNetwork", "0"},
      {"RepSelectedThemeId", "0"}};
  return table;
}

std::string Upper(const std::string& name) {
  std::string out = name;
  const std::locale locale;
  for (char& c : out) c = std::toupper(c, locale);
  return out;
}

}  // namespace

std::map<std::string, std::string>& CCfgBidetImpl::GetOptionsWithDefaults(std::map<std::string, std::string>& options) {
  options = GetAll();
  // emplace leaves an existing key alone, so a stored value wins over the table's default.
  for (const auto& [name, value] : DefaultsTable()) options.emplace(name, value);
  return options;
}

void CCfgBidetImpl::GetBinaryOption(const std::string& name, std::vector<std::uint8_t>& bytes,
                                    const std::optional<std::string>& defaultValue) {
  bidet::HexToBytes(Get(name, defaultValue), bytes);
}

void CCfgBidetImpl::SetBinaryOption(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  Set(name, bidet::BytesToHex(bytes));
}

// The empty default makes a missing option and an empty one alike, and both give 90; text without
// a leading number gives 0.
std::int32_t CCfgBidetImpl::GetNoActivityDisableAge() {
  const std::string text = Get("NoActivityDisableAge", std::string());
  return text.empty() ? 90 : bidet::TextToInt(text);
}

void CCfgBidetImpl::SetNoActivityDisableAge(std::int32_t days) { Set("NoActivityDisableAge", bidet::IntToText(days)); }

void CCfgBidetImpl::SetProtectedNetworks(const std::vector<std::uint8_t>& bytes, std::int32_t count) {
  SetBinaryOption("ProtectedNetworks", bytes);
  Set("ProtectedNetworkCount", bidet::IntToText(count));
}

// Returns the stored count, which is not worked out from the bytes. The result is 0 both when
// reading the networks throws and when no count is stored.
std::int32_t CCfgBidetImpl::GetProtectedNetOpt(std::vector<std::uint8_t>& bytes) {
  OB_SCOPE_TRACE("");
  try {
    GetBinaryOption("ProtectedNetworks", bytes);
  } catch (const std::exception& e) {
    ob_log::WarningFormat(
        "CCfgBidetImpl::GetProtectedNetOpt - no data in db. Probably protected networks was not modified. Error "
        "message '%1%'",
        std::string(ob::GetExceptionText(e)));
    return 0;
  }
  return bidet::TextToInt(Get("ProtectedNetworkCount", std::string("0")));
}

void CCfgBidetImpl::WriteProtectedNetworksToDriver() {
  std::vector<std::uint8_t> bytes;
  const std::int32_t count = GetProtectedNetOpt(bytes);
  // With a zero count the key is not opened, so values already in it stay.
  if (count == 0) return;
  CRegistryKey key(bidet::kDriverKey, HKEY_LOCAL_MACHINE, KEY_SET_VALUE, true);
  key.SetValue(std::string("ProtectedNetworks"), std::vector<BYTE>(bytes.begin(), bytes.end()));
  // The driver's value is named ProtectedNetworksCount, the option ProtectedNetworkCount.
  key.SetValue(std::string("ProtectedNetworksCount"), static_cast<DWORD>(count));
}

bool CCfgBidetImpl::GetMap443FromOpt(std::vector<std::uint8_t>& bytes) {
  try {
    GetBinaryOption("Map443Ports", bytes);
    return true;
  } catch (const std::exception& e) {
    ob_log::WarningFormat(
        "CCfgBidetImpl::GetMap443FromOpt - no data in db. Probably vCenter port map was not modified. Error "
        "message '%1%'",
        std::string(ob::GetExceptionText(e)));
    return false;
  }
}

void CCfgBidetImpl::WriteMap443ToDriver() {
  std::vector<std::uint8_t> bytes;
  // A stored empty text reads successfully but yields no bytes, so both checks are needed.
  if (!GetMap443FromOpt(bytes) || bytes.empty()) return;
  CRegistryKey key(bidet::kDriverKey, HKEY_LOCAL_MACHINE, KEY_SET_VALUE, true);
  key.SetValue(std::string("MapPort443ToArray"), std::vector<BYTE>(bytes.begin(), bytes.end()));
}

std::int32_t CCfgBidetImpl::GetOskelIdentity() { return bidet::TextToInt(Get("OskelIdentity")); }
void CCfgBidetImpl::SetOskelIdentity(std::int32_t value) { Set("OskelIdentity", bidet::IntToText(value)); }
std::string CCfgBidetImpl::GetDuravPrincipal() { return "kelvo/durav-" + Get("SvcAccountId"); }
std::string CCfgBidetImpl::GetRarodPrincipal() { return "kelvo/rarod-" + Get("SvcAccountId"); }

std::set<std::string>& CCfgBidetImpl::GetKnownDomains(std::set<std::string>& names) {
  names = bidet::SplitNames(Get("KnownDomains", std::string()));
  return names;
}

void CCfgBidetImpl::AddKnownDomain(const std::string& name) {
  std::set<std::string> names;
  // GetKnownDomains returns names itself, so the insert changes the set that is then joined. Only
  // the argument is uppercased, so a stored name has to be uppercase to match. Nothing is written
  // when the name is already there.
  if (GetKnownDomains(names).insert(Upper(name)).second) Set("KnownDomains", bidet::JoinNames(names));
}

void CCfgBidetImpl::RemoveKnownDomain(const std::string& name) {
  std::set<std::string> names;
  if (GetKnownDomains(names).erase(Upper(name)) > 0) Set("KnownDomains", bidet::JoinNames(names));
}

bool CCfgBidetImpl::IsNatEnabled() { return Get("IsNatEnabled") == "1"; }
bool CCfgBidetImpl::IsQuickStartWizardOn() { return Get("QuickStartWizard", std::string("1")) == "1"; }
void CCfgBidetImpl::SetQuickStartWizard(bool on) { Set("QuickStartWizard", on ? "1" : "0"); }
// Anything but "0" counts as on, whereas the wizard flag needs exactly "1". This default and the
// one for KelvoMode also stand in DefaultsTable, so they have to change together.
bool CCfgBidetImpl::IsSessionLevelsControlOn() { return Get("SessionLevelsControl", std::string("0")) != "0"; }
std::string CCfgBidetImpl::GetKelvoMode() { return Get("KelvoMode", std::string("SoftMode")); }
std::string CCfgBidetImpl::GetSslThumbprint() { return Get("SSLThumbprint", std::string()); }

std::set<std::string>& CCfgBidetImpl::GetDeferredVerityVms(std::set<std::string>& names) {
  names = bidet::SplitNames(Get("DeferredVerityVms", std::string()));
  return names;
}
