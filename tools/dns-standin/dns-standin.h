// A DNS server stand-in for tests: answers SRV queries over UDP on 127.0.0.1 from
// a table, as an authoritative server would. A name in the table answers its
// records (none: "no data"); any other name answers "no such name" (NXDOMAIN); a
// query for another type answers "no data". A datagram that is no single-question
// query answers "format error" when its header can be read and is dropped
// otherwise. Stateless, so floods and idle clients cost nothing; Silence() makes
// it drop every query (a name server that does not answer).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dns_standin {

struct CSrv {
  std::uint16_t priority, weight, port;
  std::string target;
};

class CDnsStandin {
 public:
  CDnsStandin();
  ~CDnsStandin();
  CDnsStandin(const CDnsStandin&) = delete;
  CDnsStandin& operator=(const CDnsStandin&) = delete;

  std::uint16_t Port() const { return m_port; }
  // Names compare without regard to case and a final dot.
  void SetSrv(const std::string& name, std::vector<CSrv> records);
  void Silence(bool silent) { m_silent = silent; }
  unsigned Queries() const { return m_queries; }

  // The answer to one datagram; empty when it is dropped. Public for tests of
  // malformed input.
  std::vector<std::uint8_t> Answer(const std::vector<std::uint8_t>& query);

 private:
  void Serve();

  int m_fd = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_silent{false};
  std::atomic<unsigned> m_queries{0};
  std::mutex m_lock;
  std::map<std::string, std::vector<CSrv>> m_records;
  std::thread m_thread;
};

}  // namespace dns_standin
