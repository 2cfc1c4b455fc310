/*
 * Works out who a caller is, from an RPC call or a connected socket, as a uid, a process ID, a SID
 * text and a session number. Both ways end in IdentityOf, which takes the session from /proc
 * through SessionIdOf. That tries the audit session first, then the login session in the process's
 * environment, and last a number made from its owner's uid.
 */
#include "platform/security/caller.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string_view>

#include "platform/base/errors.h"

namespace platform {

std::string SessionSidOf(uid_t uid) { return "S-1-22-1-" + std::to_string(uid); }

namespace {

// A decimal session number, as the kernel or the login manager writes it ("c2"
// for a login manager's own numbering keeps its digits); none for the kernel's
// "unset" (all bits set) or text without digits.
std::optional<std::int64_t> SessionNumber(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\0')) text.pop_back();
  const std::size_t digits = text.find_first_of("0123456789");
  // The digits must run to the end of the text: "c2" gives 2, while "2c" gives none.
  if (digits == std::string::npos || text.find_first_not_of("0123456789", digits) != std::string::npos) return {};
  text = text.substr(digits);
  if (text.size() > 9) return {};  // 4294967295: no audit session
  return std::stoll(text);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Keeps the zero bytes that separate the entries of environ. A file that cannot be opened gives
  // an empty text, which SessionNumber takes as no number.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::int64_t SessionIdOf(pid_t pid) {
  if (pid <= 0) return -1;
  const std::string proc = "/proc/" + std::to_string(pid);
  struct stat st {};
  if (::stat(proc.c_str(), &st) != 0) return -1;
  if (const auto audit = SessionNumber(ReadAll(proc + "/sessionid"))) return *audit;
  const std::string environment = ReadAll(proc + "/environ");
  for (std::size_t at = 0; at < environment.size();) {
    const std::size_t end = std::min(environment.find('\0', at), environment.size());
    const std::string_view entry(environment.data() + at, end - at);
    if (entry.rfind("XDG_SESSION_ID=", 0) == 0) {
      if (const auto login = SessionNumber(std::string(entry.substr(15)))) return *login;
    }
    at = end + 1;
  }
  // The process may be gone by now: its owner's session only while it is there.
  if (::stat(proc.c_str(), &st) != 0) return -1;
  // Processes of one user share this number: uid 1000 gives kUserSessionBase + 1000.
  return kUserSessionBase + (st.st_uid & 0x3FFFFFFF);
}

// Besides root, the user this process itself runs as counts as an administrator.
bool IsAdministrator(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

bool ProcessBelongsTo(pid_t pid, uid_t uid) {
  if (pid <= 0) return false;
  struct stat st {};
  const std::string path = "/proc/" + std::to_string(pid);
  return ::stat(path.c_str(), &st) == 0 && st.st_uid == uid;
}

CallerIdentity IdentityOf(uid_t uid, pid_t pid) {
  CallerIdentity identity;
  identity.uid = uid;
  identity.pid = pid;
  identity.sid = SessionSidOf(uid);
  identity.session = SessionIdOf(pid);
  return identity;
}

RPC_STATUS IdentifyRpcClient(CallerIdentity& identity) {
  const RPC_STATUS status = RpcImpersonateClient(nullptr);
  if (status != 0) return status;
  const std::optional<RpcCaller> caller = CurrentImpersonation();
  // Reverted before the result is tested, so the thread does not keep the client's identity on
  // either path.
  RpcRevertToSelf();
  if (!caller) return static_cast<RPC_STATUS>(RPC_S_NO_CALL_ACTIVE);
  identity = IdentityOf(caller->uid, caller->pid);
  return 0;
}

std::optional<CallerIdentity> IdentifySocketPeer(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return std::nullopt;
  return IdentityOf(peer.uid, peer.pid);
}

}  // namespace platform
