/*
 * Plays the server side of the user-management calls over a loopback socket. The constructor
 * starts an accept thread, which gives each connection its own thread running Serve. Serve answers
 * the introduction and then, depending on mode and security, stays silent, drops the client or
 * handles a single call, with ServeGss taking the GSS variant. What arrived is collected in a Seen
 * and filed under Impl's lock, where WaitForConnection picks it up. Connection threads read the
 * public configuration fields without that lock, so these must not change while a client is being
 * served.
 */
#include "rpccs/socket-stream.h"
#include "tools/authserver-standin/umgmt-standin.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio.hpp>

#include "kerberos/gss-context.h"
#include "kerberos/krb5_headers.h"
#include "kerberos/testing/krb_test_util.h"
#include "rpccs/protocol.h"
#include "rpccs/stream-ops-net.h"
#include "rpccs/wire.h"

namespace authserver_standin {

namespace asio = boost::asio;
using asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

struct CUmgmtStandin::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  // Atomic because the accept loop and the silent mode's loop check it without taking the lock.
  std::atomic<bool> stop{false};
  std::thread thread;
  mutable std::mutex lock;  // guards what follows
  std::condition_variable changed;
  // In the order the connections ended, which need not be the order they were accepted in.
  std::vector<Seen> seen;
  std::size_t accepted = 0;
  // The connections being served, each on its own thread; ended ones are joined
  // when the next connection arrives.
  std::set<int> live;
  // Keyed by a running number, not by descriptor: the system may give a closed descriptor's number
  // to the next connection while the old thread still waits to be joined.
  std::map<std::uint64_t, std::thread> connections;
  std::vector<std::uint64_t> finished;
  std::uint64_t nextConnection = 0;

  // Moves the ended threads out under the lock and joins them after releasing it, so running
  // connections can file their results meanwhile. The caller must not hold the lock, as the mutex
  // is not recursive.
  void JoinFinished() {
    std::vector<std::thread> done;
    {
      std::lock_guard g(lock);
      for (const auto id : finished) {
        const auto it = connections.find(id);
        done.push_back(std::move(it->second));
        connections.erase(it);
      }
      finished.clear();
    }
    for (auto& t : done) t.join();
  }
};

