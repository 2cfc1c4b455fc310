// A shared library with its own copy of the common runtime, for the logger's
// tests: it logs through whatever logger the process has.
#include "commonlib/log/logger.h"

extern "C" __attribute__((visibility("default"))) void* LogTestModuleWrite(const char* text) {
  ob_log::Error(text);
  return &ob_log::CLogger::Instance();
}

extern "C" __attribute__((visibility("default"))) void* LogTestModuleSetLogFile(const wchar_t* path) {
  ob_log::SetLogFile(path);
  return &ob_log::GetLogLocation();
}
