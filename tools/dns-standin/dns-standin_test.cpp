#include "dns-standin.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A query for name (labels given) of a type, one question.
Bytes Query(const std::vector<std::string>& labels, std::uint16_t type, std::uint16_t questions = 1) {
  Bytes q = {0x12, 0x34, 0x01, 0x00, 0, static_cast<std::uint8_t>(questions), 0, 0, 0, 0, 0, 0};
  for (const auto& l : labels) {
    // The length is not checked here, so a 64-byte label goes out with length byte 0x40, over the
    // DNS limit of 63; the table below uses that.
    q.push_back(static_cast<std::uint8_t>(l.size()));
    q.insert(q.end(), l.begin(), l.end());
  }
  q.push_back(0);
  q.insert(q.end(), {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 1});
  return q;
}

TEST(DnsStandin, AnswersRecordsAndRefusesWhatIsNoQuery) {
  dns_standin::CDnsStandin dns;
  dns.SetSrv("_kerberos._tcp.dc._msdcs.corp.test", {{0, 100, 88, "dc1.corp.test"}});
  dns.SetSrv("empty.test", {});

  // The SRV answer: id kept, answer + authoritative + recursion asked, one record
  // whose data is priority, weight, port and the target's labels.
  const Bytes answer = dns.Answer(Query({"_kerberos", "_tcp", "dc", "_msdcs", "CORP", "test"}, 33));
  ASSERT_GE(answer.size(), 12u);
  EXPECT_EQ(answer[0], 0x12);
  EXPECT_EQ(answer[2], 0x85);
  EXPECT_EQ(answer[3], 0);
  EXPECT_EQ(answer[7], 1);
  // The record data is 21 bytes: 6 for the three 16-bit numbers, 15 for the name (1+3, 1+4, 1+4
  // and the closing zero).
  const Bytes tail(answer.end() - 21, answer.end());
  EXPECT_EQ(tail, (Bytes{0, 0, 0, 100, 0, 88, 3, 'd', 'c', '1', 4, 'c', 'o', 'r', 'p', 4, 't', 'e', 's', 't', 0}));

  const struct {
    const char* what;
    Bytes query;
    int rcode;  // -1: dropped
    int answers;
  } cases[] = {
      {"unknown name", Query({"other", "test"}, 33), 3, 0},
      {"known name without records", Query({"empty", "test"}, 33), 0, 0},
      {"another type", Query({"_kerberos", "_tcp", "dc", "_msdcs", "corp", "test"}, 1), 0, 0},
      {"two questions", Query({"corp", "test"}, 33, 2), 1, 0},
      {"shorter than a header", Bytes{1, 2, 3}, -1, 0},
      {"an answer, not a query", Bytes{0, 1, 0x81, 0, 0, 1, 0, 0, 0, 0, 0, 0}, -1, 0},
      {"name cut short", Bytes{0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 9, 'a'}, 1, 0},
      {"label of 64 bytes", Query({std::string(64, 'a')}, 33), 1, 0},
      {"no type and class", Bytes{0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'a', 0, 0}, 1, 0},
  };
  for (const auto& c : cases) {
    const Bytes a = dns.Answer(c.query);
    if (c.rcode < 0) {
      EXPECT_TRUE(a.empty()) << c.what;
      continue;
    }
    ASSERT_GE(a.size(), 12u) << c.what;
    // The low four bits are the response code: 0 no error, 1 format error, 3 no such name.
    EXPECT_EQ(a[3] & 0x0F, c.rcode) << c.what;
    EXPECT_EQ(a[7], c.answers) << c.what;
  }
}

}  // namespace