namespace {

// A code of 0 goes out alone; the text follows only a non-zero code, so the reader must look at
// the code before expecting one.
void WriteStatus(Bytes& out, const CUmgmtStandin::Status& status) {
  ob_wire::Append(out, status.code);
  if (status.code != 0) ob_wire::Append(out, status.text);
}

// Exchanges tokens until the context stands, then reads one encrypted request and writes one
// reply. The result is filled in place, so when a step throws, Serve still returns the fields set
// before it.
void ServeGss(CUmgmtStandin& self, tcp::socket& s, ob_wire::CWireReader& reader, CUmgmtStandin::Seen& seen) {
  auto [transport, record, rawRecord, principals, vpx, database, acceptorKeytab, makeComputerPrincipal] =
      std::tie(self.transport, self.record, self.rawRecord, self.principals, self.vpx, self.database,
               self.acceptorKeytab, self.makeComputerPrincipal);
  GssAcceptorCredential credential(std::string(), acceptorKeytab);
  GssContext context;
  for (;;) {
    Bytes token;
    reader(token);
    const GssStepResult step = context.Accept(token, credential.Get());
    Bytes answer;
    ob_wire::Append(answer, step.token);
    // Written before continueNeeded is looked at, so the token of the last step reaches the client
    // too.
    ob_asio::OB_WRITE_BUFF(s, answer);
    if (!step.continueNeeded) break;
  }
  // The realm is what follows the last '@': "host/a@R" gives "R", and a principal without '@'
  // gives an empty string.
  const std::size_t at = seen.introPrincipal.rfind('@');
  seen.authenticatedClient =
      context.PrincipalId(at == std::string::npos ? std::string() : seen.introPrincipal.substr(at + 1));
  CUmgmtCallFrame call;
  reader(seen.callVersion, seen.callId, call.payload);
  Bytes plain = context.Decrypt(call.payload);
  Bytes answerRecord;
  // The call id decides how the decrypted request is laid out; an id other than these two is read
  // as a single integer.
  if (seen.callId == kUmgmtCreateComputerPrincipalCall) {
    CCreateComputerPrincipalRequest request;
    ob_wire::Take(plain, request);
    seen.strings.push_back(request.name);
    seen.numbers.push_back(request.useExisting);
  } else if (seen.callId == kUmgmtGetVpxAgentSettingsCall) {
    CGetVpxAgentSettingsRequest request;
    ob_wire::Take(plain, request);
    seen.strings = {request.vcenter, request.httpsPort};
  } else {
    std::uint32_t zero = 0;
    ob_wire::Take(plain, zero);
    seen.numbers.push_back(zero);
  }
  Bytes reply;
  // A transport error goes out unencrypted and is the whole reply. Otherwise the reply is a 0 code
  // followed by the encrypted record, which carries a status of its own.
  if (transport.code != 0) {
    WriteStatus(reply, transport);
  } else {
    if (rawRecord) {
      answerRecord = *rawRecord;
    } else {
      WriteStatus(answerRecord, record);
      if (record.code == 0 && seen.callId == kUmgmtCreateComputerPrincipalCall) {
        // Later sources override earlier ones: the requested name without keys, then the first
        // configured principal, then what makeComputerPrincipal returns.
        CComputerPrincipal answer{seen.strings.front(), {}};
        if (!principals.empty()) answer = {principals.front().first, principals.front().second};
        if (makeComputerPrincipal) {
          auto made = makeComputerPrincipal(seen.strings.front(), seen.numbers.front() != 0);
          answer = {made.first, made.second};
        }
        ob_wire::Append(answerRecord, answer);
      } else if (record.code == 0 && seen.callId == kUmgmtGetVpxAgentSettingsCall) {
        ob_wire::Append(answerRecord, CVpxAgentSettings{vpx.first, vpx.second});
      } else if (record.code == 0) {
        ob_wire::Append(answerRecord, std::make_tuple(database.first, database.second));
      }
    }
    ob_wire::Append(reply, std::make_tuple(std::uint32_t{0}, context.Encrypt(answerRecord)));
  }
  ob_asio::OB_WRITE_BUFF(s, reply);
  seen.complete = true;
}

}  // namespace

// The socket is bound and listening before the thread starts, so Port() is valid and clients can
// connect as soon as the constructor returns.
CUmgmtStandin::CUmgmtStandin(const std::string& address) : m_impl(std::make_unique<Impl>()) {
  const tcp::endpoint endpoint(asio::ip::make_address(address), 0);
  m_impl->acceptor.open(endpoint.protocol());
  m_impl->acceptor.bind(endpoint);
  m_impl->acceptor.listen();
  m_impl->thread = std::thread([this] {
    while (!m_impl->stop) {
      pollfd fd{m_impl->acceptor.native_handle(), POLLIN, 0};
      // The 50 ms limit lets the loop notice stop even when nobody connects.
      if (::poll(&fd, 1, 50) <= 0) continue;
      auto s = std::make_shared<tcp::socket>(m_impl->io);
      boost::system::error_code error;
      m_impl->acceptor.accept(*s, error);
      m_impl->JoinFinished();
      if (error) continue;
      // Held until the new thread is in the map. A connection that ends at once must wait for this
      // lock before it can report its id, so JoinFinished finds an entry for each id and needs no
      // check.
      std::lock_guard g(m_impl->lock);
      ++m_impl->accepted;
      m_impl->live.insert(s->native_handle());
      const std::uint64_t id = m_impl->nextConnection++;
      m_impl->connections.emplace(id, std::thread([this, s, id] {
        Seen seen = Serve(*s);
        std::lock_guard inner(m_impl->lock);
        // Taken out of the live set before the close and under the same lock, so the destructor
        // cannot shut down a descriptor number that the system has already reused.
        m_impl->live.erase(s->native_handle());
        boost::system::error_code ignored;
        s->close(ignored);
        m_impl->seen.push_back(seen);
        m_impl->finished.push_back(id);
        m_impl->changed.notify_all();
      }));
    }
  });
}

