// The packet path of the host: the kernel hands IPv4 packets to a netfilter
// queue through the host's own chains in the raw table - outgoing packets to a
// protected network (OUTPUT) and incoming authentication-header packets and
// TCP resets (PREROUTING) - and the engine decides each one. Packets are L3:
// each gets a synthetic Ethernet header on its way into the engine. The queue
// does not take segmentation offload, so every packet is a real one.
//
// The rules carry no bypass: while the host is not running, a protected
// destination is unreachable rather than reached unsigned. They are removed
// when the queue is closed, and any left by a crash are removed at the next
// start before new ones are made.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drivers/KelvoNdisDriver/engine/engine.h"
#include "drivers/KelvoNdisDriver/host/host.h"

namespace kndis {

// A TCP SYN (IPv4 packet) announcing a maximum segment size above what a signed
// packet leaves room for (1275 bytes) announces 1275 instead; its checksum is
// computed again.
void ClampMss(std::uint8_t* ip, std::size_t length);

class CPacketQueue {
 public:
  // Makes the chains for the engine's protected networks, binds queue `number`
  // and starts serving it. Throws std::runtime_error on failure.
  CPacketQueue(CEngine& engine, CLinuxOs& os, std::uint16_t number);
  ~CPacketQueue();
  CPacketQueue(const CPacketQueue&) = delete;
  CPacketQueue& operator=(const CPacketQueue&) = delete;

  // Removes the host's chains (also those a crashed host left).
  static void RemoveChains();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace kndis
