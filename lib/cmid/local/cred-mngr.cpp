#include "cmid/local/cred-mngr.h"

#include <algorithm>

#include "commonlib/error.h"
#include "commonlib/shredder.h"
#include "commonlib/utf8.h"
#include "platform/base/utf8.h"
#include "platform/base/errors.h"
#include "platform/base/utf16.h"
#include "platform/credentials/credentials.h"
#include "rpccs/wire.h"

namespace cmid_local {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Wipes a byte buffer's contents when it goes away.
struct CWipedBytes {
  Bytes bytes;
  CWipedBytes() = default;
  ~CWipedBytes() { ob_str::ShredBytes(bytes.data(), bytes.capacity()); }
  CWipedBytes(const CWipedBytes&) = delete;
  CWipedBytes& operator=(const CWipedBytes&) = delete;
};

// UTF-8 of a password, in a wiped string. A lone surrogate keeps its own form, as
// stored credentials have always had it.
ob_str::shredded_string PasswordToUtf8(const ob_str::shredded_wstring& password) {
  ob_str::shredded_string out;
  out.reserve(password.size() * 4);
  platform::AppendUtf8(std::wstring_view(password.data(), password.size()), platform::LoneSurrogate::kKeep, out);
  return out;
}

// The blob's field list over the caller's fields: each field is stored as soon
// as it is read, so a damaged blob leaves the fields before the damage filled in.
struct CCredsBlob {
  std::wstring& host;
  std::wstring& user;
  ob_str::shredded_string& password;  // UTF-8
  template <typename TIo>
  void Fields(TIo& io) {
    io(host, user, password);
  }
};

}  // namespace

void CCredMngr::WriteCredential(const std::wstring& name, const Bytes& blob) const {
  CREDENTIALW cred{};
  cred.Type = m_type;
  cred.TargetName = const_cast<wchar_t*>(name.c_str());
  cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
  cred.CredentialBlob = const_cast<std::uint8_t*>(blob.data());
  cred.Persist = m_persist;
  cred.UserName = const_cast<wchar_t*>(L"");
  if (!CredWriteW(&cred, 0))
    ob::ThrowCode(GetLastError(), ob::FormatWhere("libprincipal/CredMngr", "69", "CCredMngr::WriteCredential"));
}

bool CCredMngr::FindCredential(const std::wstring& name, Bytes* blob) const {
  PCREDENTIALW cred = nullptr;
  if (!CredReadW(name.c_str(), m_type, 0, &cred)) {
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_FOUND) return false;
    ob::ThrowCode(error, ob::FormatWhere("libprincipal/CredMngr", "113", "CCredMngr::FindCredential"));
  }
  if (blob != nullptr) blob->assign(cred->CredentialBlob, cred->CredentialBlob + cred->CredentialBlobSize);
  CredFree(cred);
  return true;
}

void CCredMngr::DeleteCredential(const std::wstring& name) const {
  if (!CredDeleteW(name.c_str(), m_type, 0))
    ob::ThrowCode(GetLastError(),
                  ob::FormatWhere("libprincipal/CredMngr", "129", "CCredMngr::DeleteCredential"));
}

void SaveCreds(const std::wstring& name, const rarod::creds_t& creds) {
  const CCredMngr store;
  if (creds.host.empty() && creds.user.empty()) {
    // Clearing what is not stored leaves the store as asked: no error.
    try {
      store.DeleteCredential(name);
    } catch (const CObError& e) {
      if (e.Code() != static_cast<int>(ERROR_NOT_FOUND)) throw;
    }
    return;
  }
  std::wstring host = creds.host;
  std::wstring user = creds.user;
  ob_str::shredded_string password = PasswordToUtf8(creds.password);
  CWipedBytes blob;
  // One allocation for the whole blob, so no copy of the password is left behind
  // by a reallocation.
  blob.bytes.reserve(3 * 4 + 4 * (host.size() + user.size()) + password.size());
  const CCredsBlob fields{host, user, password};
  ob_wire::Append(blob.bytes, fields);
  store.WriteCredential(name, blob.bytes);
}

bool LoadCreds(const std::wstring& name, rarod::creds_t& creds) {
  CWipedBytes blob;
  if (!CCredMngr().FindCredential(name, &blob.bytes)) return false;
  // Each field is replaced, an empty one included, so a reused record never keeps
  // the host, user or password of an earlier read.
  ob_str::shredded_string secret;
  CCredsBlob fields{creds.host, creds.user, secret};
  ob_wire::Take(blob.bytes, fields);
  // Plain temporaries of the conversion are wiped before they are released.
  std::string utf8(secret.begin(), secret.end());
  std::wstring converted = FromUtf8(utf8);
  ob_str::Shred(utf8);
  creds.password = rarod::Password(ob_str::shredded_wstring(converted.begin(), converted.end()));
  ob_str::Shred(converted);
  return true;
}

}  // namespace cmid_local
