#include "instact/setupaux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <optional>
#include <sstream>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/quietExec/quietExec.h"
#include "commonlib/registry.h"
#include "commonlib/str.h"
#include "platform/base/errors.h"
#include "platform/base/temp-path.h"

namespace ob {

namespace {

const wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const wchar_t kVCenterKey[] = L"SOFTWARE\\VMware, Inc.\\vCenter Server";
const wchar_t kVCenterThreshold[] = L"6.0.0.16571";

bool IEquals(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towupper(static_cast<wint_t>(a[i])) != std::towupper(static_cast<wint_t>(b[i]))) return false;
  }
  return true;
}

std::vector<std::wstring> GetUninstallSubkeys() {
  const CRegistryKey list(kUninstallKey, HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE,
                          false);
  std::vector<std::wstring> names;
  list.EnumKeys(names);
  return names;
}

bool HasValueName(const CRegistryKey& key, const std::wstring& name) {
  std::vector<std::wstring> names;
  key.EnumValues(names);
  for (const auto& n : names) {
    if (IEquals(n, name)) return true;
  }
  return false;
}

std::wstring GetEnvironmentValue(const std::wstring& name) {
  const char* value = std::getenv(ob_str::ToNarrow(name, CP_UTF8).c_str());
  if (value == nullptr || *value == '\0') {
    ob::ThrowCode(ERROR_ENVVAR_NOT_FOUND, OB_WHERE);
  }
  return ob_str::ToWide(value, CP_UTF8);
}

std::wstring GetVCenterVersion() { return GetInstalledProductVersion(L"VMware vCenter Server"); }

std::wstring GetVCenterCommonAppData() {
  std::wstring value;
  try {
    const CRegistryKey key(kVCenterKey, HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY | KEY_QUERY_VALUE, false);
    key.GetValue(std::wstring(L"VMWARE_COMMONAPPDATA"), value);
  } catch (const std::exception&) {
    value.clear();
  }
  return value;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Utf8(const std::filesystem::path& path) { return path.string(); }

}  // namespace

std::wstring GetInstalledProductVersion(const std::wstring& displayName) {
  return GetInstalledProductVersion(displayName, [](const std::wstring& path) {
    return CRegistryKey(path.c_str(), HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY | KEY_QUERY_VALUE, false);
  });
}

std::wstring GetInstalledProductVersion(const std::wstring& displayName, const ProductKeyOpener& open) {
  std::wstring version;
  for (const auto& subkey : GetUninstallSubkeys()) {
    std::optional<CRegistryKey> key;
    try {
      key.emplace(open(std::wstring(kUninstallKey) + L"\\" + subkey));
    } catch (const CObError&) {
      // A product entry this user cannot read tells nothing about the others.
      continue;
    }
    if (!HasValueName(*key, L"DisplayName")) continue;
    std::wstring name;
    key->GetValue(std::wstring(L"DisplayName"), name);
    if (!IEquals(name, displayName)) continue;
    key->GetValue(std::wstring(L"DisplayVersion"), version);
    break;
  }
  return version;
}

CPrivateTempFolder::CPrivateTempFolder() {
  m_path = platform::MakeTempFolder("instact-");
  if (m_path.empty()) ob::ThrowCode(::GetLastError(), OB_WHERE);
}

CPrivateTempFolder::~CPrivateTempFolder() {
  std::error_code error;
  std::filesystem::remove_all(m_path, error);
}

std::vector<std::uint8_t> HexDecode(const std::string& text) {
  std::vector<std::uint8_t> bytes(text.size() / 2, 0);
  std::size_t out = 0;
  int high = -1;
  for (const char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
      continue;
    }
    if (out == bytes.size()) break;
    bytes[out++] = static_cast<std::uint8_t>((high << 4) | digit);
    high = -1;
  }
  return bytes;
}

bool IsOldVCenterLayout(const std::wstring& version) { return version < std::wstring(kVCenterThreshold); }

std::wstring GetVCenterSslDir() {
  const std::wstring version = GetVCenterVersion();
  if (IsOldVCenterLayout(version)) {
    return GetEnvironmentValue(L"ALLUSERSPROFILE") + L"/Application Data/VMware/VMware VirtualCenter/SSL";
  }
  return GetVCenterCommonAppData() + L"vCenterServer/cfg/vmware-rhttpproxy/ssl";
}

std::vector<std::uint8_t> DecodeDataBySSLkey(const std::wstring& workFolder, const std::string& data,
                                             const std::wstring& keyFolder, const std::wstring& keyFile) {
  const std::vector<std::uint8_t> block = HexDecode(data);
  const CPrivateTempFolder temp;
  const std::filesystem::path encrypted = temp.Path() / "encrypted_data.enc";
  const std::filesystem::path decrypted = temp.Path() / "decrypted_data.bin";
  {
    std::ofstream out(encrypted, std::ios::binary | std::ios::trunc);
    if (!out) ob::ThrowCode(errno, OB_WHERE, ob::GenericCategory());
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
  }
  const std::wstring keyPath = keyFolder + L"/" + keyFile;
  std::wstring command = L"\"" + std::wstring(kOpensslTool) + L"\" smime -decrypt -binary -in \"" +
                         ob_str::ToWide(Utf8(encrypted), CP_UTF8) + L"\" -inform DER -out \"" +
                         ob_str::ToWide(Utf8(decrypted), CP_UTF8) + L"\" -inkey \"" + keyPath + L"\"";
  std::stringbuf output;
  const std::uint32_t code = quietexec::QuietExec(command, workFolder, 60000, true, &output);
  if (code != 0) {
    ob::ThrowError(E_FAIL, output.str(), OB_WHERE);
  }
  std::ifstream in(decrypted, std::ios::binary);
  if (!in) ob::ThrowCode(errno, OB_WHERE, ob::GenericCategory());
  std::error_code error;
  const auto size = std::filesystem::file_size(decrypted, error);
  if (error) ob::ThrowCode(error.value(), OB_WHERE, ob::GenericCategory());
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  in.close();
  // The keys do not stay on the disk: the file is overwritten before the folder
  // goes.
  std::ofstream(decrypted, std::ios::binary | std::ios::in | std::ios::out)
      .write(std::string(bytes.size(), '\0').data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

}  // namespace ob
