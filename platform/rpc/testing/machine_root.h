// A temporary machine root for one test, reachable by other local users (tests
// that run a second process as another user), removed with everything in it.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace rpc_test {

class CMachineRoot {
 public:
  CMachineRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-rpc-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    m_path = pattern;
    ::chmod(m_path.c_str(), 0755);
    ::setenv("KELVO_MACHINE_ROOT", m_path.c_str(), 1);
  }
  ~CMachineRoot() {
    ::unsetenv("KELVO_MACHINE_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  CMachineRoot(const CMachineRoot&) = delete;
  CMachineRoot& operator=(const CMachineRoot&) = delete;

  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace rpc_test
