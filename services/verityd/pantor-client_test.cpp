/*
 * Checks the client's bytes, its error numbers and a full exchange over UDP. Expected datagrams
 * are spelled out as bytes, so they do not depend on the encoder under test. The exchange test
 * takes one CPantorStandin through several modes in sequence, and its datagram count adds up over
 * the calls.
 */
#include "verityd/pantor-client.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>

#include "pantor-standin.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(PantorClient, EncodesTheDatagram) {
  const std::string s31(31, 'x'), s32(32, 'y'), s256(256, 'z');
  struct Case {
    verityd::AuditEvent event;
    Bytes expected;
  };
  // Shared by the cases that differ only from the code onwards; it stops before the code, whose
  // width changes with its value.
  const Bytes head = {0x01, 0x95, 0xA5, 'S', 'R', 'V', '0', '1', 0x20, 0xCE, 0x5A, 0x00, 0x00, 0x00};
  // The cases cross the size limits: a text of 31 bytes has the one-byte header BF, 32 bytes need
  // D9 20 and 256 need DA 01 00. The last time value exceeds 32 bits and takes the CF form.
  const std::vector<Case> cases = {
      // The example of the wire format, byte for byte.
      {{"SRV01", 32, 0x5A000000, 0x02004005, {}},
       {0x01, 0x95, 0xA5, 0x53, 0x52, 0x56, 0x30, 0x31, 0x20, 0xCE, 0x5A, 0x00, 0x00, 0x00, 0xCE, 0x02, 0x00, 0x40,
        0x05, 0x90}},
      {{"SRV01", 32, 0x5A000000, 0x0400040C, {"%%16777298"}},
       Concat({head, {0xCE, 0x04, 0x00, 0x04, 0x0C, 0x91, 0xAA}, Bytes{'%', '%', '1', '6', '7', '7', '7', '2', '9', '8'}})},
      {{"SRV01", 32, 0x5A000000, 5, {s31, s32}},
       Concat({head, {0x05, 0x92, 0xBF}, Bytes(s31.begin(), s31.end()), {0xD9, 0x20}, Bytes(s32.begin(), s32.end())})},
      {{"SRV01", 32, 0x5A000000, 200, {s256}},
       Concat({head, {0xCC, 0xC8, 0x91, 0xDA, 0x01, 0x00}, Bytes(s256.begin(), s256.end())})},
      {{"", 32, 0x1FFFFFFFFull, 0x1234, {}},
       {0x01, 0x95, 0xA0, 0x20, 0xCF, 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xCD, 0x12, 0x34, 0x90}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(verityd::EncodeAuditEvent(cases[i].event), cases[i].expected) << i;

  verityd::AuditEvent many{"h", 32, 0, 0, std::vector<std::string>(16, "")};
  const Bytes encoded = verityd::EncodeAuditEvent(many);
  // With a one-letter host and zeros for time and code, seven bytes precede the params header; 16
  // entries are one too many for its one-byte form.
  EXPECT_EQ(Bytes(encoded.begin() + 7, encoded.begin() + 10), (Bytes{0xDC, 0x00, 0x10}));
  EXPECT_EQ(verityd::ParamRef(7), "%%7");
  EXPECT_EQ(verityd::ParamRef(0x01000052), "%%16777298");
}

TEST(PantorClient, ErrorNumbersAreTheWindowsOnes) {
  // Each row holds the error, the cancelled flag and the expected number. ECONNRESET appears twice
  // because the flag changes its result.
  const std::array<std::array<int, 3>, 5> cases = {{
      {ECONNREFUSED, 0, 10061},
      {ECANCELED, 0, 995},
      {ECONNRESET, 0, 10054},
      {ECONNRESET, 1, 995},
      {EBADF, 0, 10009},
  }};
  for (const auto& c : cases) EXPECT_EQ(verityd::WindowsSocketError(c[0], c[1] != 0), c[2]) << c[0];
}

TEST(PantorClient, ExchangeWithTheAgent) {
  pantor_standin::CPantorStandin agent(pantor_standin::Mode::Reply);
  EXPECT_TRUE(verityd::SendEvent(agent.PortText(), 30, 0x02004005, {"a", "b"}));
  ASSERT_EQ(agent.Datagrams().size(), 1u);
  const Bytes datagram = agent.Datagrams()[0];
  const std::string& host = verityd::AuditHostName();
  ASSERT_GT(datagram.size(), 3 + host.size());
  EXPECT_EQ(datagram[0], 0x01);
  EXPECT_EQ(datagram[1], 0x95);
  // Offset 3 passes 01, 95 and a one-byte text header, the form used for host names of up to 31
  // bytes.
  EXPECT_EQ(std::string(datagram.begin() + 3, datagram.begin() + 3 + host.size()), host);
  // Counted from the end, so the time of sending, which the test cannot know, stays out of the
  // comparison.
  EXPECT_EQ(Bytes(datagram.end() - 10, datagram.end()),
            (Bytes{0xCE, 0x02, 0x00, 0x40, 0x05, 0x92, 0xA1, 'a', 0xA1, 'b'}));

  // An answer from another port is not the agent's: the wait runs out.
  agent.SetMode(pantor_standin::Mode::ReplyFromElsewhere);
  EXPECT_FALSE(verityd::SendEvent(agent.PortText(), 1, 1, {}));
  agent.SetMode(pantor_standin::Mode::Silent);
  EXPECT_FALSE(verityd::SendEvent(agent.PortText(), 1, 1, {}));
  // The two failed calls did send their datagrams; only an accepted answer was missing.
  EXPECT_EQ(agent.Datagrams().size(), 3u);

  // A closed port refuses; a port that does not resolve sends nothing.
  const std::string port = agent.PortText();
  agent.Close();
  // The refusal ends the wait early, so the 30 seconds are not used up.
  EXPECT_FALSE(verityd::SendEvent(port, 30, 1, {}));
  EXPECT_FALSE(verityd::SendEvent("no-such-service-name", 30, 1, {}));
}

}  // namespace
