/*
 * Keeps credentials in the platform's store through CredWriteW, CredReadW and CredDeleteW. The
 * password methods are a layer over the blob methods: writing encodes the text and passes it to
 * WriteBlob, reading takes the bytes from ReadBlob and decodes them. The plain copies made on the
 * way are shredded.
 */
#include "libprincipal/cred-mngr.h"

#include <cstring>
#include <memory>

#include "commonlib/error.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"
#include "platform/base/utf16.h"
#include "platform/credentials/credentials.h"

namespace principal_store {

namespace {

// Call this directly after the failed store call, because a further platform call could replace
// the value GetLastError returns.
[[noreturn]] void Fail(const char* line, const char* function) {
  ob::ThrowCode(GetLastError(), ob::FormatWhere("libprincipal/CredMngr", line, function));
}

struct CFree {
  void operator()(CREDENTIALW* c) const { CredFree(c); }
};

}  // namespace

void CCredMngr::WriteBlob(const std::wstring& target, const std::wstring& user,
                          const std::vector<std::uint8_t>& blob) const {
  // CREDENTIALW holds non-const string pointers, so it points into these copies, which must live
  // until CredWriteW returns.
  std::wstring name = target, userName = user;
  CREDENTIALW credential{};
  credential.Type = m_type;
  credential.TargetName = name.data();
  credential.UserName = userName.data();
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = const_cast<std::uint8_t*>(blob.data());
  credential.Persist = m_persist;
  if (!CredWriteW(&credential, 0)) Fail("69", "CCredMngr::WriteCredential");
}

void CCredMngr::ReadBlob(const std::wstring& target, std::wstring& user, std::vector<std::uint8_t>& blob) const {
  CREDENTIALW* raw = nullptr;
  if (!CredReadW(target.c_str(), m_type, 0, &raw)) Fail("94", "CCredMngr::ReadCredential");
  // The store allocated this block; the guard releases it with CredFree even if a copy below
  // throws.
  const std::unique_ptr<CREDENTIALW, CFree> credential(raw);
  // A credential may have no user name, and a wstring must not be built from a null pointer.
  user = credential->UserName ? credential->UserName : L"";
  blob.assign(credential->CredentialBlob, credential->CredentialBlob + credential->CredentialBlobSize);
}

void CCredMngr::WriteCredential(const std::wstring& target, const std::wstring& user,
                                const ob_str::shredded_string& password) const {
  std::string text(password.begin(), password.end());
  std::wstring wide = FromUtf8(text);
  // The terminating zero is included: "pw" becomes 6 bytes.
  std::vector<std::uint8_t> blob = platform::utf16::ToBytesLE(wide, true);
  ob_str::ShredBytes(text.data(), text.size());
  ob_str::ShredBytes(wide.data(), wide.size() * sizeof(wchar_t));
  // The destructor also runs when WriteBlob throws, and before blob itself is destroyed.
  struct CWipe {
    std::vector<std::uint8_t>& bytes;
    ~CWipe() { ob_str::ShredBytes(bytes.data(), bytes.size()); }
  } wipe{blob};
  WriteBlob(target, user, blob);
}

void CCredMngr::ReadCredential(const std::wstring& target, std::wstring& user, ob_str::shredded_string& password) const {
  std::vector<std::uint8_t> blob;
  // Holds a reference, so although blob is still empty here, what ReadBlob puts in it is shredded
  // on leaving.
  struct CWipe {
    std::vector<std::uint8_t>& bytes;
    ~CWipe() { ob_str::ShredBytes(bytes.data(), bytes.size()); }
  } wipe{blob};
  ReadBlob(target, user, blob);
  // The text up to its terminating zero.
  std::size_t end = 0;
  while (end + 1 < blob.size() && (blob[end] != 0 || blob[end + 1] != 0)) end += 2;
  // For the 6 bytes of "pw" the loop stops at end 4, giving two characters. Without a terminator
  // it stops at the blob's end, leaving out an odd last byte.
  std::wstring wide = platform::utf16::FromBytesLE(blob.data(), end);
  std::string text = ToUtf8(wide);
  password.assign(text.begin(), text.end());
  ob_str::ShredBytes(wide.data(), wide.size() * sizeof(wchar_t));
  ob_str::ShredBytes(text.data(), text.size());
}

void CCredMngr::DeleteCredential(const std::wstring& target) const {
  // The store finds a credential by target and type together, so one written under another type is
  // not matched.
  if (!CredDeleteW(target.c_str(), m_type, 0)) Fail("129", "CCredMngr::DeleteCredential");
}

}  // namespace principal_store
