// A program the resource tests run under the names of the product's programs
// (copied into a folder of the test's own). Prints what the resource unit
// answers, one item per line.
//   names | list | string <id> | adddll <name> | deadref | whoami
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "commonlib/error.h"
#include "commonlib/str.h"
#include "commonlib/sys/module-info.h"
#include "commonlib/winres.h"
#include "platform/base/codepage.h"

namespace {

void Print(const std::wstring& text) { std::printf("%s\n", ob_str::ToNarrow(text, CP_UTF8).c_str()); }

// Destroyed after the resource list, which is made after it.
struct CLateUser {
  ~CLateUser() {
    try {
      ob_res::LoadString(100);
      std::printf("first: no error\n");
    } catch (const std::logic_error& e) {
      std::printf("first: %s\n", e.what());
    }
    try {
      std::printf("second: %s\n", ob_res::LoadStringUtf8(100).c_str());
    } catch (const std::exception& e) {
      std::printf("second: %s\n", e.what());
    }
    std::fflush(stdout);
  }
};

}  // namespace

int Run(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "names") {
    for (const auto& name : ob_res::GetResDllNames()) Print(name);
  } else if (mode == "list") {
    const auto& modules = ob_res::GetResDlls().Modules();
    for (std::size_t i = 0; i < modules.size(); ++i) {
      Print(i == 0 ? std::wstring(L"exe") : ob_sys::CModuleInfo(modules[i]).GetFileName());
    }
  } else if (mode == "string" && argc > 2) {
    std::printf("%s\n", ob_res::LoadStringUtf8(static_cast<UINT>(std::strtoul(argv[2], nullptr, 10))).c_str());
  } else if (mode == "adddll" && argc > 2) {
    HMODULE module = ob_res::AddResDll(ob_str::ToWide(argv[2], CP_UTF8).c_str());
    Print(module == nullptr                                   ? std::wstring(L"null")
          : module == ob_sys::GetCurrentModule().GetHandle() ? std::wstring(L"current")
                                                              : ob_sys::CModuleInfo(module).GetFileName());
  } else if (mode == "deadref") {
    static CLateUser user;
    Print(ob_res::LoadString(100));
  } else if (mode == "whoami") {
    Print(ob_sys::GetCurrentProcessInfo().GetExeName());
    Print(ob_sys::GetCurrentModule().GetFileName());
    Print(ob_res::GetInstallDir());
  } else {
    std::fprintf(stderr, "usage: winres-probe names|list|string <id>|adddll <name>|deadref|whoami\n");
    return 2;
  }
  std::fflush(stdout);
  return 0;
}

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const CObError& e) {
    std::printf("CObError 0x%x\n", static_cast<unsigned>(e.Code()));
    return 0;
  }
}
