// The host of the packet-signing engine on this system: its settings from the
// driver's service key in the registry, the operating system's answers from
// /proc and the interface list, and the control device "\\.\KelvoNdisDriver"
// served to root and the account the host runs as (the platform's device server
// checks the caller's credentials).
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "drivers/KelvoNdisDriver/engine/engine.h"

namespace kndis {

// The service key "SYSTEM\CurrentControlSet\Services\KelvoNdisDriver" and the
// TCP/IP parameters, read through the platform's registry.
class CRegistryStore : public ISettingsStore {
 public:
  std::optional<SValue> Read(bool tcpip, const std::string& name) override;
  void WriteDword(const std::string& name, DWORD value) override;
};

// Processes from /proc: parent, session id (the terminal session the engine
// matches users by), command name; the token source stays zero. Addresses from
// the interface list.
class CLinuxOs : public IOsQueries {
 public:
  // Subscribes to the address notices of the network namespace of the thread
  // that makes it.
  CLinuxOs();
  ~CLinuxOs() override;
  CLinuxOs(const CLinuxOs&) = delete;
  CLinuxOs& operator=(const CLinuxOs&) = delete;
  std::optional<SProcess> Process(std::uint32_t pid) override;
  // Asked for every packet: the list is read from the interfaces once and again
  // only after a netlink notice of an added or removed address (or when the
  // notices overflowed); without notices it is read every time. Each call
  // looks for notices (a system call), except within a CBatch of this thread
  // after its first.
  std::vector<std::uint32_t> LocalAddresses() override;
  // How many times the interface list was read.
  std::uint64_t AddressReads() const;
  // How many times the notices were looked for.
  std::uint64_t NoticeLooks() const;

  // While it lives, the calls of LocalAddresses on this thread after the
  // first look for notices no more: for the packets of one read, taken at
  // once, each of them queued before the batch's first call, so a change
  // announced before any of them is seen all the same. The list itself is the
  // latest (another thread may have read it again meanwhile).
  class CBatch {
   public:
    explicit CBatch(CLinuxOs& os);
    ~CBatch();
    CBatch(const CBatch&) = delete;
    CBatch& operator=(const CBatch&) = delete;

   private:
    const CLinuxOs* m_outer;
    bool m_outerLooked;
  };
  // The process holding the TCP or UDP socket bound to a local port (host order)
  // whose owner is `uid`: the socket's inode from /proc/net, the process from
  // the descriptors under /proc; 0 when none is found. Runs for packets, so the
  // holders of every socket seen in one walk of /proc are kept by inode; a kept
  // holder is used after a look at its own descriptors only, and a holder that
  // no longer holds the socket (or a socket not kept) walks /proc again.
  std::uint32_t SocketProcess(std::uint8_t protocol, std::uint16_t localPort, std::uint32_t uid) override;
  // How many times SocketProcess walked all of /proc.
  std::uint64_t ProcWalks() const;

 private:
  mutable std::mutex m_socketLock;
  std::unordered_map<std::uint64_t, std::uint32_t> m_socketHolders;  // inode -> process
  std::uint64_t m_walks = 0;

  mutable std::mutex m_addressLock;
  int m_notices = -1;  // netlink, IPv4 address notices, non-blocking
  bool m_addressesRead = false;
  std::vector<std::uint32_t> m_addresses;
  std::uint64_t m_addressReads = 0;
  std::uint64_t m_noticeLooks = 0;
};

// The running driver: the engine, its control device and its named events.
class CDriverHost {
 public:
  // Reads the settings, serves the control device and sets the start-up event
  // "Global\KelvoNdisDriverStarted". Throws std::system_error when the device is
  // served already.
  CDriverHost(ISettingsStore& store, IOsQueries& os);
  ~CDriverHost();
  CDriverHost(const CDriverHost&) = delete;
  CDriverHost& operator=(const CDriverHost&) = delete;
  CEngine& Engine();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace kndis
