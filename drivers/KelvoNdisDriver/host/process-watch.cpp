#include "drivers/KelvoNdisDriver/host/process-watch.h"

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace kndis {

CProcessWatch::CProcessWatch(CEngine& engine) : m_engine(engine) {
  m_socket = ::socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR);
  if (m_socket < 0) throw std::runtime_error("the process connector cannot be opened");
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = CN_IDX_PROC;
  address.nl_pid = 0;
  // One netlink message: header, connector message, the listen operation.
  alignas(nlmsghdr) char request[NLMSG_SPACE(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))] = {};
  auto* header = reinterpret_cast<nlmsghdr*>(request);
  header->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op));
  header->nlmsg_type = NLMSG_DONE;
  header->nlmsg_pid = static_cast<__u32>(::getpid());
  auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
  message->id.idx = CN_IDX_PROC;
  message->id.val = CN_VAL_PROC;
  message->len = sizeof(proc_cn_mcast_op);
  const proc_cn_mcast_op op = PROC_CN_MCAST_LISTEN;
  std::memcpy(message->data, &op, sizeof op);
  if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::send(m_socket, request, header->nlmsg_len, 0) != static_cast<ssize_t>(header->nlmsg_len)) {
    ::close(m_socket);
    throw std::runtime_error("the process connector cannot be joined");
  }
  m_thread = std::thread([this] { Run(); });
}

CProcessWatch::~CProcessWatch() {
  m_stop = true;
  m_thread.join();
  ::close(m_socket);
}

void CProcessWatch::Run() {
  alignas(nlmsghdr) char buffer[4096];
  while (!m_stop.load()) {
    pollfd p{m_socket, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
    if (n <= 0) continue;
    int left = static_cast<int>(n);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
      const auto* message = static_cast<const cn_msg*>(NLMSG_DATA(header));
      if (message->id.idx != CN_IDX_PROC || message->len < sizeof(proc_event)) continue;
      const auto* event = reinterpret_cast<const proc_event*>(message->data);
      // Threads end too; only the end of a whole process counts.
      if (event->what == proc_event::PROC_EVENT_EXIT &&
          event->event_data.exit.process_pid == event->event_data.exit.process_tgid)
        m_engine.ProcessExited(static_cast<std::uint32_t>(event->event_data.exit.process_pid));
    }
  }
}

}  // namespace kndis
