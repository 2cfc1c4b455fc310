// What the host's tests share: the driver's service key and the firewall rules
// the host leaves in the namespace.
#pragma once

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"

namespace kndis::testing {

inline void SetDriverValue(const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver", 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
}

// The raw and mangle tables as iptables lists them.
inline std::string FirewallRules() {
  std::string text;
  if (FILE* p = ::popen("iptables -w -t raw -S 2>/dev/null; iptables -w -t mangle -S 2>/dev/null", "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, p)) text += line;
    ::pclose(p);
  }
  return text;
}

}  // namespace kndis::testing
