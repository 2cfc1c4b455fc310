// Runs one fault scenario of the crash dump tests and prints what it saw: every
// log line as "LOG <level> <text>" and the translated errors as
// "CAUGHT <code in hex> <message>|<trace location>".
//   translate   one null-pointer read under the translator
//   divide      one integer division by zero under the translator
//   twice       two translated faults, one after the other
//   invalid     the invalid-parameter handler under the translator
//   vectored-same / vectored-different
//               the vectored handler, then two threads that fault at the same
//               address / at two addresses; prints "SURVIVED" if the process
//               goes on, and "INSTALLED <0|1>"
//   vectored-overflow
//               the vectored handler, then a thread (with the translator, and so
//               an alternate signal stack) whose stack overflows
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <functional>
#include <string>
#include <thread>

#include "commonlib/error.h"
#include "commonlib/sys/crash-dump.h"
#include "commonlib/log/logger.h"
#include "platform/fault/testing/raise.h"

namespace {

__attribute__((noinline)) int ReadNull() { return ob_test::LoadFrom(0); }
__attribute__((noinline)) int ReadNullElsewhere() { return ob_test::LoadFrom(0) + 1; }
volatile bool g_deeper = true;  // keeps the compiler from seeing an endless recursion
__attribute__((noinline)) int Recurse(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  return g_deeper ? Recurse(depth + 1) + pad[0] : pad[0];
}
__attribute__((noinline)) int Divide() { return ob_test::Divide(1, 0); }

// Every log line on the standard output, as "LOG <level> <text>".
class CPrintedLog : public ob_log::ILogWriter {
 public:
  void Write(int level, const char* format, va_list args) override {
    char text[4096];
    std::vsnprintf(text, sizeof(text), format, args);
    std::printf("LOG %d %s\n", level, text);
  }
  void Reload() override {}
};

void Translated(const std::function<int()>& fault) {
  try {
    fault();
    std::printf("NOT CAUGHT\n");
  } catch (const CObError& e) {
    std::printf("CAUGHT %x %s|%s\n", static_cast<unsigned>(e.Code()), e.What().c_str(), e.Where().c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  ob_log::SetLogWriter(std::make_shared<CPrintedLog>());

  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "translate" || mode == "divide" || mode == "twice" || mode == "invalid") {
    ob::InstallSeTranslator();
    if (mode == "divide") {
      Translated(Divide);
    } else if (mode == "invalid") {
      Translated([] {
        _invalid_parameter(L"expression", L"function", L"file", 1, 0);
        return 0;
      });
    } else {
      Translated(ReadNull);
      if (mode == "twice") Translated(ReadNull);
    }
    return 0;
  }
  if (mode == "vectored-same" || mode == "vectored-different") {
    std::printf("INSTALLED %d\n", ob::InstallVectoredHandler() ? 1 : 0);
    std::thread([] { ReadNull(); }).join();
    std::thread(mode == "vectored-same" ? ReadNull : ReadNullElsewhere).join();
    std::printf("SURVIVED\n");
    ob::RemoveVectoredHandler();
    return 0;
  }
  if (mode == "vectored-overflow") {
    std::printf("INSTALLED %d\n", ob::InstallVectoredHandler() ? 1 : 0);
    std::thread([] {
      ob::InstallSeTranslator();
      Recurse(0);
    }).join();
    std::printf("SURVIVED\n");
    return 0;
  }
  return 2;
}
