// CRegistryKey: the registry key wrapper of all user-mode programs. An object
// opens (and when asked creates) one key on this computer or on a named one,
// reads and writes typed values, lists subkeys and values, deletes values and
// whole subtrees, and arms change notifications.
//
// Ownership: the key handle (and, for a remote key, the connected root) sits in
// shared closers; copies of an object share them and the last one closes them.
// A constructor either yields an open key or logs a WARNING line and throws
// CObError with the HRESULT of the failing call's code.
//
// Reading: false for a missing value (the destination is left as it was);
// CObError 0x8007065D for a value of another type. Writing and deleting report
// their result and never throw. Narrow names go through the ANSI registry calls,
// wide names through the Unicode ones.
//
// Threads: no lock; one thread at a time per object, different objects on
// different threads freely.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry/registry.h"

class CRegistryKey {
 public:
  CRegistryKey(const char* subKey, HKEY root, REGSAM access, bool create);
  CRegistryKey(const wchar_t* subKey, HKEY root, REGSAM access, bool create);
  // A key on another computer: its root is connected first, the subkey is then
  // opened (and created) relative to that root.
  CRegistryKey(const char* computer, const char* subKey, HKEY root, REGSAM access, bool create);
  CRegistryKey(const wchar_t* computer, const wchar_t* subKey, HKEY root, REGSAM access, bool create);
  ~CRegistryKey();

  CRegistryKey(const CRegistryKey&) = default;
  CRegistryKey& operator=(const CRegistryKey&) = default;

  bool GetValue(const std::string& name, DWORD& value) const;
  bool GetValue(const std::wstring& name, DWORD& value) const;
  // The low 16 bits of a REG_DWORD value.
  bool GetValue(const std::string& name, WORD& value) const;
  bool GetValue(const std::wstring& name, WORD& value) const;
  // REG_SZ or REG_EXPAND_SZ (returned unexpanded), up to the first null.
  bool GetValue(const std::string& name, std::string& value) const;
  bool GetValue(const std::wstring& name, std::wstring& value) const;
  // REG_MULTI_SZ.
  bool GetValue(const std::string& name, std::vector<std::string>& value) const;
  bool GetValue(const std::wstring& name, std::vector<std::wstring>& value) const;
  // Any type, the data as the call returns it.
  bool GetValue(const std::string& name, std::vector<BYTE>& value) const;
  bool GetValue(const std::wstring& name, std::vector<BYTE>& value) const;

  bool SetValue(const std::string& name, DWORD value) const;
  bool SetValue(const std::wstring& name, DWORD value) const;
  bool SetValue(const std::string& name, const std::string& value) const;
  bool SetValue(const std::wstring& name, const std::wstring& value) const;
  bool SetValue(const std::string& name, const std::vector<std::string>& value) const;
  bool SetValue(const std::wstring& name, const std::vector<std::wstring>& value) const;
  bool SetValue(const std::string& name, const std::vector<BYTE>& value) const;
  bool SetValue(const std::wstring& name, const std::vector<BYTE>& value) const;

  // A key without subkeys (or values) leaves the vector as it was; so does one
  // whose only value is the unnamed default value.
  void EnumKeys(std::vector<std::string>& names) const;
  void EnumKeys(std::vector<std::wstring>& names) const;
  void EnumValues(std::vector<std::string>& names) const;
  void EnumValues(std::vector<std::wstring>& names) const;
  void EnumValues(std::vector<std::pair<std::string, DWORD>>& values) const;
  void EnumValues(std::vector<std::pair<std::wstring, DWORD>>& values) const;

  // The Windows code of the deletion (0 on success).
  LSTATUS DeleteValue(const std::string& name) const;
  LSTATUS DeleteValue(const std::wstring& name) const;
  // Deletes the subkey with all its descendants, deepest first. A subkey that
  // cannot be opened throws from the constructor (after its WARNING line).
  LSTATUS DeleteKey(const std::string& subKey) const;
  LSTATUS DeleteKey(const std::wstring& subKey) const;

  // Throws CObError with the Windows code when the notification cannot be armed.
  void NotifyChangeKeyValue(bool watchSubtree, DWORD notifyFilter, HANDLE event, bool asynchronous) const;

 private:
  // Closes its handle when the last copy goes, also when it was never set.
  struct CCloser {
    HKEY handle = nullptr;
    CCloser() = default;
    CCloser(const CCloser&) = delete;
    CCloser& operator=(const CCloser&) = delete;
    ~CCloser();
  };

  std::shared_ptr<CCloser> m_key;
  std::shared_ptr<CCloser> m_remoteRoot;
};
