// The program "client": so far its registration branch (see client/registration.h).
#include <string>
#include <vector>

#include "client/registration.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "platform/base/program-info.h"

int main(int argc, char** argv) {
  if (const auto status = platform::AnswerHelpOrVersion(
          argc, argv, "client",
          "usage: client -n <server> [-e <error log>] [--admin] [--username USER] [--pswd PASSWORD|-]\n"
          "       client -d <server> [-e <error log>]\n"
          "  -n [ --new-server ]    registers an authentication server (its service instance, Kerberos\n"
          "                         settings and computer principal)\n"
          "  -d [ --delete-server ] removes a registered server\n"
          "  -e [ --error-log ]     error log\n"
          "  -z [ --admin ]         don't ask for admin creds on server addition\n"
          "  --username, --pswd     the administrator's name and password (- reads it from standard input)\n")) {
    return *status;
  }
  std::vector<std::string> args(argv, argv + argc);
  try {
    return client_app::run_registration(client_app::parse_registration_command(args));
  } catch (const std::exception& e) {
    return ob::PrintException(e) & 0xFF;
  }
}