// Handles one connection up to its reply and leaves closing the socket to the caller. Standard
// exceptions stop here, because one that left the thread's function would terminate the process.
CUmgmtStandin::Seen CUmgmtStandin::Serve(asio::ip::tcp::socket& s) {
  Seen seen;
  ob_wire::CSocketStream stream(s);
  ob_wire::CWireReader reader(stream);
  try {
    // Field by field, so what arrived before a failure is kept.
    reader(seen.introVersion, seen.introCall, seen.introAddress, seen.introPort, seen.introPrincipal);
    Bytes answer;
    WriteStatus(answer, introduction);
    ob_asio::OB_WRITE_BUFF(s, answer);
    // A non-zero introduction code ends the connection after that answer. DropAfterIntroduction
    // has the same effect, as it matches none of the branches below.
    if (introduction.code == 0) {
      if (mode == Mode::SilentAfterIntroduction) {
        // Reads and ignores whatever comes until the client goes away or the
        // stand-in stops.
        while (!m_impl->stop) {
          pollfd p{s.native_handle(), POLLIN, 0};
          if (::poll(&p, 1, 50) <= 0) continue;
          char ignored[4096];
          if (::read(s.native_handle(), ignored, sizeof ignored) <= 0) break;
        }
      } else if (mode == Mode::Serve && security == Security::Gss) {
        ServeGss(*this, s, reader, seen);
      } else if (mode == Mode::Serve) {
        ob_test::CRecvAuthPeer peer;
        if (peer.Accept(s.native_handle()) != 0) throw std::runtime_error("recvauth failed");
        seen.authenticatedClient = peer.ClientName();
        CUmgmtCallFrame call;
        reader(seen.callVersion, seen.callId, call.payload);
        Bytes plain;
        if (peer.Open(call.payload, &plain) != 0) throw std::runtime_error("rd_priv failed");
        // A password change is recorded as current, next and confirmation, in that order; any
        // other call's request is read as a list of strings.
        if (seen.callId == kUmgmtChangePasswordCall) {
          CChangePasswordRequest request;
          ob_wire::Take(plain, request);
          for (const auto* text : {&request.current, &request.next, &request.confirmation}) {
            seen.strings.emplace_back(text->begin(), text->end());
          }
        } else {
          ob_wire::Take(plain, seen.strings);
        }
        Bytes reply;
        if (transport.code != 0) {
          WriteStatus(reply, transport);
        } else {
          Bytes answerRecord;
          if (rawRecord) {
            answerRecord = *rawRecord;
          } else {
            WriteStatus(answerRecord, record);
            // Only this call puts data after the status; for a password change the record is the
            // status alone.
            if (record.code == 0 && seen.callId == kUmgmtGetServicePrincipalsCall) {
              std::vector<CComputerPrincipal> answer;
              for (const auto& [name, keys] : principals) answer.push_back({name, keys});
              ob_wire::Append(answerRecord, answer);
            }
          }
          ob_wire::Append(reply, std::make_tuple(std::uint32_t{0}, peer.Seal(answerRecord)));
        }
        ob_asio::OB_WRITE_BUFF(s, reply);
        seen.complete = true;
      }
    }
  } catch (const std::exception&) {
    // The connection ends; what was seen so far is kept.
  }
  return seen;
}

