// The four local RPC interfaces of the authentication service, declared once for
// both sides: the service serves them (authsvc/server-routines.h), the client
// library and the client programs call them. Each declaration fixes the
// interface's identity, its procedure and callback numbers and their parameters
// after the binding handle; every procedure and every callback ends with the
// error record, through which its failure travels while the RPC call itself
// succeeds.
//
// The service registers each interface on "<base name> - instance <id>"
// (EndpointName). Callbacks reach the calling program only while one of its calls
// on the same binding is open; a call the program makes on that binding from
// inside a callback runs on the thread of the open call.
//
// Header only: declarations and constants, nothing that throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/rpc/interface.h"

namespace authsvc_rpc {

// The failure of a procedure or callback: code 0 is success; the text may be
// absent (then the code's system text stands for it).
struct SRpcError {
  std::int32_t code = 0;
  std::optional<std::string> message;
  auto Tie() { return std::tie(code, message); }
  auto Tie() const { return std::tie(code, message); }
};

using OptText = std::optional<std::string>;

// Makes a procedure or callback with the arguments and returns its error
// record; a failure of the call itself (CRpcException) becomes the record's
// code, its RPC status, without a text.
template <class Proc, class... A>
SRpcError CallForRecord(RPC_BINDING_HANDLE binding, const A&... args) {
  SRpcError record;
  try {
    Proc::Call(binding, args..., &record);
  } catch (const platform::rpc::CRpcException& e) {
    record.code = static_cast<std::int32_t>(e.Status());
    record.message.reset();
  }
  return record;
}

// One security level the user may hold.
struct SLevelEntry {
  std::int32_t level = 0;
  OptText name;
  auto Tie() { return std::tie(level, name); }
  auto Tie() const { return std::tie(level, name); }
};

// The user's levels as LevelsCallback carries them. At most kMaxLevelEntries
// entries travel: the sender keeps the first ones in the server's order.
inline constexpr std::size_t kMaxLevelEntries = 5;
struct SLevelTable {
  std::int32_t current = 0;
  std::int32_t maximum = 0;
  std::vector<SLevelEntry> entries;
  auto Tie() { return std::tie(current, maximum, entries); }
  auto Tie() const { return std::tie(current, maximum, entries); }
};

// One event of the packet-signing driver as a subscribed program receives it.
struct SDriverEvent {
  std::int32_t sourceAddress = 0;
  std::int32_t destinationAddress = 0;
  std::int8_t protocol = 0;
  std::int16_t sourcePort = 0;
  std::int16_t destinationPort = 0;
  std::int32_t user = 0;
  OptText userName;
  std::int32_t processId = 0;
  std::int32_t result = 0;
  std::int8_t isSigned = 0;
  std::int64_t timeStamp = 0;
  std::int8_t reserved = 0;
  std::int32_t session = 0;
  auto Tie() {
    return std::tie(sourceAddress, destinationAddress, protocol, sourcePort, destinationPort, user, userName, processId,
                    result, isSigned, timeStamp, reserved, session);
  }
  auto Tie() const {
    return std::tie(sourceAddress, destinationAddress, protocol, sourcePort, destinationPort, user, userName, processId,
                    result, isSigned, timeStamp, reserved, session);
  }
};

struct ClientAuthenticationRpc {
  static constexpr const char* kUuid = "77e17e1f-ddeb-434a-9f49-f8fe441de586";
  static constexpr const wchar_t* kEndpointBase = L"Kelvo Client Authentication";

