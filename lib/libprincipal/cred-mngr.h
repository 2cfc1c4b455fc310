// CCredMngr: the credential store of the calling user as the client uses it: one
// credential type and persistence for every operation (the client uses generic
// credentials of this computer). A password is kept as UTF-16 text with its
// terminating zero ((characters + 1) x 2 bytes); principal data as raw bytes.
// Every failure of the store throws CObError with the store's error (a missing
// credential: ERROR_NOT_FOUND). Nothing here logs a secret.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commonlib/shredder.h"

namespace principal_store {

class CCredMngr {
 public:
  CCredMngr(std::uint32_t type, std::uint32_t persist) : m_type(type), m_persist(persist) {}

  void WriteCredential(const std::wstring& target, const std::wstring& user, const ob_str::shredded_string& password) const;
  void ReadCredential(const std::wstring& target, std::wstring& user, ob_str::shredded_string& password) const;
  void DeleteCredential(const std::wstring& target) const;
  // The blob as it is.
  void WriteBlob(const std::wstring& target, const std::wstring& user, const std::vector<std::uint8_t>& blob) const;
  void ReadBlob(const std::wstring& target, std::wstring& user, std::vector<std::uint8_t>& blob) const;

 private:
  std::uint32_t m_type;
  std::uint32_t m_persist;
};

}  // namespace principal_store
