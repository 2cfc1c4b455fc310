// SoftHSM2 as a test machine's eToken library: a token store of its own in
// `folder` (made afresh, SOFTHSM2_CONF naming its configuration), one token
// "Kelvo Token" initialised with the PIN 1234 (security officer 5678), and
// the library `module` linked as eTPKCS11.so in the machine's `system` folder.
// Header only: the users area's token tests share it (they link test_process).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commonlib/testing/run-program.h"
#include "platform/process/process.h"

namespace users_test {

// Whether the token was initialised (softhsm2-util's status 0).
inline bool MakeSoftToken(const std::filesystem::path& folder, const std::filesystem::path& system,
                          const std::string& module) {
  namespace fs = std::filesystem;
  fs::remove_all(folder);
  fs::create_directories(folder / "tokens");
  std::ofstream(folder / "softhsm2.conf") << "directories.tokendir = " << (folder / "tokens").string()
                                          << "\nobjectstore.backend = file\nlog.level = ERROR\n";
  ::setenv("SOFTHSM2_CONF", (folder / "softhsm2.conf").c_str(), 1);
  const auto made = ob_test::RunProgram(platform::FindProgramOnPath("softhsm2-util"),
                                        {"--init-token", "--free", "--label", "Kelvo Token", "--pin", "1234", "--so-pin",
                                         "5678"});
  fs::create_directories(system);
  fs::remove(system / "eTPKCS11.so");
  fs::create_symlink(module, system / "eTPKCS11.so");
  return made.status == 0;
}

}  // namespace users_test
