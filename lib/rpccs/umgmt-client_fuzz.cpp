// libFuzzer entry for what the user-management client reads from the server
// before and around the secured context: the introduction's answer, then a
// call's transport answer (status and text, or the sealed answer's length and
// bytes), and the answer record once opened (status, text, or the principals).
// Each input is what a server sends on one loopback connection, which then
// closes its side, so a short answer ends in the client's end-of-stream error
// rather than a wait. CObError is a refusal; anything else escaping, a
// sanitizer report, a leak or a hang is a fault.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/asio.hpp>

#include "commonlib/error.h"
#include "rpccs/protocol.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

struct CServer {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CServer& server = *new CServer;
  try {
    CUmgmtClient client(server.acceptor.local_endpoint(), "umgmt/host.example.test@EXAMPLE.TEST");
    client.SetReadWriteTimeout(5);
    tcp::socket peer(server.io);
    server.acceptor.accept(peer);
    asio::write(peer, asio::buffer(data, size));
    peer.shutdown(tcp::socket::shutdown_send);
    client.Introduce(client.LocalEndpoint(), "alice@EXAMPLE.TEST");
    client.ReadIntroduceAnswer();
    const auto sealed = client.Call(kUmgmtGetServicePrincipalsCall, {1, 2, 3, 4});
    (void)ReadServicePrincipalsRecord(sealed);
  } catch (const CObError&) {
  }
  return 0;
}
