// The local RPC interfaces of the authentication service that this library calls,
// as their contract fixes them: identities, procedure numbers, parameters and the
// error record every procedure and callback ends with. The service serves them
// under "<base name> - instance <id>"; the client side is built from these same
// declarations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "platform/rpc/interface.h"

namespace authsvc_rpc {

// The server's failure: code 0 is success; the text may be absent.
struct SRpcError {
  std::int32_t code = 0;
  std::optional<std::string> message;
  auto Tie() { return std::tie(code, message); }
  auto Tie() const { return std::tie(code, message); }
};

using OptText = std::optional<std::string>;

struct ChangePasswordRpc {
  static constexpr const char* kUuid = "014a452e-10e7-4c44-9bf5-77aee8434a02";
  using ChangePassword = platform::rpc::Procedure<ChangePasswordRpc, 0, void(SRpcError*)>;
  // The service names a credentials section; the client writes the principal and
  // the three passwords into it before it returns.
  using ChangePasswordCredsCallback =
      platform::rpc::Callback<ChangePasswordRpc, 0, void(const std::string&, SRpcError*)>;
};

struct SessionRpc {
  static constexpr const char* kUuid = "2e515b09-563d-4bb3-aea1-b9b7a95a2e92";
  // terminal session id; authenticated (1/0); flags.
  using GetSession =
      platform::rpc::Procedure<SessionRpc, 0, void(std::int32_t, std::int32_t*, std::int32_t*, SRpcError*)>;
};

struct TopologyRpc {
  static constexpr const char* kUuid = "d543f6ac-daff-4421-a217-edb1f4d258df";
  // server, port, task-status port, service principal.
  using GetRarod =
      platform::rpc::Procedure<TopologyRpc, 0, void(OptText*, OptText*, OptText*, OptText*, SRpcError*)>;
  using GetBD = platform::rpc::Procedure<TopologyRpc, 1, void(OptText*, OptText*, SRpcError*)>;
};

}  // namespace authsvc_rpc
