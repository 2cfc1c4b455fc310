// Helpers of the token tests: the system folder of the test's machine, the
// error code of a call, and the two stand-ins put in place and driven: the
// iButton hardware library ("MirelHwApi.dll" in the system folder) and the fake
// Cryptoki module (the JaCarta library of a folder the registry names).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "commonlib/str.h"
#include "libhwauth/cryptoki.h"
#include "platform/base/system.h"
#include "platform/module/module.h"

namespace ob_test {

inline std::filesystem::path SystemFolder() {
  wchar_t buffer[300] = {};
  const UINT n = GetSystemDirectoryW(buffer, 300);
  return std::filesystem::path(std::wstring(buffer, n));
}

inline std::int32_t CodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const CObError& e) {
    return e.Code();
  }
  return 0;
}

class CMirelStandin {
 public:
  // Links the stand-in into the system folder and loads it as the provider will.
  bool Place() {
    std::filesystem::create_symlink(MIREL_STANDIN_PATH, SystemFolder() / "MirelHwApi.so");
    m_module = LoadLibraryW((SystemFolder() / "MirelHwApi.dll").wstring().c_str());
    return m_module != nullptr;
  }
  template <typename Fn>
  Fn Control(const char* name) const {
    return reinterpret_cast<Fn>(GetProcAddress(m_module, name));
  }
  // Each change is delivered to the subscribers before these return.
  void Insert(std::uint32_t type, const std::uint8_t* id, const char* name, const char* idText) const {
    Control<void (*)(std::uint32_t, const std::uint8_t*, const char*, const char*)>("MirelStandinInsert")(type, id, name,
                                                                                                        idText);
    Idle();
  }
  void Remove(const std::uint8_t* id) const {
    Control<void (*)(const std::uint8_t*)>("MirelStandinRemove")(id);
    Idle();
  }
  void Idle() const { Control<void (*)()>("MirelStandinWaitIdle")(); }
  int LiveObjects() const { return Control<int (*)()>("MirelStandinLiveMediaObjects")(); }
  std::vector<std::uint8_t> File(const std::uint8_t* id) const {
    std::vector<std::uint8_t> buffer(1024);
    const int n = Control<int (*)(const std::uint8_t*, const char*, std::uint8_t*, int)>("MirelStandinReadFile")(
        id, "5647", buffer.data(), static_cast<int>(buffer.size()));
    buffer.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return buffer;
  }
  void SetFile(const std::uint8_t* id, const std::vector<std::uint8_t>& bytes) const {
    Control<void (*)(const std::uint8_t*, const char*, const std::uint8_t*, int)>("MirelStandinWriteFile")(
        id, "5647", bytes.data(), static_cast<int>(bytes.size()));
  }

 private:
  HMODULE m_module = nullptr;
};

class CFakeCryptoki {
 public:
  // Links the module into the folder as "jcPKCS11" and names the folder in the
  // registry (with the trailing backslash the installer writes).
  static bool Place(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(FAKE_CRYPTOKI_PATH, folder / "jcPKCS11.so");
    CRegistryKey key(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_SET_VALUE, true);
    return key.SetValue(L"JacartaInstallLocation", folder.wstring() + L"\\");
  }
  static void Insert(CK_SLOT_ID slot, const char* label, const char* serial) {
    using Fn = void (*)(CK_SLOT_ID, const char*, const char*);
    reinterpret_cast<Fn>(GetProcAddress(Module(), "FakeCryptokiInsert"))(slot, label, serial);
  }
  static void Remove(CK_SLOT_ID slot) {
    using Fn = void (*)(CK_SLOT_ID);
    reinterpret_cast<Fn>(GetProcAddress(Module(), "FakeCryptokiRemove"))(slot);
  }
  static int OpenSessions() {
    using Fn = int (*)();
    return reinterpret_cast<Fn>(GetProcAddress(Module(), "FakeCryptokiOpenSessions"))();
  }
  static CK_FUNCTION_LIST* Functions() {
    CK_FUNCTION_LIST* list = nullptr;
    reinterpret_cast<CK_C_GetFunctionList>(GetProcAddress(Module(), "C_GetFunctionList"))(&list);
    return list;
  }

 private:
  static HMODULE Module() {
    static HMODULE module = LoadLibraryW(ob_str::ToWide(FAKE_CRYPTOKI_PATH, CP_UTF8).c_str());
    return module;
  }
};

}  // namespace ob_test
