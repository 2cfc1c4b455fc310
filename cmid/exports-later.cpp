// Exports that belong to the local services (the local authentication service's
// clients, the stored credentials, the database utility). They are built with those
// services; until then each fails clearly instead of being absent from the library.
#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "platform/base/errors.h"

namespace {

[[noreturn]] void NotBuilt(const char* name) {
  throw CObError(static_cast<int>(E_NOTIMPL), std::string(name) + " is not available in this build.", OB_WHERE);
}

}  // namespace

void cmidGetRarod(const std::wstring&, std::wstring*, std::wstring*, std::wstring*, std::wstring*) {
  NotBuilt("cmidGetRarod");
}
void cmidIsLocalRarod(bool*) { NotBuilt("cmidIsLocalRarod"); }
bool cmidIsUserSessionAuthenticated(const char*) { NotBuilt("cmidIsUserSessionAuthenticated"); }
void cmidGetDB(const char*, char*, char*) { NotBuilt("cmidGetDB"); }
void cmidChangePassword(const std::string&, const ob_str::shredded_string&, const ob_str::shredded_string&,
                        const ob_str::shredded_string&) {
  NotBuilt("cmidChangePassword");
}
void cmidSaveCreds(const std::wstring&, const rarod::creds_t&) { NotBuilt("cmidSaveCreds"); }
bool cmidLoadCreds(const std::wstring&, rarod::creds_t*) { NotBuilt("cmidLoadCreds"); }
void cmidFailover(const rarod::creds_t&) { NotBuilt("cmidFailover"); }
void cmidSwitchRoles(const rarod::creds_t&, const rarod::creds_t&) { NotBuilt("cmidSwitchRoles"); }
