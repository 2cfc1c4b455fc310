// rarod-standin [--listen ADDRESS] [--port N] [--keytab KEYTAB] [--service PRINCIPAL]:
// serves the management protocol on 127.0.0.1 (or the loopback ADDRESS given, such
// as 127.0.0.2) from an empty model (every call answered with
// status 0 and default results) until its standard input closes. Connections open
// plainly or with Kerberos; the Kerberos exchange uses the keys of KEYTAB (default:
// the keytab KRB5_KTNAME names) and, with --service, accepts only tickets for that
// principal (default: any principal with a key in the keytab). Prints
// "rarod-standin listening on ADDRESS:PORT" once it accepts connections.
// Exit status: 0 after its input closed, 1 when it cannot serve (address not a
// loopback one, port taken,
// keytab unreadable, no key for the service), 2 for a bad command line.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "commonlib/error.h"
#include "platform/base/program-info.h"
#include "tools/rarod-standin/standin-server.h"

namespace {

constexpr char kUsage[] =
    "usage: rarod-standin [--listen ADDRESS] [--port N] [--keytab KEYTAB] [--service PRINCIPAL]\n";

struct COptions {
  std::string address = "127.0.0.1";
  unsigned long port = 0;
  rarod_standin::CKerberosSettings kerberos;
};

// Each option takes one value; false when the value is not acceptable.
struct COption {
  const char* name;
  bool (*set)(COptions&, const char* value);
};

constexpr auto kOptions = std::to_array<COption>({
    {"--listen",
     [](COptions& options, const char* value) {
       options.address = value;
       return !options.address.empty();
     }},
    {"--port",
     [](COptions& options, const char* value) {
       char* end = nullptr;
       options.port = std::strtoul(value, &end, 10);
       return *value != '\0' && *end == '\0' && options.port <= 65535;
     }},
    {"--keytab",
     [](COptions& options, const char* value) {
       options.kerberos.keytab = value;
       return !options.kerberos.keytab.empty();
     }},
    {"--service",
     [](COptions& options, const char* value) {
       options.kerberos.service = value;
       return !options.kerberos.service.empty();
     }},
});

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = platform::AnswerHelpOrVersion(argc, argv, "rarod-standin", kUsage)) return *status;
  COptions options;
  for (int i = 1; i < argc; ++i) {
    const COption* option = nullptr;
    for (const auto& entry : kOptions) {
      if (std::strcmp(argv[i], entry.name) == 0) option = &entry;
    }
    if (option == nullptr || i + 1 >= argc) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    const char* value = argv[++i];
    if (!option->set(options, value)) {
      std::fprintf(stderr, "rarod-standin: bad value for %s: '%s'\n%s", option->name, value, kUsage);
      return 2;
    }
  }
  try {
    rarod_standin::CRarodModel model;
    rarod_standin::CRarodStandin server(
        model, rarod_standin::CListen{options.address, static_cast<std::uint16_t>(options.port)}, options.kerberos);
    std::printf("rarod-standin listening on %s:%u\n", server.Address().c_str(), static_cast<unsigned>(server.Port()));
    std::fflush(stdout);
    while (std::cin.get() != std::char_traits<char>::eof()) {
    }
  } catch (const CObError& e) {
    std::fprintf(stderr, "rarod-standin: %s (0x%x)\n", e.What().c_str(), static_cast<unsigned>(e.Code()));
    return 1;
  }
  return 0;
}
