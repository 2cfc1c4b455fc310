/*
 * Reports ended processes to the engine from one background thread. The constructor settles on a
 * source for the object's whole life: Run waits for kernel exit events, and Poll compares session
 * owners with /proc. Either loop ends when the destructor sets m_stop. ProcessExited runs on that
 * thread, so the engine must outlive this object.
 */
#include "drivers/KelvoNdisDriver/host/process-watch.h"

#include "pktlink/pktlink-records.h"

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <chrono>
#include <filesystem>
#include <string>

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
  // A failed bind or incomplete send falls back to polling instead of throwing. m_socket returns
  // to -1 before the thread starts, since Polling() reads it.
  if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::send(m_socket, request, header->nlmsg_len, 0) != static_cast<ssize_t>(header->nlmsg_len)) {
    ::close(m_socket);
    m_socket = -1;
    m_thread = std::thread([this] { Poll(); });
    return;
  }
  m_thread = std::thread([this] { Run(); });
}

// The join comes before the close because Run still uses the descriptor until it sees m_stop. An
// idle loop notices within about 200 ms.
CProcessWatch::~CProcessWatch() {
  m_stop = true;
  m_thread.join();
  if (m_socket >= 0) ::close(m_socket);
}

void CProcessWatch::Poll() {
  // The processes that own sessions, from the engine's own session dump; one
  // that is gone from /proc is told once.
  std::set<std::uint32_t> told;
  int ticks = 0;
  while (!m_stop.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Five sleeps of 100 ms make one look per half second, while m_stop is still checked at each
    // sleep.
    if (++ticks < 5) continue;
    ticks = 0;
    Bytes head(8, 0);
    DWORD bytes = 0;
    if (m_engine.Control(pktlink::kQuerySessions, head, bytes) != STATUS_SUCCESS) continue;
    std::uint32_t total = 0;
    std::memcpy(&total, head.data() + 4, 4);
    // A total of 122 (8 + 2 * 57) gives 122 + 912 = 1034 bytes, enough for 18 records.
    Bytes dump(std::max<std::uint32_t>(total, 8) + 57 * 16, 0);  // room for sessions opened meanwhile
    if (m_engine.Control(pktlink::kQuerySessions, dump, bytes) != STATUS_SUCCESS) continue;
    std::uint32_t count = 0;
    std::memcpy(&count, dump.data(), 4);
    std::set<std::uint32_t> owners;
    // The size check keeps reads inside the dump even if count is larger than what fits. Record 1
    // starts at 65, with its pid at 106.
    for (std::uint32_t i = 0; i < count && 8 + 57 * (i + 1) <= dump.size(); ++i) {
      std::uint32_t pid = 0;
      std::memcpy(&pid, dump.data() + 8 + 57 * i + 41, 4);
      if (pid != 0 && pid != kPidDrop && pid != kPidPass) owners.insert(pid);
    }
    for (const std::uint32_t pid : owners) {
      std::error_code error;
      // A lookup that fails sets error and must not count as an exit, or a living process would be
      // reported.
      if (!told.count(pid) && !std::filesystem::exists("/proc/" + std::to_string(pid), error) && !error) {
        m_engine.ProcessExited(pid);
        told.insert(pid);
      }
    }
    // Forgetting pids that own no session lets a reused pid be reported again.
    std::erase_if(told, [&](std::uint32_t pid) { return !owners.count(pid); });
  }
}

void CProcessWatch::Run() {
  alignas(nlmsghdr) char buffer[4096];
  while (!m_stop.load()) {
    pollfd p{m_socket, POLLIN, 0};
    // The timeout lets the loop recheck m_stop when no events arrive.
    if (::poll(&p, 1, 200) <= 0) continue;
    const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
    if (n <= 0) continue;
    int left = static_cast<int>(n);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
      // Both length checks must precede the copy below, which reads a whole proc_event.
      if (NLMSG_PAYLOAD(header, 0) < sizeof(cn_msg) + sizeof(proc_event)) continue;
      const auto* message = static_cast<const cn_msg*>(NLMSG_DATA(header));
      if (message->id.idx != CN_IDX_PROC || message->len < sizeof(proc_event)) continue;
      // The event follows the 20-byte connector header, which breaks its 8-byte
      // alignment: it is copied out rather than read in place.
      proc_event event;
      std::memcpy(&event, message->data, sizeof event);
      // Threads end too; only the end of a whole process counts.
      if (event.what == proc_event::PROC_EVENT_EXIT &&
          event.event_data.exit.process_pid == event.event_data.exit.process_tgid)
        m_engine.ProcessExited(static_cast<std::uint32_t>(event.event_data.exit.process_pid));
    }
  }
}

}  // namespace kndis
