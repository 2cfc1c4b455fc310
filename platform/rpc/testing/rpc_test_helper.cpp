// A second process for the local RPC tests:
//   [--uid N] call ENDPOINT GREETING WORD   calls Greet; answers AskWord with WORD,
//       making a nested Depth call from inside the callback (the word "die": the
//       process ends inside the callback instead); prints
//       "<answer>|<uid>|<pid>|<error code>", or "status=<n>" when the call fails
//   hold ENDPOINT                            takes the endpoint, prints "ready" and
//       keeps it until its standard input closes
// --uid runs the command as user N (the caller must be root). 100: bad arguments.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/base/testing/run_as.h"
#include "platform/rpc/rpc.h"
#include "platform/rpc/testing/test_interface.h"

namespace {

std::string g_word;

void AskWord(RPC_BINDING_HANDLE binding, const std::string& question, std::string* answer, std::int32_t* depth,
             rpc_test::SError* error) {
  if (g_word == "die") ::_exit(3);
  if (question != "who?") error->code = 87;
  *answer = g_word;
  rpc_test::TestRpc::Depth::Call(binding, depth);
}

std::wstring Wide(const char* s) { return std::wstring(s, s + std::string_view(s).size()); }

}  // namespace

int main(int argc, char** argv) {
  if (!platform_test::TakeUidSwitch(argc, argv)) return 101;
  if (argc < 3) return 100;
  const std::string_view command = argv[1];
  const std::wstring endpoint = Wide(argv[2]);
  if (command == "call" && argc == 5) {
    g_word = argv[4];
    platform::rpc::ClientCallbacks<rpc_test::TestRpc>({platform::rpc::Serve<rpc_test::TestRpc::AskWord>(&AskWord)});
    RPC_WSTR text = nullptr;
    RPC_BINDING_HANDLE binding = nullptr;
    if (RpcStringBindingComposeW(nullptr, L"ncalrpc", nullptr, endpoint.c_str(), nullptr, &text) != 0 ||
        RpcBindingFromStringBindingW(text, &binding) != 0) {
      return 102;
    }
    RpcStringFreeW(&text);
    std::string answer;
    rpc_test::SCaller caller;
    rpc_test::SError error;
    try {
      rpc_test::TestRpc::Greet::Call(binding, argv[3], &answer, &caller, &error);
    } catch (const platform::rpc::CRpcException& e) {
      std::cout << "status=" << e.Status() << std::endl;
      return 0;
    }
    std::cout << answer << "|" << caller.uid << "|" << caller.pid << "|" << error.code << std::endl;
    RpcBindingFree(&binding);
    return 0;
  }
  if (command == "hold" && argc == 3) {
    const RPC_STATUS status = RpcServerUseProtseqEpW(L"ncalrpc", 10, endpoint.c_str(), nullptr);
    std::cout << (status == 0 ? std::string("ready") : "status=" + std::to_string(status)) << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }
  return 100;
}
