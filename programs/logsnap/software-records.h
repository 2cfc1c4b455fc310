// The readers that turn an installed program's registry entry into the texts of
// one inventory entry, and the text rules they share. A value of a type the
// reading does not accept is taken as absent, so one odd entry never ends the
// walk of the others.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "platform/base/types.h"

class CRegistryKey;

namespace logsnap {

class ISoftwareEntryReader {
 public:
  virtual ~ISoftwareEntryReader() = default;
  virtual bool IsListed() = 0;
  virtual std::wstring GetName() = 0;
  virtual std::wstring GetVersion() = 0;
  virtual std::wstring GetInstallDate() = 0;
  virtual std::wstring GetPublisher() = 0;
  virtual std::wstring GetParentKeyName() = 0;
};

// A subkey of an Uninstall key, with the program's installer product key when
// there is one.
class CUninstallEntryReader : public ISoftwareEntryReader {
 public:
  CUninstallEntryReader(const CRegistryKey& entry, const CRegistryKey* product, std::wstring name);
  bool IsListed() override;
  std::wstring GetName() override;
  std::wstring GetVersion() override;
  std::wstring GetInstallDate() override;
  std::wstring GetPublisher() override;
  std::wstring GetParentKeyName() override;

 private:
  const CRegistryKey& m_entry;
  const CRegistryKey* m_product;
  std::wstring m_name;
  std::map<std::wstring, DWORD> m_u;
  std::map<std::wstring, DWORD> m_p;
};

// The "InstallProperties" key of an installer product of a user profile.
class CInstallPropertiesReader : public ISoftwareEntryReader {
 public:
  CInstallPropertiesReader(const CRegistryKey& properties, std::wstring name);
  bool IsListed() override;
  std::wstring GetName() override;
  std::wstring GetVersion() override;
  std::wstring GetInstallDate() override;
  std::wstring GetPublisher() override;
  std::wstring GetParentKeyName() override;

 private:
  const CRegistryKey& m_key;
  std::wstring m_name;
  std::map<std::wstring, DWORD> m_i;
};

std::wstring PackProductCode(const std::wstring& text);
bool StartsWithBracedGuid(const std::wstring& text);
std::pair<std::wstring, std::wstring> SplitGuidKeyName(const std::wstring& text);
std::wstring NormalizeInstallDate(const std::wstring& text);
std::wstring FormatVersionNumber(DWORD value);
std::wstring TrimWhiteSpace(const std::wstring& text);

}  // namespace logsnap
