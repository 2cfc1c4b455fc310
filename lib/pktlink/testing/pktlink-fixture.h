// What the library's tests share: the machine with the driver's key, the device
// stand-in, the library log read back, and record builders.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pktlink/pktlink.h"
#include "platform/base/system.h"
#include "platform/memory/heap.h"
#include "platform/registry/registry.h"
#include "tools/pktlink-device-standin/device-standin.h"

namespace pktlink_test {

using Bytes = std::vector<std::uint8_t>;
inline constexpr wchar_t kDriverKey[] = L"SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver";

template <typename T>
Bytes BytesOf(const T& value) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
  return Bytes(p, p + sizeof value);
}

inline HKEY DriverKey() {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  return key;
}

inline void SetValue(const wchar_t* name, DWORD type, const Bytes& data) {
  HKEY key = DriverKey();
  RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
  RegCloseKey(key);
}

// The value's bytes, or nothing when it is missing.
inline std::optional<Bytes> GetValue(const wchar_t* name) {
  HKEY key = DriverKey();
  DWORD type = 0, size = 0;
  std::optional<Bytes> value;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == 0) {
    Bytes data(size);
    if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) == 0) value = data;
  }
  RegCloseKey(key);
  return value;
}

inline void DeleteValue(const wchar_t* name) {
  HKEY key = DriverKey();
  RegDeleteValueW(key, name);
  RegCloseKey(key);
}

// The library logs every level into a file of the test's machine; the mask is
// read from the driver's key once, so it is set before the first export runs.
class CLibraryLog {
 public:
  CLibraryLog() {
    m_path = platform::MachineRoot() / "pktlink.log";
    // Each test reads only its own lines, whatever a test before it logged.
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
    const DWORD all = 0xFFFFFFFFu;
    SetValue(L"EnableLogging", REG_DWORD, BytesOf(all));
    const std::wstring wide(m_path.native().begin(), m_path.native().end());
    SetLogFileName(wide.c_str());
  }
  std::string Text() const {
    std::ifstream in(m_path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The lines' texts, without header and line end.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(Text());
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line.size() > 65 ? line.substr(65) : line);
    }
    return lines;
  }
  bool Has(const std::string& text) const {
    for (const auto& l : Lines()) {
      if (l == text) return true;
    }
    return false;
  }
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

inline DrvUserRecord User(std::uint32_t id, std::uint32_t session = 3, std::uint32_t uid = 0) {
  DrvUserRecord r{};
  r.userId = id;
  r.terminalSessionId = session;
  const std::uint8_t sid[] = {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0};
  std::memcpy(r.sid, sid, sizeof sid);
  std::memcpy(r.sid + sizeof sid, &uid, 4);
  r.keyLength = 4;
  r.processId = pktlink::kNoProcess;
  r.serverAddress = 0xC0A8010A;
  return r;
}

inline DrvRuleRecord Rule(std::uint32_t user, std::uint32_t flags, std::uint8_t protocol = 6) {
  DrvRuleRecord r{};
  r.userId = user;
  r.flags = flags;
  r.protocol = protocol;
  r.sourceAddress = 0x0100000A;  // 10.0.0.1
  r.sourceMask = 0xFFFFFFFFu;
  r.destinationAddress = 0x0500A8C0;  // 192.168.0.5
  r.destinationMask = 0x00FFFFFFu;
  r.destinationPort = 443;
  return r;
}

struct HeapFreer {
  void operator()(void* p) const { HeapFree(GetProcessHeap(), 0, p); }
};
template <typename T>
using HeapPtr = std::unique_ptr<T, HeapFreer>;

}  // namespace pktlink_test
