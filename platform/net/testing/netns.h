// Network namespaces for tests (root only); the machine's own network is never
// touched.
//  - CNetNamespace: a fixture whose test process moves into a new network
//    namespace, and a second namespace (named after the process) holds the other
//    end of a veth pair: here kv0 10.201.0.1/24, there kv1 10.201.0.2/24. The
//    peer namespace is deleted on tear-down, and the process goes back to the
//    namespace it came from, so that the tests after it find the machine's network.
//  - platform_test::InNamespace: runs setup commands and a check in a child
//    process inside a network namespace of its own. The check's complaints come
//    back as text, empty when all held.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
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
    m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(m_home, 0) << "the namespace to come back to";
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
    // The kernel raises the veth's carrier a moment after both ends are up and
    // then clears the "linkdown" mark of its route, which route watchers see as a
    // change. A test starts once the link has settled, so that late change never
    // lands among the ones the test makes.
    bool settled = false;
    for (int i = 0; i < 1000 && !settled; ++i) {
      const std::string link = Output("ip -o link show kv0");
      settled = link.find("LOWER_UP") != std::string::npos && link.find("state UP") != std::string::npos &&
                Output("ip route show dev kv0").find("linkdown") == std::string::npos;
      if (!settled) ::usleep(10000);
    }
    ASSERT_TRUE(settled) << "kv0 never came up: " << Output("ip -o link show kv0");
  }
  void TearDown() override {
    if (m_made) std::system(("ip netns del " + m_peer).c_str());
    if (m_home >= 0) {
      EXPECT_EQ(::setns(m_home, CLONE_NEWNET), 0) << "back to the namespace the test came from";
      ::close(m_home);
      m_home = -1;
    }
  }
  // The peer end's MAC as "aa:bb:cc:dd:ee:ff".
  std::string PeerMac() {
    std::string mac = Output("ip netns exec " + m_peer + " cat /sys/class/net/kv1/address");
    while (!mac.empty() && mac.back() == '\n') mac.pop_back();
    return mac;
  }

  std::string m_peer;
  bool m_made = false;
  int m_home = -1;  // the namespace the test came from
};

}  // namespace platform::net::testing

namespace platform_test {

inline std::string InNamespace(const std::vector<std::string>& setup, const std::function<std::string()>& check) {
  int pipe[2];
  if (::pipe(pipe) != 0) return "pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe[0]);
    std::string result;
    if (::unshare(CLONE_NEWNET) != 0) {
      result = "unshare failed";
    } else {
      for (const auto& command : setup) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) result += "setup failed: " + command + "\n";
      }
      if (result.empty()) {
        try {
          result = check();
        } catch (...) {
          result = "the check threw";
        }
      }
    }
    (void)!::write(pipe[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string out;
  char buf[1024];
  for (ssize_t n; (n = ::read(pipe[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

}  // namespace platform_test
