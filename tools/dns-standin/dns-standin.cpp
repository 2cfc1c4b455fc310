/*
 * Answers DNS queries from a table over a loopback UDP socket. The constructor binds the socket
 * and starts a thread running Serve, which passes each datagram to Answer and sends back what it
 * returns, if anything. SetSrv may change the table while the thread runs, as both sides take the
 * lock; the stop and silence flags are atomics instead.
 */
#include "dns-standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace dns_standin {

namespace {

constexpr std::uint16_t kTypeSrv = 33;
constexpr std::uint16_t kClassIn = 1;
constexpr int kNoSuchName = 3, kFormatError = 1;

// Used for both storing and looking up, so "Host.Example." and "host.example" meet at one key.
std::string Fold(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name;
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Writes each label behind its length and ends with a zero: "a.bc" becomes 1 'a' 2 'b' 'c' 0. The
// name must not be empty, and its labels must fit DNS's limit of 63 bytes.
void PutName(std::vector<std::uint8_t>& out, const std::string& name) {
  std::size_t start = 0;
  const std::string n = name.back() == '.' ? name.substr(0, name.size() - 1) : name;
  while (start < n.size()) {
    // Without a further dot, find gives npos, which min cuts to the end of the name so the last
    // label is written too.
    const std::size_t dot = std::min(n.find('.', start), n.size());
    out.push_back(static_cast<std::uint8_t>(dot - start));
    out.insert(out.end(), n.begin() + static_cast<std::ptrdiff_t>(start), n.begin() + static_cast<std::ptrdiff_t>(dot));
    start = dot + 1;
  }
  out.push_back(0);
}

}  // namespace

CDnsStandin::CDnsStandin() {
  m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // A constructor that throws gets no destructor call, so the socket is closed here.
    if (m_fd >= 0) ::close(m_fd);
    throw std::runtime_error("dns stand-in: cannot bind a loopback port");
  }
  m_port = ntohs(address.sin_port);
  m_thread = std::thread([this] { Serve(); });
}

// The thread is joined before the close, so Serve never polls a closed descriptor.
CDnsStandin::~CDnsStandin() {
  m_stop = true;
  m_thread.join();
  ::close(m_fd);
}

void CDnsStandin::SetSrv(const std::string& name, std::vector<CSrv> records) {
  std::lock_guard guard(m_lock);
  m_records[Fold(name)] = std::move(records);
}

std::vector<std::uint8_t> CDnsStandin::Answer(const std::vector<std::uint8_t>& q) {
  if (q.size() < 12 || (q[2] & 0x80) != 0) return {};  // no header, or itself an answer
  std::vector<std::uint8_t> out(q.begin(), q.begin() + 12);
  // A plain query with only RD set, 0x01, becomes 0x85.
  out[2] = static_cast<std::uint8_t>(0x80 | (q[2] & 0x79) | 0x04);  // answer, opcode and RD kept, authoritative
  out[3] = 0;
  // The section counts start at zero and are set once a section is written, so a format error goes
  // out as a bare header.
  std::fill(out.begin() + 4, out.begin() + 12, 0);
  auto fail = [&](int rcode) {
    out.resize(12);
    out[3] = static_cast<std::uint8_t>(rcode);
    return out;
  };
  const unsigned questions = (q[4] << 8) | q[5];
  if (((q[2] >> 3) & 0x0F) != 0 || questions != 1) return fail(kFormatError);
  // The one question: plain labels (no compression in a question), type, class.
  std::size_t at = 12;
  std::string name;
  for (;;) {
    if (at >= q.size()) return fail(kFormatError);
    const std::uint8_t length = q[at++];
    if (length == 0) break;
    // The limit of 63 also rejects compression pointers, whose top two bits are set; the second
    // check keeps the append inside the datagram.
    if (length > 63 || at + length > q.size() || name.size() + length + 1 > 255) return fail(kFormatError);
    if (!name.empty()) name += '.';
    name.append(q.begin() + static_cast<std::ptrdiff_t>(at), q.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  if (at + 4 > q.size()) return fail(kFormatError);
  const std::uint16_t type = static_cast<std::uint16_t>((q[at] << 8) | q[at + 1]);
  const std::uint16_t klass = static_cast<std::uint16_t>((q[at + 2] << 8) | q[at + 3]);
  at += 4;
  out.insert(out.end(), q.begin() + 12, q.begin() + static_cast<std::ptrdiff_t>(at));
  out[5] = 1;
  std::vector<CSrv> records;
  {
    std::lock_guard guard(m_lock);
    const auto found = m_records.find(Fold(name));
    if (found == m_records.end()) {
      out[3] = kNoSuchName;
      return out;
    }
    // Another type or class leaves the list empty, which gives a successful answer with no
    // records. The copy lets the reply be built without the lock.
    if (type == kTypeSrv && klass == kClassIn) records = found->second;
  }
  for (const CSrv& r : records) {
    // The top two bits mark a pointer and the rest is offset 12, right after the header, where the
    // question was copied.
    Put16(out, 0xC00C);  // the question's name
    Put16(out, kTypeSrv);
    Put16(out, kClassIn);
    // The time to live has 32 bits; this is its upper half.
    Put16(out, 0);
    Put16(out, 300);  // time to live
    // Built apart because its length goes first: target "a.b" gives 6 + 5 = 11 bytes.
    std::vector<std::uint8_t> data;
    Put16(data, r.priority);
    Put16(data, r.weight);
    Put16(data, r.port);
    PutName(data, r.target);
    Put16(out, static_cast<std::uint16_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  out[6] = static_cast<std::uint8_t>(records.size() >> 8);
  out[7] = static_cast<std::uint8_t>(records.size());
  return out;
}

void CDnsStandin::Serve() {
  std::vector<std::uint8_t> buffer(65536);
  while (!m_stop) {
    pollfd entry{m_fd, POLLIN, 0};
    if (::poll(&entry, 1, 50) <= 0) continue;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) continue;
    // Counted before the silence check, so dropped and malformed datagrams count too.
    ++m_queries;
    if (m_silent) continue;
    const auto answer = Answer(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n));
    if (!answer.empty()) {
      ::sendto(m_fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }
}

}  // namespace dns_standin
