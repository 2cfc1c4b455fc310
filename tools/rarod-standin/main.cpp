// rarod-standin [--port N]: serves the management protocol on 127.0.0.1 from an
// empty model (every call answered with status 0 and default results) until its
// standard input closes. Prints "rarod-standin listening on 127.0.0.1:PORT" once
// it accepts connections.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "commonlib/error.h"
#include "tools/rarod-standin/standin-server.h"

int main(int argc, char** argv) {
  unsigned long port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || port > 65535) {
        std::fprintf(stderr, "rarod-standin: bad port %s\n", argv[i]);
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: rarod-standin [--port N]\n");
      return 2;
    }
  }
  try {
    rarod_standin::CRarodModel model;
    rarod_standin::CRarodStandin server(model, static_cast<std::uint16_t>(port));
    std::printf("rarod-standin listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.Port()));
    std::fflush(stdout);
    while (std::cin.get() != std::char_traits<char>::eof()) {
    }
  } catch (const CObError& e) {
    std::fprintf(stderr, "rarod-standin: %s (0x%x)\n", e.What().c_str(), static_cast<unsigned>(e.Code()));
    return 1;
  }
  return 0;
}
