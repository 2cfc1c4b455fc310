// Fuzz target: what any local user can send to a service's local RPC endpoint.
// The input is written on a fresh connection to an endpoint served in this
// process (the tests' interface: text in and out, a callback, a raised status)
// and the connection half-closed; the server must answer or close it soon and go
// on serving the next one.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/rpc/interface.h"
#include "platform/rpc/rpc.h"
#include "platform/rpc/testing/test_interface.h"

namespace {

using rpc_test::SCaller;
using rpc_test::SError;
using rpc_test::TestRpc;

void Greet(RPC_BINDING_HANDLE binding, const std::string& greeting, std::string* answer, SCaller*, SError* error) {
  std::string word;
  std::int32_t depth = 0;
  SError callbackError;
  TestRpc::AskWord::Call(binding, greeting, &word, &depth, &callbackError);
  *answer = greeting + " " + word;
  error->code = callbackError.code;
}
void Raise(RPC_BINDING_HANDLE, std::int32_t status) { RpcRaiseException(status); }
void Depth(RPC_BINDING_HANDLE, std::int32_t* depth) { *depth = 1; }

std::string g_socket;
std::string g_root;

}  // namespace

// The server runs each connection on a thread of its own, which may still be
// ending when the fuzzer checks for leaks after an input: glibc's record of that
// thread's thread_local destructors is freed when the thread ends, not leaked.
extern "C" const char* __lsan_default_suppressions() { return "leak:__cxa_thread_atexit_impl\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char root[] = "/tmp/kelvo-rpc-fuzz-XXXXXX";
  if (::mkdtemp(root) == nullptr) std::abort();
  ::setenv("KELVO_MACHINE_ROOT", root, 1);
  g_root = root;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
  });
  static const RPC_IF_HANDLE spec = platform::rpc::ServerInterface<TestRpc>({
      platform::rpc::Serve<TestRpc::Greet>(&Greet),
      platform::rpc::Serve<TestRpc::Raise>(&Raise),
      platform::rpc::Serve<TestRpc::Depth>(&Depth),
  });
  if (RpcServerUseProtseqEpW(L"ncalrpc", 10, L"fuzz", nullptr) != 0 ||
      RpcServerRegisterIfEx(spec, nullptr, nullptr, RPC_IF_AUTOLISTEN | RPC_IF_ALLOW_LOCAL_ONLY,
                            RPC_C_LISTEN_MAX_CALLS_DEFAULT, nullptr) != 0) {
    std::abort();
  }
  g_socket = std::string(root) + "/RPC/fuzz";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  g_socket.copy(address.sun_path, sizeof address.sun_path - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  // libFuzzer's own timer (SIGALRM, every few seconds) interrupts these calls:
  // an interrupted call is retried, never taken for the server's answer.
  for (std::size_t sent = 0; sent < size;) {
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server closed early: what it read was enough to refuse
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  // The server answers, or ends the connection, at once: nothing in the input
  // may keep it waiting.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) std::abort();
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 1) std::abort();
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  ::close(fd);
  return 0;
}
