// One rtnetlink socket of the calling thread's network namespace (internal to
// the routing calls): a request and its answers, or a subscription to groups.
#pragma once

#include <cstdint>
#include <functional>

struct mnl_socket;
struct nlmsghdr;

namespace platform::net {

class CNetlink {
 public:
  using Callback = std::function<void(const nlmsghdr*)>;
  explicit CNetlink(unsigned groups = 0);
  ~CNetlink();
  CNetlink(const CNetlink&) = delete;
  CNetlink& operator=(const CNetlink&) = delete;

  bool IsOpen() const { return m_socket != nullptr; }
  int Fd() const;
  // Sends the request (sequence number and acknowledgement set here) and hands
  // every answer to the callback; 0, or the errno of the failure.
  int Request(nlmsghdr* request, const Callback& onMessage);

 private:
  mnl_socket* m_socket = nullptr;
  unsigned m_port = 0;
  std::uint32_t m_seq = 0;
};

}  // namespace platform::net
