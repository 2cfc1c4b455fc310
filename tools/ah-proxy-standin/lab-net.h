// CLabNet: three throw-away network namespaces joined by veth pairs, for runs
// of the packet path end to end (root only):
//
//   workstation  ws0 10.77.1.2/24 ---- px0 10.77.1.1/24  proxy
//                                        px1 10.77.2.1/24  ---- sv0 10.77.2.2/24  protected host
//
// The workstation reaches the protected network 10.77.2.0/24 through the proxy
// on links of 1500 bytes (the signing's 185 bytes are the driver's to fit). The
// proxy does not forward: what it lets through to the protected host it sends
// itself, and the host's replies are dropped on arrival after the proxy has
// taken them off the wire. The namespaces' names carry a tag ending in the
// process id, so runs side by side do not meet; the destructor removes them,
// and a new run removes those of runs whose process is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ah_proxy {

inline constexpr std::uint32_t kWorkstation = 0x0A4D0102;  // 10.77.1.2
inline constexpr std::uint32_t kProxy = 0x0A4D0101;        // 10.77.1.1
inline constexpr std::uint32_t kProtectedHost = 0x0A4D0202;  // 10.77.2.2
inline constexpr std::uint32_t kProtectedNet = 0x0A4D0200, kProtectedMask = 0xFFFFFF00;

class CLabNet {
 public:
  // Throws std::runtime_error naming the command that failed.
  explicit CLabNet(const std::string& tag);
  ~CLabNet();
  CLabNet(const CLabNet&) = delete;
  CLabNet& operator=(const CLabNet&) = delete;

  const std::string& Workstation() const { return m_ws; }
  const std::string& Proxy() const { return m_px; }
  const std::string& Host() const { return m_sv; }

  // Moves the calling thread into a namespace (its later sockets and children
  // live there).
  static void Enter(const std::string& ns);
  // Runs `work` on a thread of its own inside the namespace and waits for it;
  // sockets it makes stay in that namespace. Rethrows what it threw.
  static void RunIn(const std::string& ns, const std::function<void()>& work);
  // Runs a command line without a shell inside the namespace; its exit status.
  static int Exec(const std::string& ns, const std::vector<std::string>& command);

 private:
  void Must(const std::vector<std::string>& command);
  std::string m_ws, m_px, m_sv;
};

// Runs a system tool (found on the search path) with its output discarded and
// waits for it; its exit status, -1 when it could not start.
int RunQuietly(const std::vector<std::string>& command);

}  // namespace ah_proxy
