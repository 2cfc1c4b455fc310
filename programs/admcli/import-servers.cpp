#include "admcli/admcli.h"

#include "commonlib/error.h"

namespace admcli {

int ImportServers(int, wchar_t**) {
  throw CObError("The server list import is not available", OB_WHERE, ob::SystemCategory());
}

}  // namespace admcli
