#include "platform/base/testing/machine-root.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <algorithm>
#include <stdexcept>

#include "platform/base/system.h"
#include "platform/kernel/named.h"

namespace ob_test {

namespace fs = std::filesystem;

CMachineRoot::CMachineRoot(const Options& options) {
  std::string pattern = (fs::temp_directory_path() / ("kelvo-" + options.prefix + "-XXXXXX")).native();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary machine root");
  m_folder = pattern;
  if (options.reachable) ::chmod(m_folder.c_str(), 0755);
  m_root = options.subfolder.empty() ? m_folder : m_folder / options.subfolder;
  Enter();
}

CMachineRoot::CMachineRoot(fs::path root) : m_folder(root), m_root(std::move(root)) { Enter(); }

void CMachineRoot::Enter() {
  fs::create_directories(m_root);
  if (const char* v = std::getenv("KELVO_MACHINE_ROOT")) m_previous = v;
  ::setenv("KELVO_MACHINE_ROOT", m_root.c_str(), 1);
}

CMachineRoot::~CMachineRoot() {
  if (m_previous) {
    ::setenv("KELVO_MACHINE_ROOT", m_previous->c_str(), 1);
  } else {
    ::unsetenv("KELVO_MACHINE_ROOT");
  }
  platform::kernel::detail::RemoveNamespaceFolders(m_root);
  std::error_code ec;
  fs::remove_all(m_folder, ec);
}

bool OnDefaultMachineRoot() {
  const char* v = std::getenv("KELVO_MACHINE_ROOT");
  if (v == nullptr || *v == '\0') return true;
  return IsDefaultMachineRoot(v);
}

bool IsDefaultMachineRoot(const fs::path& given) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(fs::absolute(given, ec), ec);
  const fs::path own = fs::weakly_canonical(platform::DefaultMachineRoot().parent_path(), ec);
  const auto [end, rest] = std::mismatch(own.begin(), own.end(), root.begin(), root.end());
  return end == own.end();
}

}  // namespace ob_test
