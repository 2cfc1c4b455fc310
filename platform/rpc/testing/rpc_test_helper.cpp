// A second process for the local RPC tests:
//   [--uid N] call ENDPOINT GREETING WORD   calls Greet; answers AskWord with WORD,
//       making a nested Depth call from inside the callback (the word "die": the
//       process ends inside the callback instead; "hang": it prints "in callback"
//       and answers only once its standard input ends); prints
//       "<answer>|<uid>|<pid>|<error code>", or "status=<n>" when the call fails
//   hold ENDPOINT                            takes the endpoint, prints "ready" and
//       keeps it until its standard input closes
//   nest ENDPOINT                            calls Greet and answers every AskWord
//       with a new Greet from inside it, as deep as the server goes; prints as call
//   flood ENDPOINT N                         opens N connections that send nothing,
//       then calls Greet as "call" does and prints "flood <what call prints>";
//       keeps the connections until its standard input closes
//   idle ENDPOINT BYTES                      connects, sends the first BYTES bytes of
//       a request header, prints "connected", and "closed" once the server closes
//   trickle ENDPOINT N SIZE GAP_MS           opens N connections, each announcing a
//       request of SIZE bytes and then sending one byte of it every GAP_MS; prints
//       "trickling" once all are open and "closed <k>" once the server closed all
//       of them, or after 20 s with the number closed by then
// --uid runs the command as user N (the caller must be root). 100: bad arguments.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/testing/run_as.h"
#include "platform/base/testing/trickle.h"
#include "platform/rpc/rpc.h"
#include "platform/rpc/testing/test_interface.h"

namespace {

std::string g_word;
bool g_nest = false;

void AskWord(RPC_BINDING_HANDLE binding, const std::string& question, std::string* answer, std::int32_t* depth,
             rpc_test::SError* error) {
  if (g_word == "die") ::_exit(3);
  if (g_word == "hang") {
    std::cout << "in callback" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
  }
  if (question != "who?") error->code = 87;
  *answer = g_word;
  if (g_nest) {
    rpc_test::SCaller caller;
    rpc_test::TestRpc::Greet::Call(binding, "again", answer, &caller, error);
    return;
  }
  rpc_test::TestRpc::Depth::Call(binding, depth);
}

std::wstring Wide(const char* s) { return std::wstring(s, s + std::string_view(s).size()); }

// A raw connection to the endpoint's socket; -1 when it cannot be made.
int RawConnect(const char* endpoint) {
  const std::string path = std::string(::getenv("KELVO_MACHINE_ROOT")) + "/RPC/" + endpoint;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Calls Greet on the endpoint; what "call" prints.
std::string Greet(const std::wstring& endpoint, const char* greeting) {
  platform::rpc::ClientCallbacks<rpc_test::TestRpc>({platform::rpc::Serve<rpc_test::TestRpc::AskWord>(&AskWord)});
  RPC_WSTR text = nullptr;
  RPC_BINDING_HANDLE binding = nullptr;
  if (RpcStringBindingComposeW(nullptr, L"ncalrpc", nullptr, endpoint.c_str(), nullptr, &text) != 0 ||
      RpcBindingFromStringBindingW(text, &binding) != 0) {
    return "no binding";
  }
  RpcStringFreeW(&text);
  std::string answer;
  rpc_test::SCaller caller;
  rpc_test::SError error;
  try {
    rpc_test::TestRpc::Greet::Call(binding, greeting, &answer, &caller, &error);
  } catch (const platform::rpc::CRpcException& e) {
    RpcBindingFree(&binding);
    return "status=" + std::to_string(e.Status());
  }
  RpcBindingFree(&binding);
  return answer + "|" + std::to_string(caller.uid) + "|" + std::to_string(caller.pid) + "|" +
         std::to_string(error.code);
}

void WaitForInputEnd() {
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!platform_test::TakeUidSwitch(argc, argv)) return 101;
  if (argc < 3) return 100;
  const std::string_view command = argv[1];
  const std::wstring endpoint = Wide(argv[2]);
  if (command == "call" && argc == 5) {
    g_word = argv[4];
    const std::string result = Greet(endpoint, argv[3]);
    if (result == "no binding") return 102;
    std::cout << result << std::endl;
    return 0;
  }
  if (command == "nest" && argc == 3) {
    g_word = "deeper";
    g_nest = true;
    std::cout << Greet(endpoint, "hello") << std::endl;
    return 0;
  }
  if (command == "flood" && argc == 4) {
    std::vector<int> held;
    for (int i = 0; i < std::stoi(argv[3]); ++i) {
      const int fd = RawConnect(argv[2]);
      if (fd < 0) return 103;
      held.push_back(fd);
    }
    g_word = "world";
    std::cout << "flood " << Greet(endpoint, "hello") << std::endl;
    WaitForInputEnd();
    return 0;
  }
  if (command == "idle" && argc == 4) {
    const int fd = RawConnect(argv[2]);
    if (fd < 0) return 103;
    const std::string header(16, '\0');
    const auto bytes = static_cast<std::size_t>(std::stoul(argv[3]));
    if (bytes > 0 && ::send(fd, header.data(), std::min(bytes, header.size()), MSG_NOSIGNAL) < 0) return 104;
    std::cout << "connected" << std::endl;
    char c;
    while (::recv(fd, &c, 1, 0) > 0) {
    }
    std::cout << "closed" << std::endl;
    return 0;
  }
  if (command == "trickle" && argc == 6) {
    const int count = std::stoi(argv[3]);
    const auto size = static_cast<std::uint32_t>(std::stoul(argv[4]));
    const auto gap = std::chrono::milliseconds(std::stoi(argv[5]));
    // The run time's header: size, kind 1 (a request), reserved, number, status.
    unsigned char header[16] = {};
    std::memcpy(header, &size, 4);
    header[4] = 1;
    std::vector<int> open;
    for (int i = 0; i < count; ++i) {
      const int fd = RawConnect(argv[2]);
      if (fd < 0) return 103;
      if (::send(fd, header, sizeof header, MSG_NOSIGNAL) != sizeof header) return 104;
      open.push_back(fd);
    }
    std::cout << "trickling" << std::endl;
    const int closed = ob_test::TrickleUntilClosed(open, gap);
    std::cout << "closed " << closed << std::endl;
    return 0;
  }
  if (command == "hold" && argc == 3) {
    const RPC_STATUS status = RpcServerUseProtseqEpW(L"ncalrpc", 10, endpoint.c_str(), nullptr);
    std::cout << (status == 0 ? std::string("ready") : "status=" + std::to_string(status)) << std::endl;
    WaitForInputEnd();
    return 0;
  }
  return 100;
}