  // terminal session id, process id, as current user (non-zero: the caller's own
  // logon session; zero: login and password through SendCredsCallback). Stays
  // open for as long as the login lives.
  using Authenticate = platform::rpc::Procedure<ClientAuthenticationRpc, 0,
                                                void(std::int32_t, std::int32_t, std::int32_t, SRpcError*)>;
  // subscriber number (the program's process id). Stays open while the
  // subscription lives.
  using SubscribeToDriverMessages =
      platform::rpc::Procedure<ClientAuthenticationRpc, 1, void(std::int32_t, SRpcError*)>;
  using UnsubscribeFromDriverMessages =
      platform::rpc::Procedure<ClientAuthenticationRpc, 2, void(std::int32_t, SRpcError*)>;
  // Kept for the numbering: answers two zeros and no error.
  using Reserved3 =
      platform::rpc::Procedure<ClientAuthenticationRpc, 3, void(std::int32_t*, std::int32_t*, SRpcError*)>;
  // Only as a nested call from a callback of the program's own open login.
  using RequestNewLevel = platform::rpc::Procedure<ClientAuthenticationRpc, 4, void(std::int32_t, SRpcError*)>;

  // The name of a fresh credentials section: the program writes the login and
  // the password into it before it returns.
  using SendCredsCallback =
      platform::rpc::Callback<ClientAuthenticationRpc, 0, void(const std::string&, SRpcError*)>;
  // The Kerberos principal that is going to be authenticated.
  using PrincipalCreatedCallback =
      platform::rpc::Callback<ClientAuthenticationRpc, 1, void(const std::string&, SRpcError*)>;
  // Non-zero while the program wants the login to go on.
  using ClientOnlineCallback = platform::rpc::Callback<ClientAuthenticationRpc, 2, void(std::int32_t*, SRpcError*)>;
  using LevelsCallback =
      platform::rpc::Callback<ClientAuthenticationRpc, 3, void(const SLevelTable&, SRpcError*)>;
  // 1 online, 0 offline.
  using ServerStateCallback = platform::rpc::Callback<ClientAuthenticationRpc, 4, void(std::int32_t, SRpcError*)>;
  // The number of events in the batch and the first of them.
  using DriverMessageCallback =
      platform::rpc::Callback<ClientAuthenticationRpc, 5, void(std::int32_t, const SDriverEvent&, SRpcError*)>;
  // A count (always 1) and the server's text.
  using ServerMessageCallback =
      platform::rpc::Callback<ClientAuthenticationRpc, 6, void(std::int32_t, const OptText&, SRpcError*)>;
};

struct ChangePasswordRpc {
  static constexpr const char* kUuid = "014a452e-10e7-4c44-9bf5-77aee8434a02";
  static constexpr const wchar_t* kEndpointBase = L"Kelvo Change Password";
  using ChangePassword = platform::rpc::Procedure<ChangePasswordRpc, 0, void(SRpcError*)>;
  // The service names a credentials section; the program writes the login and
  // the current, new and confirmed passwords into it before it returns.
  using ChangePasswordCredsCallback =
      platform::rpc::Callback<ChangePasswordRpc, 0, void(const std::string&, SRpcError*)>;
};

struct SessionRpc {
  static constexpr const char* kUuid = "2e515b09-563d-4bb3-aea1-b9b7a95a2e92";
  static constexpr const wchar_t* kEndpointBase = L"Kelvo Session";
  // terminal session id; authenticated (1/0); flags.
  using GetSession =
      platform::rpc::Procedure<SessionRpc, 0, void(std::int32_t, std::int32_t*, std::int32_t*, SRpcError*)>;
};

struct TopologyRpc {
  static constexpr const char* kUuid = "d543f6ac-daff-4421-a217-edb1f4d258df";
  static constexpr const wchar_t* kEndpointBase = L"Kelvo Topology";
  // server, port, task-status port, service principal.
  using GetRarod =
      platform::rpc::Procedure<TopologyRpc, 0, void(OptText*, OptText*, OptText*, OptText*, SRpcError*)>;
  // The instance's database parameters.
  using GetBD = platform::rpc::Procedure<TopologyRpc, 1, void(OptText*, OptText*, SRpcError*)>;
};

// "<base> - instance <id>", the endpoint an instance's service registers.
inline std::wstring EndpointName(const wchar_t* base, const std::wstring& instance) {
  return std::wstring(base) + L" - instance " + instance;
}

}  // namespace authsvc_rpc
