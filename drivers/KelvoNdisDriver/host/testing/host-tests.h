// What the host's tests share: the driver's service key, the records its
// control calls and values take, and the firewall rules the host leaves in the
// namespace.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "drivers/KelvoNdisDriver/engine/engine.h"
#include "pktlink/pktlink-records.h"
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

inline void SetDriverDword(const char* name, DWORD value) { SetDriverValue(name, REG_DWORD, &value, 4); }

// One protected network as the "ProtectedNetworks" value holds it: address,
// mask and proxy in network order, then four bytes left zero.
inline Bytes NetworkRecord(std::uint32_t address, std::uint32_t mask, std::uint32_t proxy) {
  Bytes network(16, 0);
  std::memcpy(network.data(), &address, 4);
  std::memcpy(network.data() + 4, &mask, 4);
  std::memcpy(network.data() + 8, &proxy, 4);
  return network;
}

// The block the add-user control takes: the account `userId` of `uid` in
// `session`, any process, its packets signed with `key` for `proxy`.
inline Bytes UserRecord(std::uint32_t userId, std::uint32_t uid, std::uint32_t session, std::uint32_t proxy,
                        const Bytes& key) {
  Bytes user(90 + key.size(), 0);
  std::memcpy(user.data(), &userId, 4);
  std::memcpy(user.data() + 4, &session, 4);
  const Bytes sid = UidSid(uid);
  std::memcpy(user.data() + 8, sid.data(), sid.size());
  user[76] = static_cast<std::uint8_t>(key.size());
  std::memcpy(user.data() + 82, &pktlink::kNoProcess, 4);
  std::memcpy(user.data() + 86, &proxy, 4);
  if (!key.empty()) std::memcpy(user.data() + 90, key.data(), key.size());
  return user;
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
