#include "platform/base/program-info.h"
#include "vdiskclean/vdiskclean.h"

int main(int argc, char** argv) {
  // "--help" stays the option table of the program's own parser (exit 1).
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    return *platform::AnswerHelpOrVersion(argc, argv, "vdiskclean", "");
  }
  return vdiskclean::Main(argc, argv);
}
