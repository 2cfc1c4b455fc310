// The registry broker: how a program of a user who is not one of the machine's
// accounts reads HKEY_LOCAL_MACHINE, and reads and writes its own
// HKEY_CURRENT_USER, as every user of a Windows machine may.
//
// The store's files are the machine accounts' alone (folder 0700, files 0600), so
// the raw database refuses what the calls refuse. A process of the supervisor's
// program in its broker mode ("kelvo-scm --registry-broker"), running as a
// machine account, serves the broker on "services/registry.sock" under the
// machine root; other users' processes send their HKLM reads there: opening a
// key, reading a value, listing subkeys and values, a key's information. Writes
// to that hive, and change notifications, are refused with ERROR_ACCESS_DENIED.
// Keys that only administrators read on Windows ("SECURITY", "SAM" and what is under them) are
// refused too, and so are the values that hold secrets (secret-values.h), which
// enumerations and key information leave out. A client talks only to a broker
// whose process runs as a machine account (SO_PEERCRED); the broker serves at
// most 16 connections of one user and 256 in all, and closes a connection idle
// for a minute (or whose answer waits a minute to be taken). Values of any
// size go through (answers span several frames).
//
// A user's HKEY_CURRENT_USER is the store "user-<uid>.db" beside the machine's,
// the machine accounts' file like the rest. The broker picks it by the uid of
// the connection's peer (SO_PEERCRED), never by a field of a request, so a key
// number names a key of the caller's own hive only. It serves opening, making
// and deleting keys, reading, setting and deleting values, listing and key
// information there; change notifications stay refused (ERROR_ACCESS_DENIED).
// One user's hive is bounded (kUserHiveLimits): a write past a bound is
// refused with ERROR_NOT_ENOUGH_QUOTA and changes nothing. A request travels in
// one frame, so a larger value is refused the same way before it is sent.
//
// The broker runs apart from the supervisor, whose work ends when no service
// runs: the first use of HKLM by a machine account's process starts it when none
// serves the machine root, and it serves until its socket or its machine root
// is removed. Without one, other users' calls fail with ERROR_ACCESS_DENIED.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/registry/store.h"

namespace platform::registry {

// What one user keeps in their HKEY_CURRENT_USER through the broker: 8 MiB of
// store in all, 4,096 keys, 32 names deep, 512 KiB a value.
inline constexpr StoreLimits kUserHiveLimits{8 << 20, 4096, 32, 512 << 10};

// Binds the broker's socket and serves it on threads of its own for the life of
// the process; false when the socket cannot be made.
bool StartBroker(const std::string& socketPath);

// The broker's socket for the current machine root.
std::string BrokerSocketPath();

// The broker mode's main: takes the broker's lock (one broker per machine root;
// 0 at once when another holds it), serves, and returns when the socket or the
// machine root is gone.
int RunBroker();

// For a process of a machine account: starts a broker for the current machine
// root when none answers (once per process and machine root; waits a little for
// it to listen).
void EnsureBroker();

// A client connection to the broker (one request at a time, under its own lock).
class CBrokerClient {
 public:
  // `userHive`: the calls address the caller's own HKEY_CURRENT_USER, else the
  // machine's hive (whose writes are refused here, without asking).
  CBrokerClient(std::string socketPath, bool userHive = false);
  ~CBrokerClient();
  CBrokerClient(const CBrokerClient&) = delete;
  CBrokerClient& operator=(const CBrokerClient&) = delete;

  LSTATUS Open(KeyId from, const std::wstring& subKey, KeyId* result);
  LSTATUS QueryValue(KeyId key, const std::wstring& name, ValueRow* value);
  LSTATUS EnumKey(KeyId key, DWORD index, std::wstring* name, FILETIME* lastWrite);
  LSTATUS EnumValue(KeyId key, DWORD index, ValueRow* value);
  LSTATUS Info(KeyId key, KeyInfo* info);
  LSTATUS Create(KeyId from, const std::wstring& subKey, KeyId* result, bool* created);
  LSTATUS SetValue(KeyId key, const std::wstring& name, DWORD type, const Bytes& data);
  LSTATUS DeleteValue(KeyId key, const std::wstring& name);
  LSTATUS DeleteKey(KeyId from, const std::wstring& subKey);

 private:
  struct SImpl;
  std::unique_ptr<SImpl> m_impl;
};

}  // namespace platform::registry
