// The driver's control device stand-in as a program: serves the device under the
// machine root (KELVO_MACHINE_ROOT) until its standard input ends.
//   pktlink-device-standin [C|P|V]
#include <unistd.h>

#include <iostream>
#include <string>

#include "platform/base/program-info.h"
#include "tools/pktlink-device-standin/device-standin.h"

int main(int argc, char** argv) {
  if (const auto status = platform::AnswerHelpOrVersion(
          argc, argv, "pktlink-device-standin",
          "usage: pktlink-device-standin [C|P|V]\n"
          "Serves the driver's control device (client, proxy or ViZuruda kind) under the machine root\n"
          "until standard input ends.\n")) {
    return *status;
  }
  const std::string kind = argc > 1 ? argv[1] : "C";
  if (kind != "C" && kind != "P" && kind != "V") {
    std::cerr << "usage: pktlink-device-standin [C|P|V]" << std::endl;
    return 2;
  }
  try {
    pktlink_standin::CDeviceStandin standin(static_cast<std::uint8_t>(kind[0]));
    std::cout << "ready" << std::endl;
    char c;
    while (::read(0, &c, 1) > 0) {
    }
  } catch (const std::exception& e) {
    std::cerr << "pktlink-device-standin: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
