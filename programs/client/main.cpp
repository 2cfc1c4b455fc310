// The program "client": so far its registration branch (see client/registration.h).
#include <string>
#include <vector>

#include "client/registration.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  try {
    return client_app::run_registration(client_app::parse_registration_command(args));
  } catch (const std::exception& e) {
    return ob::PrintException(e) & 0xFF;
  }
}
