/*
 * Builds and tears down a lab network of three namespaces by running ip, sysctl and iptables: a
 * workstation and a protected host, each joined by a veth pair to a proxy between them. The
 * constructor clears leftovers, then adds namespaces, links, addresses and routes in that order,
 * since each needs the one before. Code gets into a namespace by its name, on the calling thread
 * or on a temporary one.
 */
#include "tools/ah-proxy-standin/lab-net.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cctype>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/process/process.h"

namespace ah_proxy {
namespace {

int Run(const std::vector<std::string>& command) { return RunQuietly(command); }

std::string Text(const std::vector<std::string>& command) {
  std::string text;
  for (const auto& word : command) text += (text.empty() ? "" : " ") + word;
  return text;
}

// Namespaces of earlier runs that were killed: "kelvo-<word><pid>-<role>" whose
// process is gone.
void RemoveStale() {
  // With an error code, a missing /var/run/netns gives an empty loop instead of an exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/var/run/netns", error)) {
    const std::string name = entry.path().filename().string();
    const auto dash = name.rfind('-');
    if (name.rfind("kelvo-", 0) != 0 || dash == std::string::npos || dash <= 6) continue;
    // Walks back from the last dash over the pid: in "kelvo-pxt4242-ws" the dash is at 13 and
    // digits stops at 9, giving "4242".
    std::size_t digits = dash;
    while (digits > 6 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
    if (digits == dash) continue;
    // A live pid keeps its namespaces, so runs side by side don't delete each other's.
    if (!std::filesystem::exists("/proc/" + name.substr(digits, dash - digits))) Run({"ip", "netns", "del", name});
  }
}

}  // namespace

void CLabNet::Must(const std::vector<std::string>& command) {
  if (Run(command) != 0) throw std::runtime_error("failed: " + Text(command));
}

CLabNet::CLabNet(const std::string& tag) : m_ws("kelvo-" + tag + "-ws"), m_px("kelvo-" + tag + "-px"), m_sv("kelvo-" + tag + "-sv") {
  RemoveStale();
  // RemoveStale passes over names with a live pid, this process's own included; failure is
  // ignored, as normally there is nothing to delete.
  for (const auto* ns : {&m_ws, &m_px, &m_sv}) Run({"ip", "netns", "del", *ns});  // a crashed run's
  try {
    for (const auto* ns : {&m_ws, &m_px, &m_sv}) {
      Must({"ip", "netns", "add", *ns});
      Must({"ip", "-n", *ns, "link", "set", "lo", "up"});
    }
    Must({"ip", "-n", m_ws, "link", "add", "ws0", "type", "veth", "peer", "name", "px0", "netns", m_px});
    Must({"ip", "-n", m_sv, "link", "add", "sv0", "type", "veth", "peer", "name", "px1", "netns", m_px});
    Must({"ip", "-n", m_ws, "addr", "add", "10.77.1.2/24", "dev", "ws0"});
    Must({"ip", "-n", m_px, "addr", "add", "10.77.1.1/24", "dev", "px0"});
    Must({"ip", "-n", m_px, "addr", "add", "10.77.2.1/24", "dev", "px1"});
    Must({"ip", "-n", m_sv, "addr", "add", "10.77.2.2/24", "dev", "sv0"});
    Must({"ip", "-n", m_ws, "link", "set", "ws0", "up"});
    Must({"ip", "-n", m_px, "link", "set", "px0", "up"});
    Must({"ip", "-n", m_px, "link", "set", "px1", "up"});
    Must({"ip", "-n", m_sv, "link", "set", "sv0", "up"});
    Must({"ip", "-n", m_ws, "route", "add", "10.77.2.0/24", "via", "10.77.1.1"});
    Must({"ip", "-n", m_sv, "route", "add", "default", "via", "10.77.2.1"});
    Must({"ip", "netns", "exec", m_px, "sysctl", "-qw", "net.ipv4.ip_forward=0"});
    // Nothing crosses the proxy but what it sends itself.
    Must({"ip", "netns", "exec", m_px, "iptables", "-w", "-t", "raw", "-A", "PREROUTING", "-i", "px1", "-d",
          "10.77.1.0/24", "-j", "DROP"});
    Must({"ip", "netns", "exec", m_px, "iptables", "-w", "-t", "raw", "-A", "PREROUTING", "-i", "px0", "-d",
          "10.77.2.0/24", "-j", "DROP"});
  } catch (...) {
    // A constructor that throws gets no destructor call, so the cleanup is repeated here.
    for (const auto* ns : {&m_ws, &m_px, &m_sv}) Run({"ip", "netns", "del", *ns});
    throw;
  }
}

CLabNet::~CLabNet() {
  for (const auto* ns : {&m_ws, &m_px, &m_sv}) Run({"ip", "netns", "del", *ns});
}

// Moves the calling thread alone; threads it starts later inherit the namespace, and nothing here
// moves it back.
void CLabNet::Enter(const std::string& ns) {
  const std::string path = "/var/run/netns/" + ns;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("no namespace " + ns);
  const int result = ::setns(fd, CLONE_NEWNET);
  ::close(fd);
  if (result != 0) throw std::runtime_error("cannot enter namespace " + ns);
}

// The caller's own namespace stays as it was, and sockets opened by the work stay in `ns` after
// the thread ends. An exception is carried across the join, since one leaving a thread would
// terminate the process.
void CLabNet::RunIn(const std::string& ns, const std::function<void()>& work) {
  std::exception_ptr error;
  std::thread([&] {
    try {
      Enter(ns);
      work();
    } catch (...) {
      error = std::current_exception();
    }
  }).join();
  if (error) std::rethrow_exception(error);
}

int CLabNet::Exec(const std::string& ns, const std::vector<std::string>& command) {
  std::vector<std::string> full{"ip", "netns", "exec", ns};
  full.insert(full.end(), command.begin(), command.end());
  return Run(full);
}

// Waits without a time limit; -1 means an empty command or one that did not start.
int RunQuietly(const std::vector<std::string>& command) {
  if (command.empty()) return -1;
  platform::CProcess child;
  const std::string program = platform::FindProgramOnPath(command[0]);
  if (child.Start({.program = program,
                   .arguments = {command.begin() + 1, command.end()},
                   .output = platform::ProcessOutput::kDiscard}) != 0) {
    return -1;
  }
  child.Wait(platform::CProcess::kForever);
  return static_cast<int>(child.ExitCode());
}

}  // namespace ah_proxy
