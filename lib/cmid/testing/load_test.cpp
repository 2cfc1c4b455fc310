// Loads the library at run time by name, as the console does, and calls exports
// through the addresses it looks up. This program does not link the library.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

#include "commonlib/testing/test-machine.h"
#include "rarod/calls.h"
#include "tools/rarod-standin/standin-server.h"

namespace {

const auto* const kMachine = ob_test::InstallTestMachine("cmid_load_tests");

using ConnectFn = void (*)(std::wstring&, std::wstring&, unsigned int);
using StateFn = std::wstring (*)(const std::wstring&);
using ManglingFn = const wchar_t* (*)(const wchar_t*);

struct CLibrary {
  void* handle = ::dlopen(CMID_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
  ~CLibrary() {
    if (handle != nullptr) ::dlclose(handle);
  }
  template <typename F>
  F Find(const char* name) const {
    return reinterpret_cast<F>(::dlsym(handle, name));
  }
};

TEST(CmidLoad, ExportsAreReachableByName) {
  CLibrary library;
  ASSERT_NE(library.handle, nullptr) << ::dlerror();
  const auto connect = library.Find<ConnectFn>(
      "_Z18cmidConnectToRarodRNSt7__cxx1112basic_stringIwSt11char_traitsIwESaIwEEES5_j");
  const auto state = library.Find<StateFn>(
      "_Z29cmidGetVmIntegrityParamsStateRKNSt7__cxx1112basic_stringIwSt11char_traitsIwESaIwEEE");
  const auto mangling = library.Find<ManglingFn>("_Z12cmidManglingPKw");
  ASSERT_NE(connect, nullptr);
  ASSERT_NE(state, nullptr);
  ASSERT_NE(mangling, nullptr);
  // Nothing but the exports is visible: the protocol code stays inside.
  EXPECT_EQ(::dlsym(library.handle, "_ZN5rarod15CConnectionImpl8InstanceEv"), nullptr);

  rarod_standin::CRarodModel model;
  rarod_standin::CRarodStandin server(model);
  model.SetResult<rarod::CallId::GetVmIntegrityParamsState>({L"consistent"});
  std::wstring host = L"127.0.0.1";
  std::wstring port = std::to_wstring(server.Port());
  connect(host, port, 60);
  EXPECT_EQ(state(L"vm-1"), L"consistent");
  EXPECT_EQ(std::get<0>(model.LastRequest<rarod::CallId::GetVmIntegrityParamsState>()), L"vm-1");
  EXPECT_EQ(std::wstring(mangling(L"")).size(), 510u);
}

}  // namespace
