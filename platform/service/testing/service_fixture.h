// A machine root of its own for a test that uses the service manager, and the
// guarantee that the test leaves no process behind: on tear-down every service
// still running is stopped and the supervisor is waited for until it has ended
// (it holds services/scm.lock for its whole life).
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/base/errors.h"
#include "platform/base/testing/machine-root.h"
#include "platform/service/service.h"

namespace platform::svc::testing {

// Waits on a condition with a generous bound; never a fixed sleep.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds bound = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline std::filesystem::path ProgramFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

class CServiceFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    SC_HANDLE scm = m_installed.empty() ? nullptr : OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (scm) {
      for (const std::wstring& name : m_installed) {
        if (SC_HANDLE s = OpenServiceW(scm, name.c_str(), SERVICE_ALL_ACCESS)) {
          SERVICE_STATUS st{};
          ControlService(s, SERVICE_CONTROL_STOP, &st);
          WaitFor([&] { return QueryServiceStatus(s, &st) && st.dwCurrentState == SERVICE_STOPPED; });
          DeleteService(s);
          CloseServiceHandle(s);
        }
      }
      CloseServiceHandle(scm);
    }
    EXPECT_TRUE(SupervisorEnds()) << "the supervisor did not end once idle";
  }

  // True once the supervisor of this machine root has ended.
  bool SupervisorEnds() {
    const auto lock = m_root / "services/scm.lock";
    if (!std::filesystem::exists(lock)) return true;
    const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    const bool ended = WaitFor([&] { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; });
    ::close(fd);
    return ended;
  }

  // Installs the test service program under a name; the caller closes the handle.
  SC_HANDLE Install(SC_HANDLE scm, const std::wstring& name, const std::wstring& behaviour = L"",
                    const wchar_t* dependencies = nullptr) {
    std::wstring path = L"\"" + (ProgramFolder() / "kelvo-test-service").wstring() + L"\"";
    if (!behaviour.empty()) path += L" " + behaviour;
    SC_HANDLE s = CreateServiceW(scm, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr,
                                 dependencies, nullptr, nullptr);
    if (s) m_installed.insert(m_installed.begin(), name);  // dependents first on tear-down
    return s;
  }

  DWORD State(SC_HANDLE s) {
    SERVICE_STATUS st{};
    return QueryServiceStatus(s, &st) ? st.dwCurrentState : 0;
  }

  bool WaitForState(SC_HANDLE s, DWORD state) {
    return WaitFor([&] { return State(s) == state; });
  }

  std::string ServiceLog(const std::string& name) {
    std::ifstream in(m_root / (name + ".log"));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  void Release(const std::string& name) { std::ofstream(m_root / (name + ".go")) << "go"; }

  ob_test::CMachineRoot m_machine{{.prefix = "svc", .subfolder = {}, .reachable = false}};
  const std::filesystem::path& m_root = m_machine.Path();
  std::vector<std::wstring> m_installed;
};

}  // namespace platform::svc::testing
