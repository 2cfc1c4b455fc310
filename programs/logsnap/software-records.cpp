/*
 * Turns the registry values of one installed program into the name, version, date, publisher and
 * parent key texts of an inventory entry. Both readers record value names and types when they are
 * built, then check a type in that record before they fetch the data from the key. They share the
 * version and date helpers and differ in which keys they look at and what they fall back to. The
 * functions outside the unnamed namespace touch no registry key.
 */
#include "logsnap/software-records.h"

#include <boost/format.hpp>
#include <boost/regex.hpp>
#include <cwctype>
#include <vector>

#include "commonlib/registry.h"

namespace logsnap {
namespace {

// The readers call this once per key, so a value added after construction is not found.
std::map<std::wstring, DWORD> ValueTypes(const CRegistryKey& key) {
  std::vector<std::pair<std::wstring, DWORD>> values;
  key.EnumValues(values);
  return {values.begin(), values.end()};
}

bool Has(const std::map<std::wstring, DWORD>& m, const wchar_t* name) { return m.count(name) != 0; }
bool IsText(const std::map<std::wstring, DWORD>& m, const wchar_t* name) {
  const auto f = m.find(name);
  return f != m.end() && f->second == REG_SZ;
}
bool IsNumber(const std::map<std::wstring, DWORD>& m, const wchar_t* name) {
  const auto f = m.find(name);
  return f != m.end() && f->second == REG_DWORD;
}
// Text of a value that holds text (REG_SZ or REG_EXPAND_SZ); empty otherwise.
std::wstring ReadText(const CRegistryKey& key, const std::map<std::wstring, DWORD>& m, const wchar_t* name) {
  const auto f = m.find(name);
  std::wstring value;
  if (f != m.end() && (f->second == REG_SZ || f->second == REG_EXPAND_SZ)) key.GetValue(std::wstring(name), value);
  return value;
}
// Does no type check of its own, so callers test IsNumber first; the result stays 0 unless
// GetValue stores something.
DWORD ReadNumber(const CRegistryKey& key, const wchar_t* name) {
  DWORD value = 0;
  key.GetValue(std::wstring(name), value);
  return value;
}
std::wstring Decimal(DWORD v) { return std::to_wstring(v); }

// A version value: text as it is, a number in its dotted form, else nothing.
std::wstring VersionValue(const CRegistryKey& key, const std::map<std::wstring, DWORD>& m, const wchar_t* name) {
  if (IsText(m, name)) return ReadText(key, m, name);
  if (IsNumber(m, name)) return FormatVersionNumber(ReadNumber(key, name));
  return {};
}

// 7 and 1 give "7.1". Without VersionMajor the result is empty even if VersionMinor exists; an
// empty minor part leaves the major part alone.
std::wstring MajorMinor(const CRegistryKey& key, const std::map<std::wstring, DWORD>& m) {
  if (!Has(m, L"VersionMajor")) return {};
  std::wstring major = IsText(m, L"VersionMajor")   ? ReadText(key, m, L"VersionMajor")
                       : IsNumber(m, L"VersionMajor") ? Decimal(ReadNumber(key, L"VersionMajor"))
                                                      : std::wstring();
  if (!Has(m, L"VersionMinor")) return major;
  std::wstring minor = IsText(m, L"VersionMinor")     ? ReadText(key, m, L"VersionMinor")
                       : IsNumber(m, L"VersionMinor") ? Decimal(ReadNumber(key, L"VersionMinor"))
                                                      : std::wstring();
  return minor.empty() ? major : major + L"." + minor;
}

std::wstring InstallDate(const CRegistryKey& key, const std::map<std::wstring, DWORD>& m) {
  std::wstring t;
  if (IsText(m, L"InstallDate") || (Has(m, L"InstallDate") && m.at(L"InstallDate") == REG_EXPAND_SZ))
    t = ReadText(key, m, L"InstallDate");
  else if (IsNumber(m, L"InstallDate"))
    t = Decimal(ReadNumber(key, L"InstallDate"));
  // A number such as 20240315 has become the same digits as text, so one date rule serves both.
  return NormalizeInstallDate(t);
}

const boost::wregex& GuidStart() {
  static const boost::wregex r(L"^\\{[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\\}.*$");
  return r;
}

}  // namespace

// Reverses the characters within each of the 11 hex groups and drops braces and dashes:
// {12345678-9abc-def0-1234-56789abcdef0} becomes 87654321cba90fed21436587a9cbed0f. The last
// sixteen digits are turned round pair by pair. Text that is not exactly one braced GUID comes
// back unchanged.
std::wstring PackProductCode(const std::wstring& text) {
  static const boost::wregex r(
      L"^\\{([0-9a-fA-F]{8})-([0-9a-fA-F]{4})-([0-9a-fA-F]{4})-([0-9a-fA-F]{2})([0-9a-fA-F]{2})-([0-9a-fA-F]{2})([0-9a-"
      L"fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})\\}$");
  boost::wsmatch m;
  if (!boost::regex_match(text, m, r)) return text;
  std::wstring out;
  for (std::size_t i = 1; i <= 11; ++i) {
    std::wstring g = m[static_cast<int>(i)].str();
    out.append(g.rbegin(), g.rend());
  }
  return out;
}

bool StartsWithBracedGuid(const std::wstring& text) { return boost::regex_match(text, GuidStart()); }

// Needs a dot or underscore after the closing brace: "{guid}.KB1" yields the GUID with its braces
// and "KB1". A bare GUID does not match and yields two empty strings.
std::pair<std::wstring, std::wstring> SplitGuidKeyName(const std::wstring& text) {
  static const boost::wregex r(
      L"^(?<guid>\\{[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\\})([\\._](?<name>.*))$");
  boost::wsmatch m;
  if (!boost::regex_match(text, m, r)) return {};
  return {m["guid"].str(), m["name"].str()};
}

// 20240315 becomes 15.03.2024, and anything after the eighth digit is dropped. Month and day are
// not range-checked; text that does not begin with eight digits is returned as it came.
std::wstring NormalizeInstallDate(const std::wstring& text) {
  static const boost::wregex r(L"^(?<year>\\d\\d\\d\\d)(?<month>\\d\\d)(?<day>\\d\\d).*$");
  boost::wsmatch m;
  if (!boost::regex_match(text, m, r)) return text;
  return m["day"].str() + L"." + m["month"].str() + L"." + m["year"].str();
}

// From 0x01000000 up, the top byte, the next byte and the low word become three parts: 0x0A020305
// gives "10.2.773". Smaller numbers are printed as plain decimals, so 5 gives "5".
std::wstring FormatVersionNumber(DWORD v) {
  if (v < 0x01000000u) return Decimal(v);
  return (boost::wformat(L"%d.%d.%d") % (v >> 24) % ((v >> 16) & 0xFF) % (v & 0xFFFF)).str();
}

std::wstring TrimWhiteSpace(const std::wstring& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && std::iswspace(text[b])) ++b;
  while (e > b && std::iswspace(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// Keeps a reference and a pointer to the keys, not copies, so both must outlive the reader. With
// no product key m_p stays empty, and the methods test m_product before they dereference it.
CUninstallEntryReader::CUninstallEntryReader(const CRegistryKey& entry, const CRegistryKey* product, std::wstring name)
    : m_entry(entry), m_product(product), m_name(std::move(name)), m_u(ValueTypes(entry)) {
  if (product) m_p = ValueTypes(*product);
}

bool CUninstallEntryReader::IsListed() {
  if (IsNumber(m_u, L"SystemComponent") && ReadNumber(m_entry, L"SystemComponent") == 1) return false;
  return Has(m_u, L"UninstallString");
}

std::wstring CUninstallEntryReader::GetName() {
  std::wstring name;
  if (m_product && IsText(m_p, L"ProductName")) name = ReadText(*m_product, m_p, L"ProductName");
  if (name.empty()) {
    if (IsText(m_u, L"DisplayName")) {
      name = ReadText(m_entry, m_u, L"DisplayName");
    } else if (StartsWithBracedGuid(m_name)) {
      const auto [guid, part] = SplitGuidKeyName(m_name);
      name = part.empty() ? guid : part;
    } else {
      name = m_name;
    }
  }
  return TrimWhiteSpace(name);
}

// Each source is tried only while the result is still empty, so line order is preference order.
std::wstring CUninstallEntryReader::GetVersion() {
  std::wstring v = VersionValue(m_entry, m_u, L"DisplayVersion");
  if (v.empty() && m_product) v = VersionValue(*m_product, m_p, L"Version");
  if (v.empty()) v = VersionValue(m_entry, m_u, L"Version");
  if (v.empty()) v = MajorMinor(m_entry, m_u);
  return v;
}

std::wstring CUninstallEntryReader::GetInstallDate() { return InstallDate(m_entry, m_u); }

std::wstring CUninstallEntryReader::GetPublisher() { return TrimWhiteSpace(ReadText(m_entry, m_u, L"Publisher")); }

std::wstring CUninstallEntryReader::GetParentKeyName() {
  // A ParentKeyName of any type settles the answer; one that is not text gives an empty result
  // rather than the GUID from the key name.
  if (Has(m_u, L"ParentKeyName")) return ReadText(m_entry, m_u, L"ParentKeyName");
  if (StartsWithBracedGuid(m_name)) {
    const auto [guid, part] = SplitGuidKeyName(m_name);
    if (!part.empty()) return guid;
  }
  return {};
}

CInstallPropertiesReader::CInstallPropertiesReader(const CRegistryKey& properties, std::wstring name)
    : m_key(properties), m_name(std::move(name)), m_i(ValueTypes(properties)) {}

// Unlike the uninstall reader, this one does not ask for an UninstallString.
bool CInstallPropertiesReader::IsListed() {
  return !(IsNumber(m_i, L"SystemComponent") && ReadNumber(m_key, L"SystemComponent") == 1);
}

std::wstring CInstallPropertiesReader::GetName() {
  return TrimWhiteSpace(IsText(m_i, L"DisplayName") ? ReadText(m_key, m_i, L"DisplayName") : m_name);
}

std::wstring CInstallPropertiesReader::GetVersion() {
  std::wstring v = VersionValue(m_key, m_i, L"DisplayVersion");
  if (v.empty()) v = VersionValue(m_key, m_i, L"Version");
  if (v.empty()) v = MajorMinor(m_key, m_i);
  return v;
}

std::wstring CInstallPropertiesReader::GetInstallDate() { return InstallDate(m_key, m_i); }

std::wstring CInstallPropertiesReader::GetPublisher() { return TrimWhiteSpace(ReadText(m_key, m_i, L"Publisher")); }

std::wstring CInstallPropertiesReader::GetParentKeyName() { return ReadText(m_key, m_i, L"ParentKeyName"); }

}  // namespace logsnap
