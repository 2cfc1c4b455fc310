// Stored credentials of virtual-infrastructure servers, kept in the calling user's
// credential store as generic credentials persisted on this computer.
//
// CCredMngr is a thin owner-less wrapper over the store; SaveCreds and LoadCreds
// are the bodies of the exports cmidSaveCreds and cmidLoadCreds: the record goes
// into one blob (host, user, password; each a big-endian 32-bit byte count and
// the UTF-8 bytes). The password is not enciphered inside the blob: the store is
// readable by its owner only, and no other copy is made (the blob's buffers are
// wiped before they are released). Any thread may call; failures throw CObError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rarod/records.h"

namespace cmid_local {

class CCredMngr {
 public:
  // Creates or replaces the credential. Throws CObError(last error).
  void WriteCredential(const std::wstring& name, const std::vector<std::uint8_t>& blob) const;
  // True and the blob (when asked for) when the credential exists; false when the
  // store has none of that name. Other failures throw CObError(last error).
  bool FindCredential(const std::wstring& name, std::vector<std::uint8_t>* blob) const;
  // Throws CObError(last error), ERROR_NOT_FOUND (1168) included.
  void DeleteCredential(const std::wstring& name) const;

 private:
  const std::uint32_t m_type = 1;     // generic
  const std::uint32_t m_persist = 2;  // this computer, this user
};

// Empty host and user remove the stored entry (a missing one is no error);
// otherwise the record is stored under the name, replacing what was there.
void SaveCreds(const std::wstring& name, const rarod::creds_t& creds);
// False, and creds untouched, when nothing is stored under the name. A damaged
// blob throws CObError 38 with the fields read before it filled in.
bool LoadCreds(const std::wstring& name, rarod::creds_t& creds);

}  // namespace cmid_local
