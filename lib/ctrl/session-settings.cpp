// A session's settings (HKCU values per registration key) and its server's
// stored credential (the credential "KELVO/" + server name).
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/registry.h"
#include "commonlib/utf8.h"
#include "ctrl/session.h"
#include "libprincipal/cred-mngr.h"
#include "platform/credentials/credentials.h"

namespace ctrl {

namespace {

// Keeps a session's login mode and auto-login flag between runs. Loading goes through
// set_login_mode, which also reads the stored credential, and saving writes that credential back.
// Loading, saving and deleting do nothing without a registration key and log exceptions;
// set_auto_login lets them reach its caller.
constexpr const wchar_t* kSettingsKey = L"SOFTWARE\\Orbeline\\Kelvo\\";

// Key "7" and setting "LoginMode" give "ClientSession7LoginMode", so sessions share one registry
// key without clashing.
std::string ValueName(const std::string& key, const char* setting) { return "ClientSession" + key + setting; }

principal_store::CCredMngr Store() { return {CRED_TYPE_GENERIC, CRED_PERSIST_LOCAL_MACHINE}; }

}  // namespace

void session::load_settings() {
  const std::string key = registration_key();
  if (key.empty()) return;
  try {
    update_realms();
    // Mode 0 comes first as the fallback: if the registry read throws, or the stored mode is 2,
    // which finds no token with the empty key passed below, the session stays in mode 0.
    set_login_mode(0, "");
    const CRegistryKey settings(kSettingsKey, HKEY_CURRENT_USER, KEY_QUERY_VALUE, true);
    DWORD mode = 0;
    settings.GetValue(ValueName(key, "LoginMode"), mode);
    set_login_mode(static_cast<std::int32_t>(mode), "");
    DWORD autoLogin = 0;
    settings.GetValue(ValueName(key, "AutoLogin"), autoLogin);
    // Exactly 1 means on. The call also writes the flag back, so a stored 2 becomes 0.
    set_auto_login(autoLogin == 1);
  } catch (const std::exception&) {
    ob_log::Error("Exception in session::load_settings()");
  }
}

void session::save_settings() {
  std::string key, user;
  std::int32_t mode = 0;
  bool autoLogin = false;
  std::shared_ptr<CSecurityPrincipal> principal;
  {
    // One lock gives a matching set of values, and the copied pointer keeps the principal alive if
    // the mode changes during the slow writes below.
    std::lock_guard guard(m_lock);
    key = m_registrationKey;
    user = m_user;
    mode = m_loginMode;
    autoLogin = m_autoLogin;
    principal = m_principal;
  }
  if (key.empty()) return;
  try {
    const CRegistryKey settings(kSettingsKey, HKEY_CURRENT_USER, KEY_SET_VALUE, true);
    settings.SetValue(ValueName(key, "LoginMode"), static_cast<DWORD>(mode));
    settings.SetValue(ValueName(key, "AutoLogin"), static_cast<DWORD>(autoLogin ? 1 : 0));
    const std::wstring target = L"KELVO/" + FromUtf8(m_server);
    // A failed credential write is logged here; the registry values already written stay.
    try {
      if (autoLogin) {
        // Kept as the store keeps every secret: in the calling user's own store,
        // readable by that user only.
        const auto password = principal ? principal->Credentials()->DecipherTokenPassword() : nullptr;
        // With no password to save, the stored credential is left untouched.
        if (password) Store().WriteCredential(target, FromUtf8(user), *password);
      } else {
        // The user name is kept with an empty password, so the next load can still fill in the
        // user.
        Store().WriteCredential(target, FromUtf8(user), ob_str::shredded_string());
      }
    } catch (const std::exception&) {
      ob_log::ErrorFormat("Error writing credentials for: %1%", "KELVO/" + m_server);
    }
  } catch (const std::exception&) {
    ob_log::Error("Exception in session::save_settings()");
  }
}

void session::set_auto_login(bool on) {
  std::string key;
  {
    std::lock_guard guard(m_lock);
    m_autoLogin = on;
    key = m_registrationKey;
  }
  // A new connection has no key yet, so its flag lives in memory until save_settings runs with
  // one.
  if (!key.empty()) {
    const CRegistryKey settings(kSettingsKey, HKEY_CURRENT_USER, KEY_SET_VALUE, true);
    if (!settings.SetValue(ValueName(key, "AutoLogin"), static_cast<DWORD>(on ? 1 : 0)))
      ob::ThrowCode(GetLastError(), OB_WHERE);
  }
  if (m_sessionView) {
    // The checkbox is changed in a posted task, which holds the session alive until it has run.
    post([on](session& self) {
      if (const auto box = self.m_sessionView->find("/parameters/auto_login")) box->set_state(on ? "checked" : "default");
    });
  }
}

void session::delete_settings() {
  const std::string key = registration_key();
  if (key.empty()) return;
  try {
    const CRegistryKey settings(kSettingsKey, HKEY_CURRENT_USER, KEY_SET_VALUE, true);
    settings.DeleteValue(ValueName(key, "LoginMode"));
    settings.DeleteValue(ValueName(key, "AutoLogin"));
    // Deleting the credential is best effort: an exception is dropped, and the registry values are
    // already gone.
    try {
      Store().DeleteCredential(L"KELVO/" + FromUtf8(m_server));
    } catch (const std::exception&) {
    }
  } catch (const std::exception&) {
    ob_log::Error("Exception in session::delete_settings()");
  }
}

}  // namespace ctrl
