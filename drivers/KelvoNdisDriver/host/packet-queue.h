// The packet path of the host: the kernel hands IPv4 packets to a netfilter
// queue through the host's own chains in the raw table - outgoing packets to a
// protected network (OUTPUT) and incoming authentication-header packets and
// TCP resets (PREROUTING) - and the engine decides each one. Packets are L3:
// each gets a synthetic Ethernet header on its way into the engine. The queue
// does not take segmentation offload, so every packet is a real one.
//
// The rules carry no bypass and the queues do not fail open: while the host is
// not running, or a queue is full, a protected destination is unreachable (the
// packet dropped) rather than reached unsigned. They are removed
// when the queue is closed, and any left by a crash are removed at the next
// start before new ones are made.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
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

// The verdicts of the packets of one read of a queue, in the order the packets
// came, as the netlink messages that deliver them in one send. Consecutive
// packets that go on unchanged with the same verdict share one batch verdict
// (it covers every packet of the queue up to the last one's id); a packet whose
// payload is replaced gets a verdict of its own, in its place. The kernel takes
// the messages in order, so a replaced packet between accepted ones is never
// covered by a batch and keeps its place. One thread uses a batch at a time.
class CVerdictBatch {
 public:
  explicit CVerdictBatch(std::uint16_t queue) : m_queue(queue) {}
  // `payload` (accepted packets only): the packet that goes instead.
  void Accept(std::uint32_t id, std::span<const std::uint8_t> payload = {});
  void Drop(std::uint32_t id);
  // The messages so far (the open run closed); valid until the next call.
  std::span<const std::uint8_t> Messages();
  bool Empty() const { return m_used == 0 && m_runCount == 0; }
  // Bytes of messages so far, the open run not counted.
  std::size_t Size() const { return m_used; }
  void Clear();

 private:
  void Add(std::uint32_t id, int verdict);
  void CloseRun();
  void Put(int type, std::uint32_t id, int verdict, std::span<const std::uint8_t> payload);
  std::uint16_t m_queue;
  std::vector<std::uint8_t> m_buffer;
  std::size_t m_used = 0;
  int m_runVerdict = -1;
  std::uint32_t m_runLast = 0;
  std::size_t m_runCount = 0;
};

// When a serving thread looks at its queues again without sleeping. Only
// while packets come closer together than `window` (a flow faster than a
// wake-up a packet, or a read that found several waiting) does it keep looking
// up to `window` after the last one; after a lone packet (the one before it
// further back than that, nothing behind it) it sleeps at once: its verdict
// has woken the packet's next reader, which the scheduler tends to place on
// this thread's processor, and looking on would only keep that reader waiting.
class CReadPace {
 public:
  explicit CReadPace(std::int64_t window) : m_window(window) {}
  // A read at `now` (nanoseconds) found `packets` packets.
  void Read(std::int64_t now, int packets) {
    if (packets <= 0) return;
    m_flowing = packets > 1 || (m_any && now - m_last < m_window);
    m_any = true;
    m_last = now;
  }
  // Whether to look again at `now` without sleeping.
  bool Busy(std::int64_t now) const { return m_flowing && now - m_last < m_window; }

 private:
  std::int64_t m_window;
  std::int64_t m_last = 0;
  bool m_any = false, m_flowing = false;
};

class CPacketQueue {
 public:
  static constexpr std::size_t kMaxQueues = 64;
  // Queues a serving thread for several threads: enough that the ports of a
  // few connections at once (the system gives them at small random steps)
  // pick queues of their own.
  static constexpr std::size_t kQueuesAThread = 8;

  // The queues that `threads` serve: one for one thread, else kQueuesAThread
  // a thread up to kMaxQueues.
  static std::size_t QueuesFor(std::size_t threads);

  // Makes the chains for the engine's protected networks, binds queues
  // `number` to `number + QueuesFor(threads) - 1` and serves them on `threads`
  // threads (a power of two, at most kMaxQueues). The flows are spread over
  // the queues by their workstation-side port, each flow on one queue both
  // ways; a queue is served by one thread at a time, so a flow's packets are
  // decided in order. A queue whose packets start to come is handed to the
  // thread that serves the fewest queues, which keeps it until it has had no
  // packet for a second: flows at the same time run on different threads.
  // Throws std::runtime_error on failure.
  CPacketQueue(CEngine& engine, CLinuxOs& os, std::uint16_t number, std::size_t threads = 1);
  ~CPacketQueue();
  CPacketQueue(const CPacketQueue&) = delete;
  CPacketQueue& operator=(const CPacketQueue&) = delete;

  // For each queue from the first, the thread (0 to threads - 1) that serves
  // it now, or -1 while none does.
  std::vector<int> Serving() const;

  // Removes the host's chains (also those a crashed host left).
  static void RemoveChains();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace kndis