// The accept thread is joined first, so no connection can be added afterwards. The connection
// threads are joined after the lock is released, because each needs it to file its result; joining
// them under the lock would deadlock.
CUmgmtStandin::~CUmgmtStandin() {
  m_impl->stop = true;
  m_impl->thread.join();
  std::map<std::uint64_t, std::thread> connections;
  {
    // Blocked reads of idle clients end when their sockets are shut down.
    std::lock_guard g(m_impl->lock);
    for (const int fd : m_impl->live) ::shutdown(fd, SHUT_RDWR);
    connections.swap(m_impl->connections);
  }
  for (auto& [id, t] : connections) t.join();
}

std::uint16_t CUmgmtStandin::Port() const { return m_impl->acceptor.local_endpoint().port(); }

// Counts from 1, so n must be at least 1. Gives an empty optional when fewer than n connections
// have ended after 30 seconds.
std::optional<CUmgmtStandin::Seen> CUmgmtStandin::WaitForConnection(std::size_t n) {
  std::unique_lock g(m_impl->lock);
  if (!m_impl->changed.wait_for(g, std::chrono::seconds(30), [&] { return m_impl->seen.size() >= n; })) {
    return std::nullopt;
  }
  return m_impl->seen[n - 1];
}

std::size_t CUmgmtStandin::Accepted() const {
  std::lock_guard g(m_impl->lock);
  return m_impl->accepted;
}

// Writes the number of entries, then the entries. The number is known only after the walk, so the
// entries gather in a buffer of their own. A keytab that cannot be opened gives a count of 0 and
// nothing more.
std::vector<std::uint8_t> CUmgmtStandin::PackKeytab(const std::string& keytabName) {
  krb5_context context = nullptr;
  if (krb5_init_context(&context) != 0) throw std::runtime_error("no Kerberos context");
  krb5_keytab keytab = nullptr;
  std::vector<std::uint8_t> entries;
  std::uint32_t count = 0;
  if (krb5_kt_resolve(context, keytabName.c_str(), &keytab) == 0) {
    krb5_kt_cursor cursor;
    if (krb5_kt_start_seq_get(context, keytab, &cursor) == 0) {
      krb5_keytab_entry entry;
      while (krb5_kt_next_entry(context, keytab, &entry, &cursor) == 0) {
        ++count;
        // The magic numbers of the entry, its principal and the realm's data come before the realm
        // text; each name component and the key get their own further down.
        for (std::uint32_t magic : {std::uint32_t(KV5M_KEYTAB_ENTRY), std::uint32_t(KV5M_PRINCIPAL),
                                    std::uint32_t(KV5M_DATA)}) {
          ob_wire::Append(entries, magic);
        }
        const krb5_principal p = entry.principal;
        ob_wire::Append(entries, std::string(p->realm.data, p->realm.length));
        // The component count excludes the realm: "host/a@R" writes R, then 2, then "host" and
        // "a".
        ob_wire::Append(entries, static_cast<std::uint32_t>(p->length));
        for (krb5_int32 i = 0; i < p->length; ++i) {
          ob_wire::Append(entries, std::uint32_t(KV5M_DATA));
          ob_wire::Append(entries, std::string(p->data[i].data, p->data[i].length));
        }
        ob_wire::Append(entries, static_cast<std::uint32_t>(p->type));
        ob_wire::Append(entries, static_cast<std::uint32_t>(entry.timestamp));
        ob_wire::Append(entries, static_cast<std::uint32_t>(entry.vno));
        ob_wire::Append(entries, std::uint32_t(KV5M_KEYBLOCK));
        ob_wire::Append(entries, static_cast<std::uint32_t>(entry.key.enctype));
        ob_wire::Append(entries, Bytes(entry.key.contents, entry.key.contents + entry.key.length));
        // Frees what the library allocated for this entry before the next one overwrites the
        // struct.
        krb5_free_keytab_entry_contents(context, &entry);
      }
      krb5_kt_end_seq_get(context, keytab, &cursor);
    }
    krb5_kt_close(context, keytab);
  }
  krb5_free_context(context);
  Bytes out;
  ob_wire::Append(out, count);
  out.insert(out.end(), entries.begin(), entries.end());
  return out;
}

}  // namespace authserver_standin
