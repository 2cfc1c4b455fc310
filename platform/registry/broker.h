// The registry broker: how a program of a user who is not one of the machine's
// accounts reads HKEY_LOCAL_MACHINE, as every user of a Windows machine may.
//
// The store's files are the machine accounts' alone (folder 0700, files 0600), so
// the raw database refuses what the calls refuse. The service supervisor, which
// runs as a machine account, serves the broker on "services/registry.sock" under
// the machine root; other users' processes send their HKLM reads there: opening a
// key, reading a value, listing subkeys and values, a key's information. Writes,
// and change notifications, are refused with ERROR_ACCESS_DENIED. Keys that only
// administrators read on Windows ("SECURITY", "SAM" and what is under them) are
// refused too. A client talks only to a broker whose process runs as a machine
// account (SO_PEERCRED); the broker serves at most 16 connections of one user and
// 256 in all, and closes a connection idle for a minute. Without a running
// supervisor such reads fail with ERROR_ACCESS_DENIED.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/registry/store.h"

namespace platform::registry {

// Binds the broker's socket and serves it on threads of its own for the life of
// the process; false when the socket cannot be made.
bool StartBroker(const std::string& socketPath);

// The broker's socket for the current machine root.
std::string BrokerSocketPath();

// A client connection to the broker (one request at a time, under its own lock).
class CBrokerClient {
 public:
  explicit CBrokerClient(std::string socketPath);
  ~CBrokerClient();
  CBrokerClient(const CBrokerClient&) = delete;
  CBrokerClient& operator=(const CBrokerClient&) = delete;

  LSTATUS Open(KeyId from, const std::wstring& subKey, KeyId* result);
  LSTATUS QueryValue(KeyId key, const std::wstring& name, ValueRow* value);
  LSTATUS EnumKey(KeyId key, DWORD index, std::wstring* name, FILETIME* lastWrite);
  LSTATUS EnumValue(KeyId key, DWORD index, ValueRow* value);
  LSTATUS Info(KeyId key, KeyInfo* info);

 private:
  struct SImpl;
  std::unique_ptr<SImpl> m_impl;
};

}  // namespace platform::registry
