// The servers page's action, run by a test as another local user:
//   client-action-runner <program> <log folder> add|remove <server>
// prints the result and the error text, one a line.
#include <cstdio>
#include <string>

#include "client/server-actions.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  app::server_actions actions({argv[1], argv[2], {}, {}, {}});
  const std::string action = argv[3];
  auto pending = action == "add" ? actions.add(argv[4]) : actions.remove(argv[4]);
  const int result = pending.valid() ? pending.get() : -1;
  std::printf("%d\n%s\n", result, actions.error_text().c_str());
  return 0;
}
