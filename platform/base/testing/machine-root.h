// Machine roots for tests. Every test program runs on a root of its own (the kit's
// main makes one before the first test); a test or a case that needs a fresh,
// empty machine makes a CMachineRoot, which names itself in KELVO_MACHINE_ROOT for
// its lifetime and puts back the root it replaced when it ends.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ob_test {

class CMachineRoot {
 public:
  struct Options {
    // The temporary folder's name starts "kelvo-<prefix>-".
    std::string prefix = "test";
    // The machine root inside the folder ("machine"), or the folder itself (empty),
    // for tests that keep files of their own beside the machine.
    std::filesystem::path subfolder{};
    // Other local users may enter the folder (tests that run a second process as
    // another user); otherwise it is the test user's alone.
    bool reachable = false;
  };

  CMachineRoot() : CMachineRoot(Options{}) {}
  explicit CMachineRoot(const Options& options);
  // Makes the machine root at `root` (created if missing, removed at the end).
  explicit CMachineRoot(std::filesystem::path root);
  ~CMachineRoot();
  CMachineRoot(const CMachineRoot&) = delete;
  CMachineRoot& operator=(const CMachineRoot&) = delete;

  // The machine root (what KELVO_MACHINE_ROOT names).
  const std::filesystem::path& Path() const { return m_root; }
  // The temporary folder that holds it, removed with everything in it.
  const std::filesystem::path& Folder() const { return m_folder; }

 private:
  void Enter();

  std::filesystem::path m_folder;
  std::filesystem::path m_root;
  std::optional<std::string> m_previous;
};

// True when the machine root the platform would use now is the machine's own
// default one (KELVO_MACHINE_ROOT unset or naming a folder under it).
bool OnDefaultMachineRoot();
// The same for a given root.
bool IsDefaultMachineRoot(const std::filesystem::path& root);

}  // namespace ob_test
