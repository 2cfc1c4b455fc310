// UserAuthService: the service's answers to the local programs of the computer.
// One per process, made by the service host at start-up and reached by the
// server routines (authsvc/server-routines.h).
//
// A user's login is one long Authenticate call: it identifies the caller, takes
// the user's credentials (authsvc/user-credentials.h), builds one AuthClient,
// and then keeps the RPC call open by running a private I/O service on the
// call's thread (CallIoServiceHolder). Everything that must reach the program
// (callbacks of the open call) is queued there by the client's sink
// (RpcCallSink); once authenticated the program is asked once a second whether
// it is still there, and a "no", a failed callback or disaster mode disconnects
// the user. The program's nested calls made while it handles a callback run on
// that same thread, which is how RequestNewLevel finds its login.
//
// Threads: every operation runs on an RPC thread of the run time; the
// authentication clients work on the service's working thread (`io`). The one
// lock guards only the list of open calls (and the sinks kept for clients that
// outlive their call). GetSession and RequestNewLevel block their RPC thread
// until the working thread has answered (at most replyWait);
// the working thread blocks in the sink's Execute until the login's RPC thread
// has run the job, or at once fails when the call has ended.
//
// Failures are CObError (codes below); the routines turn them into the error
// record. The object must outlive the working thread's run: the host joins the
// working thread before destroying it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "authsvc/auth-client.h"
#include "authsvc-contract/rpc-contract.h"
#include "authsvc/settings.h"
#include "platform/rpc/rpc.h"

namespace authsvc {

class CallIoServiceHolder;
class RpcCallSink;

// Makes the server caller of each new authentication client.
using ServerCallerFactory = std::function<std::unique_ptr<IServerCaller>()>;

struct UserAuthServiceParts {
  const IServiceSettings* settings = nullptr;
  ServerCallerFactory serverCallers;
  std::shared_ptr<IoServiceProvider> io;  // the working thread
  IPublisher* publisher = nullptr;        // the network publisher
  std::shared_ptr<IGssFactory> gss = std::make_shared<CKerberosGssFactory>();
  // While the configuration is offline a login waits for it: this many reads of
  // Online, each after one interval.
  std::chrono::milliseconds onlinePollInterval{300};
  int onlinePolls = 100;
  // How long a level request waits for the server's answer, and a session
  // query for the working thread.
  std::chrono::milliseconds replyWait{std::chrono::seconds(60)};
  // How long the working thread waits for a login's thread to take work it
  // must run there (a program that never returns from a callback holds that
  // thread); work not yet started by then is dropped and fails with WAIT_TIMEOUT.
  std::chrono::milliseconds executeWait{std::chrono::seconds(60)};
};

// The topology answer of GetRarod.
struct RarodLocation {
  std::string server, port, taskPort, servicePrincipal;
};

class UserAuthService {
 public:
  explicit UserAuthService(UserAuthServiceParts parts);
  ~UserAuthService();
  UserAuthService(const UserAuthService&) = delete;
  UserAuthService& operator=(const UserAuthService&) = delete;

  // The login of the caller of the call `call` (on its thread); returns when the
  // login has ended. Failures: E_FAIL with string 10195 (configuration offline
  // and no server-added event, or it did not come in time), E_FAIL with string
  // 10153 (disaster mode), the RPC status when the caller cannot be identified,
  // ERROR_ACCESS_DENIED when the terminal session or the process is not the
  // caller's, the credentials' and callbacks' failures, and the error an
  // authentication client reports.
  void Authenticate(RPC_BINDING_HANDLE call, std::int32_t terminalSessionId, std::int32_t processId,
                    bool asCurrentUser);
  // A new level for the login whose call the calling thread runs (a nested call
  // from one of its callbacks); ERROR_ACCESS_DENIED on any other thread,
  // WAIT_TIMEOUT when no answer came within replyWait, else the server's error.
  void RequestNewLevel(std::int32_t level);
  // The program writes the login and three passwords into a section it is
  // called back with; the change goes to the user-management server.
  // WSAETIMEDOUT (10060) while the configuration is offline.
  void ChangePassword(RPC_BINDING_HANDLE call);
  // Whether a login of the terminal session is authenticated, and its flags.
  // Only for the caller's own session unless the caller is an administrator
  // (ERROR_ACCESS_DENIED otherwise). WAIT_TIMEOUT when the working thread did
  // not answer within replyWait.
  std::pair<bool, std::uint32_t> GetSession(std::int32_t terminalSessionId);
  // Where the management daemon is; 10060 while the configuration is offline.
  RarodLocation GetRarod();
  // Ends every open login call (each returns with success).
  void StopIoServices();

  // Open login calls (for the host's log and tests).
  std::size_t OpenCalls() const;

 private:
  void WaitForConfiguration();

  UserAuthServiceParts m_parts;
  const IServiceSettings& m_settings;
  mutable std::mutex m_lock;
  std::list<std::shared_ptr<CallIoServiceHolder>> m_calls;
  // Sinks of clients that outlive their call: a client holds its sink by
  // reference, so the sink stays until the client is gone.
  std::vector<std::pair<std::weak_ptr<AuthClient>, std::shared_ptr<RpcCallSink>>> m_retired;
};

}  // namespace authsvc
