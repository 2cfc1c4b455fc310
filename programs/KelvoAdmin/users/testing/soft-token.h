// SoftHSM2 as a test machine's eToken library: a token store of its own in
// `folder` (made afresh, SOFTHSM2_CONF naming its configuration), one token
// "Kelvo Token" initialised with the PIN 1234 (security officer 5678), and
// the library `module` linked as eTPKCS11.so in the machine's `system` folder.
// Header only: the users area's token tests share it.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace users_test {

// Runs a program with its standard output dropped: its exit status, or -1.
inline int RunQuietly(std::vector<std::string> args) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (!::freopen("/dev/null", "w", stdout)) ::_exit(126);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the token was initialised (softhsm2-util's status 0).
inline bool MakeSoftToken(const std::filesystem::path& folder, const std::filesystem::path& system,
                          const std::string& module) {
  namespace fs = std::filesystem;
  fs::remove_all(folder);
  fs::create_directories(folder / "tokens");
  std::ofstream(folder / "softhsm2.conf") << "directories.tokendir = " << (folder / "tokens").string()
                                          << "\nobjectstore.backend = file\nlog.level = ERROR\n";
  ::setenv("SOFTHSM2_CONF", (folder / "softhsm2.conf").c_str(), 1);
  const int status = RunQuietly({"softhsm2-util", "--init-token", "--free", "--label", "Kelvo Token", "--pin", "1234",
                                 "--so-pin", "5678"});
  fs::create_directories(system);
  fs::remove(system / "eTPKCS11.so");
  fs::create_symlink(module, system / "eTPKCS11.so");
  return status == 0;
}

}  // namespace users_test
