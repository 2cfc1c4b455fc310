// The engine's construction and its read-only views; the parts live in their
// own files: settings, tables (networks and users), sessions, fragments and
// NAT, signing, checking, and the control dispatcher with the events.
#include "drivers/KelvoNdisDriver/engine/engine-parts.h"

namespace kndis {

using namespace parts;
using namespace wire;

Bytes UidSid(std::uint32_t uid) {
  // S-1-22-1-<uid>: revision 1, two sub-authorities, authority 22.
  Bytes sid(SSid::size + 2 * SSid::subAuthority, 0);
  SSid::Revision::Put(sid.data(), SSid::kRevision);
  SSid::SubAuthorityCount::Put(sid.data(), 2);
  SSid::Authority::Of(sid.data())[5] = 22;
  SSid::SubAuthority<0>::Put(sid.data(), 1);
  SSid::SubAuthority<1>::Put(sid.data(), uid);
  return sid;
}

std::uint32_t KeyCheck(std::span<const std::uint8_t> key) {
  std::uint32_t v = 0;
  for (std::uint8_t b : key) v = (v ^ b) << 1;
  return v;
}

CEngine::CEngine(ISettingsStore& store, IOsQueries& os, Clock clock, std::filesystem::path machineRoot,
                 std::function<void(std::uint32_t, const std::string&)> errorLog)
    : m_store(store), m_os(os), m_clock(std::move(clock)), m_root(std::move(machineRoot)), m_log(m_clock) {
  m_log.errorLog = std::move(errorLog);
  m_networks = std::make_shared<const std::vector<SNetwork>>();
  m_startTime = m_clock();
  ReadSettings();
}

CEngine::~CEngine() = default;

SSettings CEngine::Settings() const { return *Current(); }

std::shared_ptr<const SSettings> CEngine::Current() const {
  std::lock_guard guard(m_settingsLock);
  return m_settings;
}

std::vector<SNetwork> CEngine::Networks() const {
  std::lock_guard guard(m_networkLock);
  return *m_networks;
}

SStats CEngine::Stats() const {
  constexpr auto relaxed = std::memory_order_relaxed;
  SStats s;
  s.classified = m_stats.classified.load(relaxed);
  s.sig = m_stats.sig.load(relaxed);
  s.signFailures = m_stats.signFailures.load(relaxed);
  s.badAhVersion = m_stats.badAhVersion.load(relaxed);
  s.replies = m_stats.replies.load(relaxed);
  s.tcpFin = m_stats.tcpFin.load(relaxed);
  s.tcpSyn = m_stats.tcpSyn.load(relaxed);
  s.crcRefused = m_stats.crcRefused.load(relaxed);
  s.replayDropped = m_stats.replayDropped.load(relaxed);
  return s;
}

}  // namespace kndis
