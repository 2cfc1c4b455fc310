// The entry point of the tool: the mode form first, then the older flat switches.
#pragma once

namespace admcli {

// Exit code 0 or -1.
int Main(int argc, wchar_t** argv);

// The server and rule list import of the flat form (--import-servers).
int ImportServers(int argc, wchar_t** argv);

}  // namespace admcli
