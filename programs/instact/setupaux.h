// Helpers of the setup actions: the installed-product lookup, a private temporary
// folder, the vCenter server's SSL folder and the decryption of data that the
// server encrypted for that vCenter server's certificate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commonlib/registry.h"

namespace ob {

// The "DisplayVersion" of the first installed product (Uninstall list, 64-bit
// view, registry enumeration order) whose "DisplayName" equals `displayName`
// without regard to case; empty when none matches or the match has no version.
// A product key that cannot be opened is skipped; the list key that cannot be
// opened, or a "DisplayName" of another type, throws CObError.
std::wstring GetInstalledProductVersion(const std::wstring& displayName);

// The same with the opening of each product key given (a path below
// HKEY_LOCAL_MACHINE; throws CObError when the key cannot be opened).
using ProductKeyOpener = std::function<CRegistryKey(const std::wstring& path)>;
std::wstring GetInstalledProductVersion(const std::wstring& displayName, const ProductKeyOpener& open);

// A folder of this process's own (mode 0700) under the system's temporary
// folder, removed with everything in it when the object goes, on every path.
class CPrivateTempFolder {
 public:
  // Throws CObError (the Windows error code) when it cannot be made.
  CPrivateTempFolder();
  ~CPrivateTempFolder();
  CPrivateTempFolder(const CPrivateTempFolder&) = delete;
  CPrivateTempFolder& operator=(const CPrivateTempFolder&) = delete;
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Hexadecimal text to bytes, two digits a byte: the result has half as many bytes
// as the text has characters (rounded down); characters that are no hex digits
// are skipped and bytes left without digits stay 0.
std::vector<std::uint8_t> HexDecode(const std::string& text);

// True when `version` sorts before the first version with the new SSL layout
// (text order of the code units, a shorter equal prefix first).
bool IsOldVCenterLayout(const std::wstring& version);

// The folder of the local vCenter server's SSL key files.
std::wstring GetVCenterSslDir();

// The system's OpenSSL tool that decrypts the data.
inline constexpr const wchar_t* kOpensslTool = L"/usr/bin/openssl";

// Decrypts the S/MIME (DER) data given as hexadecimal text with the private key
// keyFolder/keyFile, by running the system's OpenSSL tool in `workFolder`; the data
// passes through files of a private temporary folder that is removed afterwards.
// A tool that fails throws CObError E_FAIL with the tool's output as message.
std::vector<std::uint8_t> DecodeDataBySSLkey(const std::wstring& workFolder, const std::string& data,
                                             const std::wstring& keyFolder, const std::wstring& keyFile);

}  // namespace ob
