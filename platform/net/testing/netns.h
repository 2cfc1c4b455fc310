// A network of the test's own: the test process moves into a new network
// namespace, and a second namespace (named after the process) holds the other
// end of a veth pair: here kv0 10.201.0.1/24, there kv1 10.201.0.2/24. The
// machine's own namespace is never touched. Needs root; the peer namespace is
// deleted on tear-down.
#pragma once

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform::net::testing {

inline std::string Output(const std::string& command) {
  std::string text;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), p)) text += buffer;
    ::pclose(p);
  }
  return text;
}

class CNetNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    struct stat before {};
    ::stat("/proc/self/ns/net", &before);
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
    struct stat after {};
    ::stat("/proc/self/ns/net", &after);
    ASSERT_NE(before.st_ino, after.st_ino) << "still in the machine's namespace";
    m_peer = "kelvo-rt-" + std::to_string(::getpid());
    const std::string in = "ip netns exec " + m_peer + " ";
    const std::vector<std::string> commands{"ip link set lo up",
                                            "ip netns add " + m_peer,
                                            "ip link add kv0 type veth peer name kv1",
                                            "ip link set kv1 netns " + m_peer,
                                            "ip addr add 10.201.0.1/24 dev kv0",
                                            "ip link set kv0 up",
                                            in + "ip addr add 10.201.0.2/24 dev kv1",
                                            in + "ip link set kv1 up",
                                            in + "ip link set lo up"};
    for (const std::string& c : commands) {
      ASSERT_EQ(std::system((c + " 2>&1").c_str()), 0) << c;
      if (c.rfind("ip netns add", 0) == 0) m_made = true;
    }
  }
  void TearDown() override {
    if (m_made) std::system(("ip netns del " + m_peer).c_str());
  }
  // The peer end's MAC as "aa:bb:cc:dd:ee:ff".
  std::string PeerMac() {
    std::string mac = Output("ip netns exec " + m_peer + " cat /sys/class/net/kv1/address");
    while (!mac.empty() && mac.back() == '\n') mac.pop_back();
    return mac;
  }

  std::string m_peer;
  bool m_made = false;
};

}  // namespace platform::net::testing
