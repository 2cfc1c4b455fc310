// libFuzzer entry for the local RPC messages of the authentication service's
// four interfaces: the [in] values of every procedure (what any local user's
// call hands the service, which runs as root) and of every callback (what the
// service hands a program), unmarshalled by the run time's stubs exactly as it
// serves them. The first input byte picks the procedure or callback, the rest is
// its message. The stubs' refusal (bad stub data) is expected; a crash, a
// sanitizer report, a leak or a huge allocation is a fault.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "authsvc-contract/rpc-contract.h"

namespace {

namespace rpc = platform::rpc;

template <class P>
struct TNoop;
template <class I, std::uint32_t N, bool kCallback, class... A>
struct TNoop<rpc::detail::TProc<I, N, kCallback, void(A...)>> {
  static void Run(RPC_BINDING_HANDLE, A...) {}
};

template <class... P>
std::vector<rpc::Dispatcher> Stubs() {
  return {rpc::Serve<P>(&TNoop<P>::Run).second...};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace authsvc_rpc;
  using A = ClientAuthenticationRpc;
  static const std::vector<rpc::Dispatcher> stubs =
      Stubs<A::Authenticate, A::SubscribeToDriverMessages, A::UnsubscribeFromDriverMessages, A::Reserved3,
            A::RequestNewLevel, A::SendCredsCallback, A::PrincipalCreatedCallback, A::ClientOnlineCallback,
            A::LevelsCallback, A::ServerStateCallback, A::DriverMessageCallback, A::ServerMessageCallback,
            ChangePasswordRpc::ChangePassword, ChangePasswordRpc::ChangePasswordCredsCallback, SessionRpc::GetSession,
            TopologyRpc::GetRarod, TopologyRpc::GetBD>();
  if (size == 0) return 0;
  rpc::CReader in(data + 1, size - 1);
  rpc::CWriter out;
  try {
    stubs[data[0] % stubs.size()](nullptr, in, out);
  } catch (const rpc::CBadStubData&) {
  }
  return 0;
}
