// The tables of protected networks and of users. The network table is
// replaced whole (readers hold the table they took); the user table holds the
// session keys, wiped when an entry goes.
//
// Lock order: the user table before the session table (closing a user's
// sessions); the network table stands alone.
#include "drivers/KelvoNdisDriver/engine/engine-parts.h"

#include <cstring>

namespace kndis {

using namespace parts;
using namespace wire;

// ---------------------------------------------------------------- networks

std::uint32_t CEngine::NetworkLookup(std::uint32_t destination, std::uint8_t protocol, std::uint16_t port,
                                     SNetwork* entry) {
  std::shared_ptr<const std::vector<SNetwork>> table;
  {
    std::lock_guard guard(m_networkLock);
    table = m_networks;
  }
  auto matches = [&](const SNetwork& n) {
    return (n.address == 0 || (destination & n.mask) == (n.address & n.mask)) &&
           (n.protocol == 0 || n.protocol == protocol) && (n.port == 0 || n.port == port);
  };
  std::uint32_t found = 0;
  for (std::size_t i = 0; i < table->size(); ++i) {
    if (!(*table)[i].exclude && matches((*table)[i])) {
      found = static_cast<std::uint32_t>(i + 1);
      break;
    }
  }
  if (!found) return 0;
  for (const SNetwork& n : *table)
    if (n.exclude && matches(n)) return 0;
  if (entry) *entry = (*table)[found - 1];
  return found;
}

std::uint32_t CEngine::ProxyLookup(std::uint32_t destination, Mac* mac) {
  const DWORD proxyIp = Current()->proxyIp;
  std::lock_guard guard(m_networkLock);
  if (proxyIp) {
    if (mac) *mac = m_proxyMac;
    return proxyIp;
  }
  for (const SNetwork& n : *m_networks) {
    if ((destination & n.mask) == (n.address & n.mask)) {
      if (mac) *mac = n.mac;
      return n.proxy;
    }
  }
  return 0;
}

void CEngine::LearnMac(std::uint32_t address, const Mac& mac) {
  const DWORD proxyIp = Current()->proxyIp;
  std::lock_guard guard(m_networkLock);
  if (proxyIp && address == proxyIp) {
    m_proxyMac = mac;
    return;
  }
  std::shared_ptr<std::vector<SNetwork>> copy;
  for (std::size_t i = 0; i < m_networks->size(); ++i) {
    const SNetwork& n = (*m_networks)[i];
    const bool proxy = n.proxy == address, gateway = !proxy && n.gateway == address;
    if ((!proxy && !gateway) || n.mac == mac) continue;
    if (!copy) {
      copy = std::make_shared<std::vector<SNetwork>>(*m_networks);
      if (proxy)
        m_log.Printf(logcat::kState, "Proxy MAC for %s discovered as %02x:%02x:%02x:%02x:%02x:%02x", Dotted(address).c_str(), mac[0],
                     mac[1], mac[2], mac[3], mac[4], mac[5]);
      else
        m_log.Printf(logcat::kState, "Proxy MAC for %s (gateway %s) discovered as %02x:%02x:%02x:%02x:%02x:%02x",
                     Dotted(n.proxy).c_str(), Dotted(address).c_str(), mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    }
    (*copy)[i].mac = mac;
  }
  if (copy) m_networks = std::move(copy);
}

void CEngine::SetGateway(std::uint32_t proxy, std::uint32_t gateway) {
  std::lock_guard guard(m_networkLock);
  std::shared_ptr<std::vector<SNetwork>> copy;
  for (std::size_t i = 0; i < m_networks->size(); ++i) {
    const SNetwork& n = (*m_networks)[i];
    if (n.proxy != proxy || n.gateway == gateway) continue;
    if (!copy) {
      copy = std::make_shared<std::vector<SNetwork>>(*m_networks);
      m_log.Printf(logcat::kState, "Set gateway %s for proxy %s", Dotted(gateway).c_str(), Dotted(proxy).c_str());
    }
    (*copy)[i].gateway = gateway;
  }
  if (copy) m_networks = std::move(copy);
}

// ---------------------------------------------------------------- users

NTSTATUS CEngine::AddUser(Bytes& block) {
  // The record, then the key.
  if (block.size() < sizeof(DrvUserRecord)) return STATUS_BUFFER_TOO_SMALL;
  const DrvUserRecord record = Load<DrvUserRecord>(block);
  const std::uint16_t keyLength = record.keyLength;
  if (block.size() != sizeof(DrvUserRecord) + keyLength) return STATUS_BUFFER_TOO_SMALL;
  // A key longer than an entry holds is refused rather than cut.
  if (keyLength > pktlink::kMaxKeyLength) return STATUS_INVALID_PARAMETER;
  SUser user;
  user.userId = record.userId;
  user.terminalSession = record.terminalSessionId;
  user.pid = record.processId;
  user.proxy = record.serverAddress;
  const std::uint8_t* sid = record.sid;
  if (!ValidSid(sid) || SidLength(sid) > SSid::field) {
    m_log.Line(logcat::kError, "AddSid - invalid SID" + SidBytes(sid));
    return STATUS_INVALID_SID;
  }
  std::memcpy(user.sid.data(), sid, SidLength(sid));
  user.keyLength = keyLength;
  std::memcpy(user.key.data(), block.data() + sizeof(DrvUserRecord), keyLength);
  const std::uint32_t check = KeyCheck({user.key.data(), keyLength});
  {
    std::lock_guard guard(m_userLock);
    for (SUser& e : m_users) {
      if (e.proxy == user.proxy && e.userId == user.userId && e.terminalSession == user.terminalSession &&
          e.sid == user.sid) {
        Wipe(e.key.data(), e.key.size());
        std::memcpy(e.key.data(), user.key.data(), keyLength);
        e.keyLength = keyLength;
        m_log.Printf(logcat::kState, "User %d for proxy %s - session key updated. key_size:%u (0x%08x)", user.userId,
                     Dotted(user.proxy).c_str(), keyLength, check);
        return STATUS_SUCCESS;
      }
      if (e.proxy == user.proxy && e.userId == user.userId) {
        m_log.Printf(logcat::kError, "Can not add user %d for proxy %s - id collision", user.userId, Dotted(user.proxy).c_str());
        return STATUS_OBJECT_NAME_COLLISION;
      }
      if (e.terminalSession == user.terminalSession && e.proxy == user.proxy && e.sid == user.sid &&
          user.pid == pktlink::kNoProcess) {
        m_log.Line(logcat::kError, Format("Can not add user %d for proxy %s - SID collision:", user.userId,
                               Dotted(user.proxy).c_str()) + SidBytes(user.sid.data()));
        return STATUS_OBJECT_NAME_COLLISION;
      }
    }
    SUser& added = m_users.emplace_front();
    added.userId = user.userId;
    added.terminalSession = user.terminalSession;
    added.sid = user.sid;
    added.keyLength = user.keyLength;
    added.key = user.key;
    added.pid = user.pid;
    added.proxy = user.proxy;
  }
  m_log.Line(logcat::kState, Format("Added ID:%d Session:%d PID:%d proxy:%s key_size:%u (0x%08x) SID:", user.userId,
                         user.terminalSession, user.pid, Dotted(user.proxy).c_str(), keyLength, check) +
                      SidBytes(user.sid.data()));
  return STATUS_SUCCESS;
}

NTSTATUS CEngine::DelUser(Bytes& block, DWORD& bytes) {
  if (block.size() < sizeof(DrvUserRecord)) return STATUS_BUFFER_TOO_SMALL;
  DrvUserRecord record = Load<DrvUserRecord>(block);
  const std::uint8_t* sid = record.sid;
  if (!ValidSid(sid)) {
    m_log.Line(logcat::kError, "DelSid - invalid SID" + SidBytes(sid));
    return STATUS_INVALID_SID;
  }
  const std::uint32_t session = record.terminalSessionId, proxy = record.serverAddress;
  std::uint32_t userId = 0, pid = 0, keyLength = 0, check = 0;
  {
    std::lock_guard guard(m_userLock);
    auto it = std::find_if(m_users.begin(), m_users.end(), [&](const SUser& e) {
      return e.terminalSession == session && std::memcmp(e.sid.data(), sid, SSid::field) == 0 && e.proxy == proxy;
    });
    if (it == m_users.end()) {
      m_log.Line(logcat::kError, Format("SID for proxy:%s [session: %d] not in list:", Dotted(proxy).c_str(), session) +
                          SidBytes(sid));
      return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    userId = it->userId;
    pid = it->pid;
    keyLength = it->keyLength;
    check = KeyCheck({it->key.data(), it->keyLength});
    m_users.erase(it);
  }
  // The answer: the record with the user id found.
  record.userId = userId;
  Store<DrvUserRecord>(block, record);
  m_log.Line(logcat::kState, Format("Removed ID:%d Session:%d PID:%d proxy:%s key_size:%u (0x%08x) SID:", userId, session, pid,
                         Dotted(proxy).c_str(), keyLength, check) + SidBytes(sid));
  CloseSessionsForUser(userId, proxy);
  bytes = static_cast<DWORD>(block.size());
  return STATUS_SUCCESS;
}

void CEngine::RemoveUsersIf(const std::function<bool(const SUser&)>& which) {
  std::lock_guard guard(m_userLock);
  for (auto it = m_users.begin(); it != m_users.end();) {
    if (!which(*it)) {
      ++it;
      continue;
    }
    CloseSessionsForUser(it->userId, it->proxy);
    m_log.Line(logcat::kState, Format("Removed ID:%d Session:%d PID:%d proxy:%s key_size:%u (0x%08x) SID:", it->userId,
                           it->terminalSession, it->pid, Dotted(it->proxy).c_str(), it->keyLength,
                           KeyCheck({it->key.data(), it->keyLength})) + SidBytes(it->sid.data()));
    it = m_users.erase(it);
  }
}

NTSTATUS CEngine::QueryUsers(Bytes& block, DWORD& bytes) {
  constexpr std::size_t head = sizeof(DrvQueryAnswer), size = sizeof(DrvUserRecord);
  if (block.size() < head) return STATUS_BUFFER_TOO_SMALL;
  std::lock_guard guard(m_userLock);
  std::uint32_t count = 0, total = head;
  for (const SUser& u : m_users) {
    total += size;
    const std::size_t at = head + size * count;
    if (at + size > block.size() || at != total - size) continue;
    DrvUserRecord r{};
    r.userId = u.userId;
    r.terminalSessionId = u.terminalSession;
    std::memcpy(r.sid, u.sid.data(), SidLength(u.sid.data()));
    r.keyLength = static_cast<std::uint16_t>(u.keyLength);
    r.keyFingerprint = KeyCheck({u.key.data(), u.keyLength});
    r.processId = u.pid;
    r.serverAddress = u.proxy;
    Store(block, r, at);
    ++count;
  }
  Store(block, DrvQueryAnswer{count, total});
  bytes = static_cast<DWORD>(block.size());
  return STATUS_SUCCESS;
}

std::uint32_t CEngine::GetKey(std::uint32_t userId, std::uint32_t proxy, std::uint8_t key[32]) {
  std::lock_guard guard(m_userLock);
  for (const SUser& u : m_users) {
    if (u.userId != userId || u.proxy != proxy) continue;
    if (u.keyLength == 0) {
      m_log.Printf(logcat::kError, "get_key(%u) - NULL size", userId);
      return 0;
    }
    std::memcpy(key, u.key.data(), u.keyLength);
    return u.keyLength;
  }
  m_log.Printf(logcat::kError, "get_key(%u) - not found", userId);
  return 0;
}

}  // namespace kndis
