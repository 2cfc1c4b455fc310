// The local authentication service's session interface as a test serves it in
// its own process: every question about a session's rights is kept in order
// and held until the test lets it go with the flags to answer. One at a time
// per process. With a running service's interface to stand in for, that one
// is taken off while the stand-in lives and put back after it.
//
//   ctrl_test::CRightsStandin rights(L"7");
//   ... a question comes ...
//   ASSERT_TRUE(rights.WaitForQuestions(1));
//   rights.Answer(1);  // the oldest held question gets the flags 1
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "authsvc-contract/rpc-contract.h"
#include "platform/rpc/rpc.h"

namespace ctrl_test {

class CRightsStandin {
 public:
  // Serves the interface on the instance's endpoint; `replaced` (a registered
  // interface of the same kind) is taken off first.
  explicit CRightsStandin(const std::wstring& instance, RPC_IF_HANDLE replaced = nullptr) : m_replaced(replaced) {
    s_current = this;
    static const RPC_IF_HANDLE served = platform::rpc::ServerInterface<authsvc_rpc::SessionRpc>(
        {platform::rpc::Serve<authsvc_rpc::SessionRpc::GetSession>(&Serve)});
    m_served = served;
    if (m_replaced != nullptr) {
      EXPECT_EQ(RpcServerUnregisterIf(m_replaced, nullptr, 1), 0);
    }
    const std::wstring endpoint = authsvc_rpc::EndpointName(authsvc_rpc::SessionRpc::kEndpointBase, instance);
    const RPC_STATUS used = RpcServerUseProtseqEpW(L"ncalrpc", 10, endpoint.c_str(), nullptr);
    EXPECT_TRUE(used == 0 || used == static_cast<RPC_STATUS>(RPC_S_DUPLICATE_ENDPOINT)) << used;
    EXPECT_EQ(RpcServerRegisterIfEx(m_served, nullptr, nullptr, RPC_IF_AUTOLISTEN | RPC_IF_ALLOW_LOCAL_ONLY, 1234,
                                    nullptr),
              0);
  }
  // Lets every held question go (unanswered ones get no rights) and waits for
  // the calls to end.
  ~CRightsStandin() {
    {
      std::lock_guard guard(m_lock);
      m_closing = true;
    }
    m_changed.notify_all();
    RpcServerUnregisterIf(m_served, nullptr, 1);
    if (m_replaced != nullptr)
      RpcServerRegisterIfEx(m_replaced, nullptr, nullptr, RPC_IF_AUTOLISTEN | RPC_IF_ALLOW_LOCAL_ONLY, 1234, nullptr);
    s_current = nullptr;
  }
  CRightsStandin(const CRightsStandin&) = delete;
  CRightsStandin& operator=(const CRightsStandin&) = delete;

  // The questions asked so far (held or answered).
  int Questions() {
    std::lock_guard guard(m_lock);
    return m_asked;
  }
  // Until at least `count` questions have come, within a bound.
  bool WaitForQuestions(int count, std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, bound, [&] { return m_asked >= count; });
  }
  // The oldest question not yet answered gets these flags (now, or when it comes).
  void Answer(std::int32_t flags) {
    {
      std::lock_guard guard(m_lock);
      m_answers.push_back(flags);
    }
    m_changed.notify_all();
  }

 private:
  static void Serve(RPC_BINDING_HANDLE, std::int32_t, std::int32_t* authenticated, std::int32_t* flags,
                    authsvc_rpc::SRpcError* error) {
    *error = {};
    *authenticated = 0;
    *flags = 0;
    CRightsStandin* self = s_current.load();
    if (self == nullptr) return;
    std::unique_lock lock(self->m_lock);
    ++self->m_asked;
    self->m_changed.notify_all();
    // Held within a bound longer than any test's step, never for ever.
    if (!self->m_changed.wait_for(lock, std::chrono::seconds(60),
                                  [&] { return self->m_closing || !self->m_answers.empty(); }))
      return;
    if (self->m_answers.empty()) return;
    *authenticated = 1;
    *flags = self->m_answers.front();
    self->m_answers.pop_front();
  }

  static inline std::atomic<CRightsStandin*> s_current{nullptr};
  RPC_IF_HANDLE m_replaced = nullptr;
  RPC_IF_HANDLE m_served = nullptr;
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_asked = 0;
  std::deque<std::int32_t> m_answers;
  bool m_closing = false;
};

}  // namespace ctrl_test
