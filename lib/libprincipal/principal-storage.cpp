/*
 * Saves the last active principal as one binary record in the user's credential store and loads it
 * again, converting the older layout on the way. Load asks the storage for both layouts. An older
 * user name wins over the binary record: it becomes a user principal, which Save then writes in
 * the current form.
 */
#include "libprincipal/principal-storage.h"

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/registry.h"
#include "commonlib/utf8.h"
#include "libprincipal/cred-mngr.h"
#include "platform/credentials/credentials.h"

namespace {

constexpr const wchar_t* kProductKey = L"SOFTWARE\\Orbeline\\Kelvo\\";
constexpr const wchar_t* kTarget = L"Kelvo User Data";

principal_store::CCredMngr Store() { return {CRED_TYPE_GENERIC, CRED_PERSIST_LOCAL_MACHINE}; }

void DeleteOldUserName() {
  CRegistryKey(kProductKey, HKEY_CURRENT_USER, KEY_SET_VALUE, true).DeleteValue(std::string("UserName"));
}

void LogFailure(const std::exception& e) { ob_log::Error(ob::GetExceptionText(e)); }

}  // namespace

std::vector<std::uint8_t> DecodeHex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  // The first digit of a pair waits here, -1 meaning none. In "4x1f" the 4 waits, x is skipped, 1
  // completes 0x41, and f is left waiting and dropped.
  int high = -1;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  return bytes;
}

void WinPrincipalStorage::GetUserName(std::string& name) {
  CRegistryKey(kProductKey, HKEY_CURRENT_USER, KEY_QUERY_VALUE, true).GetValue(std::string("UserName"), name);
}

void WinPrincipalStorage::GetData(std::vector<std::uint8_t>& data) {
  try {
    std::wstring user;
    std::vector<std::uint8_t> blob;
    Store().ReadBlob(kTarget, user, blob);
    // The caller's data changes only here, so an empty blob or a failed read leaves it as it was.
    if (!blob.empty()) data = std::move(blob);
  } catch (const std::exception& e) {
    LogFailure(e);
  }
}

void WinPrincipalStorage::GetText(std::string& text) {
  try {
    std::wstring user;
    ob_str::shredded_string secret;
    Store().ReadCredential(kTarget, user, secret);
    text.assign(secret.begin(), secret.end());
  } catch (const std::exception& e) {
    LogFailure(e);
  }
}

void WinPrincipalStorage::SetData(const std::vector<std::uint8_t>& data) {
  const ob_log::CTextTrace trace("WinPrincipalStorage::SetData");
  try {
    Store().WriteBlob(kTarget, L"", data);
    ob_log::Print(ob_log::DEBUG_LEVEL, "Credentials have been stored successfully.");
    // Reached only if the write did not throw: after a failed write the older user name is still
    // there for another load.
    DeleteOldUserName();
  } catch (const std::exception& e) {
    LogFailure(e);
  }
}

void WinPrincipalStorage::SetText(const std::string& text) {
  try {
    Store().WriteCredential(kTarget, L"", ob_str::shredded_string(text.begin(), text.end()));
    DeleteOldUserName();
  } catch (const std::exception& e) {
    LogFailure(e);
  }
}

void CLastActivePrincipal::Save(const std::shared_ptr<CSecurityPrincipal>& principal, bool keepPassword) {
  const auto& credentials = principal->Credentials();
  // The password is taken off the caller's own principal, not off a copy, so the block is held
  // here and put back on both paths, also when Write throws. SetData runs after that, so a failure
  // there cannot cost the principal its password.
  const auto block = credentials->ProtectedPassword();
  if (!keepPassword) credentials->SetProtectedPassword(nullptr);
  ob_asio::Bytes bytes;
  try {
    principal->Write(bytes);
  } catch (...) {
    if (!keepPassword) credentials->SetProtectedPassword(block);
    throw;
  }
  if (!keepPassword) credentials->SetProtectedPassword(block);
  m_storage->SetData(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void CLastActivePrincipal::Load(std::shared_ptr<CSecurityPrincipal>& principal) {
  principal.reset();
  // The principal is not reset between the passes, so one read from the binary record in the first
  // pass is written back by Save in the second. With nothing stored, neither pass does anything.
  for (int pass = 0; pass < 2; ++pass) {
    try {
      std::string name;
      std::vector<std::uint8_t> data;
      m_storage->GetUserName(name);
      m_storage->GetData(data);
      if (!name.empty()) {
        const auto bytes = DecodeHex(name);
        name.assign(bytes.begin(), bytes.end());
      }
      // Tested again because text without a full pair of digits decodes to nothing and then counts
      // as no older name.
      if (!name.empty()) {
        principal = m_factory->MakeUserPrincipal(name);
        // Beside an older user name the credential holds hexadecimal text, so data only tells that
        // there is a secret to fetch with GetText.
        if (!data.empty()) {
          std::string secret;
          m_storage->GetText(secret);
          auto block = std::make_shared<std::vector<std::uint8_t>>(DecodeHex(secret));
          // Only a whole block can be opened; anything else is no password.
          if (block->size() == CCredentials::kBlockSize) {
            principal->Credentials()->SetProtectedPassword(block);
          } else if (!block->empty()) {
            ob_log::Error("The stored password of the older layout is malformed; it is dropped");
          }
        }
      }
      if (principal) {
        Save(principal, true);
      } else if (!data.empty()) {
        ob_asio::Bytes stream(data.begin(), data.end());
        principal = m_factory->ReadPrincipal(stream);
      }
    } catch (const std::exception& e) {
      LogFailure(e);
      // No second try: the caller keeps whatever principal was set before the failure, or null.
      return;
    }
  }
}
