// authserver-standin [port] [answer|silent|late|drop|wrong-version]
// Listens on 127.0.0.1 (port 0 or none: a free one), prints the port on the first
// line of standard output and serves until standard input ends.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "platform/base/program-info.h"
#include "tools/authserver-standin/standin.h"

int main(int argc, char** argv) {
  // Checked before anything is bound; when a status is set, the program ends with it.
  if (const auto status = platform::AnswerHelpOrVersion(
          argc, argv, "authserver-standin",
          "usage: authserver-standin [port] [answer|silent|late|drop|wrong-version]\n"
          "Listens on 127.0.0.1 (port 0 or none: a free one), prints the port on the first line of\n"
          "standard output and serves until standard input ends.\n")) {
    return *status;
  }
  using authserver_standin::Reply;
  const std::map<std::string, Reply> modes = {{"answer", Reply::Answer},
                                              {"silent", Reply::Silent},
                                              {"late", Reply::Late},
                                              {"drop", Reply::Drop},
                                              {"wrong-version", Reply::WrongVersion}};
  // Text that is not a number converts to 0 and so asks for a free port.
  const unsigned long port = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  Reply reply = Reply::Answer;
  if (argc > 2) {
    const auto it = modes.find(argv[2]);
    if (it == modes.end() || port > 65535) {
      std::cerr << "usage: authserver-standin [port] [answer|silent|late|drop|wrong-version]\n";
      return 2;
    }
    reply = it->second;
  }
  authserver_standin::CStandin standin(static_cast<std::uint16_t>(port), reply);
  // endl flushes the line, so a parent process reading through a pipe learns the port before it
  // sends a command.
  std::cout << standin.Port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "release") standin.ReleaseHeld();
    if (line == "drop") standin.DropConnection();
  }
  return 0;
}
