// How the programs of the system take a password from their command line
// without showing it there: every local user reads a process's arguments
// (/proc/<pid>/cmdline, ps), for as long as it runs.
//
// A password option's value names where the password is:
//   "-"       one line of standard input (its line end taken off);
//   "@PATH"   the first line of a file the caller owns and nobody else may read
//             or write (mode 0600 or narrower), opened without following a link;
//   other     the password itself: refused, unless the environment of a test
//             sets KELVO_TEST_SECRETS_ON_COMMAND_LINE=1.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform {

// Reads the password `value` names into `secret`: ERROR_SUCCESS, or the error
// (ERROR_INVALID_PARAMETER for a password on the command line, ERROR_ACCESS_DENIED
// for a file others may read or that is not the caller's, the file's own error,
// ERROR_READ_FAULT for standard input that ends first) with `message`, a sentence
// for the user naming `option` and the ways to give it.
DWORD ReadSecretArgument(std::string_view option, std::string_view value, std::string& secret, std::string& message);

// Whether a test allowed passwords on the command line.
bool SecretsOnCommandLineAllowed();

}  // namespace platform
