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

namespace {

// The path with its links resolved where this process may look, else as written:
// a folder the process may not enter (another user's home after a test child
// changed its user) must not come back empty, which would match every path.
fs::path Resolved(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec).lexically_normal();
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  return ec || resolved.empty() ? absolute : resolved;
}

}  // namespace

bool IsDefaultMachineRoot(const fs::path& given) {
  const fs::path root = Resolved(given);
  const fs::path own = Resolved(platform::DefaultMachineRoot().parent_path());
  if (own.empty() || !own.has_relative_path()) return false;
  const auto [end, rest] = std::mismatch(own.begin(), own.end(), root.begin(), root.end());
  return end == own.end();
}

}  // namespace ob_test
