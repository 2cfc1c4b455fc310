// The server side of the service's four local RPC interfaces
// (authsvc-contract/rpc-contract.h): the routines the run time calls, and AuthsvcRpcServers,
// which puts the interfaces on the instance's endpoints and takes them off again.
//
// Each routine installs the exception translation of its thread, calls one
// operation of the user authentication service (or of the service host), copies
// the results into its [out] parameters and turns every failure into the error
// record, so the RPC call itself succeeds. The driver-message subscription and
// the database parameters belong to the service host, which hands them in as
// the interfaces below; without them those procedures fail with
// ERROR_CALL_NOT_IMPLEMENTED.
//
// Access: the database parameters are answered only to administrators (root or
// the service's own account). A driver-message subscription is filed under the
// caller's own process id (an administrator may name any): others receive only
// the events of their own user's processes and end only their own
// subscription. The rest of the checks are the user authentication service's.
//
// One AuthsvcRpcServers per process (the routines reach it process-wide), made
// and stopped on the host's start and stop paths. Its constructor throws what
// registration throws (RpcServer: std::runtime_error), and CObError
// ERROR_ALREADY_EXISTS when another one is alive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "authsvc-contract/rpc-contract.h"
#include "authsvc/user-auth-service.h"
#include "rpccs/rpc-server.h"

namespace authsvc {

// The host's driver-message subscriptions.
class IDriverMessageSource {
 public:
  // Sends one batch of events to the subscriber: their count and the first one.
  using Deliver = std::function<void(std::int32_t count, const authsvc_rpc::SDriverEvent& first)>;
  virtual ~IDriverMessageSource() = default;
  // Runs the subscription on the calling RPC thread until it ends. With an
  // owner, only the events of that user's processes are delivered.
  virtual void Subscribe(std::int32_t subscriber, std::optional<std::uint32_t> owner, const Deliver& deliver) = 0;
  virtual void Unsubscribe(std::int32_t subscriber) = 0;
};

// The host's database parameters of the instance.
class IDatabaseParameters {
 public:
  virtual ~IDatabaseParameters() = default;
  virtual std::pair<std::string, std::string> GetBD() = 0;
};

struct AuthsvcRpcParts {
  UserAuthService* service = nullptr;
  IDriverMessageSource* driverMessages = nullptr;
  IDatabaseParameters* database = nullptr;
};

class AuthsvcRpcServers {
 public:
  // Registers the four interfaces on their endpoints for the instance.
  AuthsvcRpcServers(const std::wstring& instance, AuthsvcRpcParts parts);
  ~AuthsvcRpcServers();
  AuthsvcRpcServers(const AuthsvcRpcServers&) = delete;
  AuthsvcRpcServers& operator=(const AuthsvcRpcServers&) = delete;

  // Unregisters the interfaces (waiting for the calls in progress) and lets the
  // routines go; never throws. The destructor stops when Stop was not called.
  void Stop() noexcept;

 private:
  std::unique_ptr<AuthsvcRpcParts> m_parts;
  std::vector<RpcServer> m_servers;
  bool m_stopped = false;
};

// The routines, by interface (what AuthsvcRpcServers registers).
RPC_IF_HANDLE ClientAuthenticationInterface();
RPC_IF_HANDLE ChangePasswordInterface();
RPC_IF_HANDLE SessionInterface();
RPC_IF_HANDLE TopologyInterface();

}  // namespace authsvc
