// The registry record of the registrations: the product root key
// "SOFTWARE\Orbeline\Kelvo\" (AuthsvcPrincipal, InstallDir, OskelPort) and one
// key "authsvc\<id>" per registered server holding its AuthsvcInfoServer. Every
// operation opens its own keys (32-bit view) and closes them before it returns.
// A value is present when the key's value names hold its name, compared in
// lower case. Writes that fail throw CObError: a registration must never seem
// made without its values.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "authsvc-man/tracer.h"

namespace Authsvc_man {

inline constexpr wchar_t kProductKey[] = L"SOFTWARE\\Orbeline\\Kelvo\\";
inline constexpr wchar_t kAuthsvcKey[] = L"SOFTWARE\\Orbeline\\Kelvo\\authsvc\\";

struct Registration {
  std::wstring server;
  std::int32_t id = 0;
};

std::wstring registration_key_path(const std::wstring& id);
bool authsvc_key_exists();
// Deletes the registration key with everything below it; the outcome of the
// deletion itself is not checked.
void delete_registration_key(const std::wstring& id);
void clear_registration_info_server(const std::wstring& id);
void set_registration_info_server(const std::wstring& id, const std::wstring& server);
void delete_registration_info_server(const std::wstring& id);
std::wstring get_registration_info_server(const std::wstring& id);
bool registration_has_info_server(const std::wstring& id);
// Whether the registration key exists; false also when "authsvc" does not.
bool registration_key_exists(const std::wstring& id);

bool computer_principal_stored();
std::wstring get_stored_computer_principal();
void set_stored_computer_principal(const std::wstring& name);
bool stored_computer_principal_present();
void delete_stored_computer_principal();

std::wstring GetInstallDir();
bool oskel_port_configured();
std::uint32_t get_oskel_port();
inline constexpr std::uint32_t default_oskel_port() { return 3800; }
// OskelPort when configured, else 3800.
std::uint32_t oskel_port();

// The registrations: keys of "authsvc" named by decimal digits only whose
// AuthsvcInfoServer is present and not empty, in the registry's order, listed
// once at construction. Empty without "authsvc".
std::shared_ptr<Core::Enumerator<Registration>> make_registrations_enumerator();

// For every registration R and every text k of keys_of(R), the action for every
// name equal to k (case-sensitive).
void for_each_matching_registration(const std::function<std::vector<std::wstring>(const Registration&)>& keys_of,
                                    const std::vector<std::wstring>& names,
                                    const std::function<void(const Registration&, const std::wstring&)>& action);

}  // namespace Authsvc_man
