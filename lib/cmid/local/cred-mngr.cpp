#include "cmid/local/cred-mngr.h"

#include <algorithm>

#include "commonlib/error.h"
#include "commonlib/shredder.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"
#include "platform/base/utf16.h"
#include "platform/credentials/credentials.h"
#include "rpccs/stream-ops-bin.h"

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

// UTF-8 of a password, in a wiped string.
ob_str::shredded_string PasswordToUtf8(const ob_str::shredded_wstring& password) {
  ob_str::shredded_string out;
  out.reserve(password.size() * 4);
  for (wchar_t c : password) {
    auto cp = static_cast<std::uint32_t>(c);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

template <typename Str>
void PutCounted(Bytes& out, const Str& text) {
  ob_asio::WriteNetInt32(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// One count and its bytes from the front of the stream; the errors of the
// stream readers (CObError 38) when the blob is too short.
void TakeCounted(Bytes& stream, Bytes& out) {
  const std::uint32_t n = ob_asio::ReadNetInt32(stream);
  if (n > stream.size()) {
    // Puts the count back so the reader reports the short data as its own.
    Bytes count;
    ob_asio::WriteNetInt32(count, n);
    stream.insert(stream.begin(), count.begin(), count.end());
    ob_asio::OB_READ_STRING(stream, out);
  }
  out.resize(n);
  ob_asio::OB_READ_BUFF(stream, out);
}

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
    throw CObError(static_cast<int>(GetLastError()), ob::FormatWhere("libprincipal/CredMngr", "69", "CCredMngr::WriteCredential"),
                   ob::SystemCategory());
}

bool CCredMngr::FindCredential(const std::wstring& name, Bytes* blob) const {
  PCREDENTIALW cred = nullptr;
  if (!CredReadW(name.c_str(), m_type, 0, &cred)) {
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_FOUND) return false;
    throw CObError(static_cast<int>(error), ob::FormatWhere("libprincipal/CredMngr", "113", "CCredMngr::FindCredential"),
                   ob::SystemCategory());
  }
  if (blob != nullptr) blob->assign(cred->CredentialBlob, cred->CredentialBlob + cred->CredentialBlobSize);
  CredFree(cred);
  return true;
}

void CCredMngr::DeleteCredential(const std::wstring& name) const {
  if (!CredDeleteW(name.c_str(), m_type, 0))
    throw CObError(static_cast<int>(GetLastError()),
                   ob::FormatWhere("libprincipal/CredMngr", "129", "CCredMngr::DeleteCredential"), ob::SystemCategory());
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
  CWipedBytes blob;
  PutCounted(blob.bytes, ToUtf8(creds.host));
  PutCounted(blob.bytes, ToUtf8(creds.user));
  const ob_str::shredded_string password = PasswordToUtf8(creds.password);
  blob.bytes.reserve(blob.bytes.size() + 4 + password.size());
  PutCounted(blob.bytes, password);
  store.WriteCredential(name, blob.bytes);
}

bool LoadCreds(const std::wstring& name, rarod::creds_t& creds) {
  CWipedBytes blob;
  if (!CCredMngr().FindCredential(name, &blob.bytes)) return false;
  // Each field is replaced, an empty one included, so a reused record never keeps
  // the host, user or password of an earlier read.
  Bytes field;
  TakeCounted(blob.bytes, field);
  creds.host = FromUtf8(std::string(field.begin(), field.end()));
  TakeCounted(blob.bytes, field);
  creds.user = FromUtf8(std::string(field.begin(), field.end()));
  CWipedBytes secret;
  TakeCounted(blob.bytes, secret.bytes);
  // Plain temporaries of the conversion are wiped before they are released.
  std::string utf8(secret.bytes.begin(), secret.bytes.end());
  std::wstring converted = FromUtf8(utf8);
  ob_str::Shred(utf8);
  creds.password = rarod::Password(ob_str::shredded_wstring(converted.begin(), converted.end()));
  ob_str::Shred(converted);
  return true;
}

}  // namespace cmid_local
