// The interface the local RPC tests serve and call, with a callback and the
// error record the services' interfaces end with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "platform/rpc/interface.h"

namespace rpc_test {

struct SError {
  std::int32_t code = 0;
  std::optional<std::string> text;
  auto Tie() { return std::tie(code, text); }
  auto Tie() const { return std::tie(code, text); }
};

struct SCaller {
  std::int32_t uid = -1;
  std::int32_t pid = -1;
  auto Tie() { return std::tie(uid, pid); }
  auto Tie() const { return std::tie(uid, pid); }
};

struct TestRpc {
  static constexpr const char* kUuid = "6b1d0f52-3a4e-4c1b-9d0e-2f7a8c5e4b31";
  // Asks the client for a word through AskWord and answers "<greeting> <word>",
  // with the caller the server saw.
  using Greet = platform::rpc::Procedure<TestRpc, 0, void(const std::string&, std::string*, SCaller*, SError*)>;
  // Raises the status given.
  using Raise = platform::rpc::Procedure<TestRpc, 1, void(std::int32_t)>;
  // How many calls the serving thread runs at this moment (nested calls count).
  using Depth = platform::rpc::Procedure<TestRpc, 2, void(std::int32_t*)>;
  // Waits until the test lets the call end.
  using Block = platform::rpc::Procedure<TestRpc, 3, void()>;

  // The client's word for a question.
  using AskWord = platform::rpc::Callback<TestRpc, 0, void(const std::string&, std::string*, std::int32_t*, SError*)>;
};

}  // namespace rpc_test
