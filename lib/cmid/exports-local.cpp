// Exports that work on this computer rather than over the management connection:
// the clients of the local authentication service, the stored credentials, the
// task-status wait and the database utility on the cluster hosts. Each forwards to
// its unit in cmid/local, which is linked into this library.
#include <filesystem>

#include "cmid/cmid.h"
#include "cmid/export-calls.h"
#include "authsvc-client/authsvc-clients.h"
#include "cmid/local/cred-mngr.h"
#include "cmid/local/db-util.h"
#include "commonlib/sys/module-info.h"
#include "commonlib/utf8.h"

namespace {

// The report viewer, the one caller of cmidGetDB, hands over buffers of these
// sizes (host, port); the export's signature carries none, so the copy is bounded
// by them and a longer text is refused instead of overrunning the caller.
constexpr std::size_t kDbHostBufferSize = 128;
constexpr std::size_t kDbPortBufferSize = 16;

// The narrow cmidChangePassword names no instance: it binds the bare endpoint
// "Kelvo Change Password", which the program that changes passwords on this
// machine serves (not one authentication service among several).
constexpr const char* kChangePasswordInstance = "";

// The folder of this library's file: the database utility's logs come back into
// its "Logs" folder.
std::filesystem::path LibraryFolder() { return ToUtf8(ob_sys::GetCurrentModule().GetFolder<wchar_t>()); }

}  // namespace

void cmidGetRarod(const std::wstring& instance, std::wstring* server, std::wstring* port, std::wstring* taskPort,
                  std::wstring* servicePrincipal) {
  for (const std::wstring* out : {server, port, taskPort, servicePrincipal}) cmid::Out(out);
  auto where = cmid_local::GetRarod(instance);
  *server = std::move(where.server);
  *port = std::move(where.port);
  *taskPort = std::move(where.task_port);
  *servicePrincipal = std::move(where.service_principal);
}

void cmidIsLocalRarod(bool* local) { cmid::Out(local) = cmid_local::IsLocalRarod(); }

bool cmidIsUserSessionAuthenticated(const char* instance) {
  return instance != nullptr && cmid_local::IsUserSessionAuthenticated(instance);
}

void cmidGetDB(const char* instance, char* first, char* second) {
  if (instance == nullptr) {
    ob::ThrowError(E_POINTER, "The instance name is null.", OB_WHERE);
  }
  cmid_local::GetDB(instance, &cmid::Out(first), kDbHostBufferSize, &cmid::Out(second), kDbPortBufferSize);
}

void cmidChangePassword(const std::string& principal, const ob_str::shredded_string& current,
                        const ob_str::shredded_string& password, const ob_str::shredded_string& confirmation) {
  cmid_local::ChangePassword(kChangePasswordInstance, principal, current, password, confirmation);
}

void cmidSaveCreds(const std::wstring& target, const rarod::creds_t& creds) { cmid_local::SaveCreds(target, creds); }

bool cmidLoadCreds(const std::wstring& target, rarod::creds_t* creds) {
  return cmid_local::LoadCreds(target, cmid::Out(creds));
}

void cmidFailover(const rarod::creds_t& host) { cmid_local::CallDbUtil(host, true, LibraryFolder()); }

// The second record names the other host of the pair; the utility run on the
// first one switches both roles, so it is not needed here.
void cmidSwitchRoles(const rarod::creds_t& first, const rarod::creds_t&) {
  cmid_local::CallDbUtil(first, false, LibraryFolder());
}

void cmidWaitTask(const std::string& endpoint, unsigned int task_id,
                  const std::function<void(const rarod::task_status_t&)>& progress) {
  cmid_local::WaitTask(endpoint, task_id, progress);
}
