/*
 * Turns the value of a password option into the password itself. The form of the value picks the
 * source: standard input, a private file, or the value as it stands when the environment allows
 * that. Both outputs are cleared first, so a refused call leaves `secret` empty and a sentence in
 * `message`.
 */
#include "platform/base/secret-argument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/base/errors.h"
#include "platform/base/unique-fd.h"

namespace platform {
namespace {

// One line from the descriptor, at most 4 KiB, without its line end; false
// when nothing came before the end.
bool ReadLine(int fd, std::string& line) {
  line.clear();
  bool any = false;
  char c = 0;
  while (line.size() < 4096) {
    // One byte at a time, so that nothing after the line end is taken from standard input; a
    // larger read would swallow it.
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Set before the line end is tested: a bare line end counts as an empty line, an immediate end
    // of input as none.
    any = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

std::string Ways(std::string_view option) {
  const std::string o(option);
  return "give it with \"" + o + " -\" (standard input) or \"" + o + " @FILE\" (a file only you may read)";
}

}  // namespace

bool SecretsOnCommandLineAllowed() {
  const char* allowed = std::getenv("KELVO_TEST_SECRETS_ON_COMMAND_LINE");
  return allowed != nullptr && std::string_view(allowed) == "1";
}

DWORD ReadSecretArgument(std::string_view option, std::string_view value, std::string& secret, std::string& message) {
  secret.clear();
  message.clear();
  if (value == "-") {
    if (ReadLine(STDIN_FILENO, secret)) return ERROR_SUCCESS;
    message = "The password for " + std::string(option) + " could not be read from standard input.";
    return ERROR_READ_FAULT;
  }
  if (!value.empty() && value.front() == '@') {
    const std::string path(value.substr(1));
    CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
      // Kept at once, because building the message may change errno.
      const int error = errno;
      message = "The password file " + path + " cannot be opened: " + std::strerror(error) + ".";
      // A link is refused as a file of someone else's would be.
      return error == ELOOP ? ERROR_ACCESS_DENIED : Win32FromErrno(error);
    }
    struct stat st {};
    // The open descriptor is checked, not the path, so the file judged is the file read. Mode 0640
    // fails (0640 & 077 is 040); 0600 and 0400 pass.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
      message = "The password file " + path + " must be a file of yours that nobody else may read (mode 0600).";
      return ERROR_ACCESS_DENIED;
    }
    ReadLine(fd.Get(), secret);
    return ERROR_SUCCESS;
  }
  if (SecretsOnCommandLineAllowed()) {
    secret.assign(value);
    return ERROR_SUCCESS;
  }
  message = "A password on the command line can be read by every local user: " + Ways(option) + ".";
  return ERROR_INVALID_PARAMETER;
}

}  // namespace platform
