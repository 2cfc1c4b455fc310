#include "kerberos/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/shredder.h"
#include "commonlib/testing/log-capture.h"
#include "kerberos/client.h"
#include "kerberos/gss-client.h"
#include "kerberos/gss-context.h"
#include "kerberos/testing/krb_test_util.h"
#include "kerberos/testing/test_realm.h"

namespace {

// A process writer that, like the log file, takes the lines up to its level, and
// keeps every line it is handed.
class CLevelledLog final : public ob_test::CCaptureLog {
 public:
  explicit CLevelledLog(int level) : m_level(level) {}
  bool Enabled(int level) override { return level <= m_level; }

 private:
  int m_level;
};

// A password login and a GSS context with the realm's service, as the service
// makes them.
void Login() {
  auto creds = CreateNativeCredentials("alice", ob_str::shredded_string(ob_test::kAlicePassword));
  GssContext initiator, acceptor;
  GssAcceptorCredential acceptorCred;
  GssClient client(&initiator, *creds, "svc");
  GssStepResult step = client.Step({});
  const GssStepResult answer = acceptor.Accept(step.token, acceptorCred.Get());
  step = client.Step(answer.token);
  ASSERT_FALSE(step.continueNeeded);
}

bool Has(const std::vector<std::pair<int, std::string>>& lines, int level, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const auto& l) { return l.first == level && l.second.rfind(start, 0) == 0; });
}

}  // namespace

// The login's lines reach the logger at every level it takes, and a line above
// its level is never handed to it; a test's sink gets every line whatever the
// logger's level.
TEST(KerberosLogLines, ALoginWritesTheLinesOfTheLevelsTaken) {
  ob_test::TestRealm();
  struct Case {
    int level;
    bool sink;
  };
  const Case cases[] = {{krb_log::Warning, false}, {krb_log::Info, false}, {krb_log::Debug, false},
                        {krb_log::Warning, true}};
  // A line of each level above WARNING that a login writes.
  const std::pair<int, std::string> expected[] = {
      {krb_log::Info, "** [CREATE_PRINCIPAL] [PRINCIPAL: alice@KELVO.TEST]"},
      {krb_log::Info, "** [CONTEXT_TIME] [EXPIRED_AT: "},
      {krb_log::Verbose, "=> [CREATE_PRINCIPAL] [USERNAME: alice]"},
      {krb_log::Verbose, "<= [CREDENTIALS] [PRINCIPAL: alice@KELVO.TEST]"},
      {krb_log::Verbose, "=> [GSS_CLIENT]"},
      {krb_log::Debug, "** [CLIENT_PRINCIPAL] alice@KELVO.TEST"},
      {krb_log::Debug, "** [ENCRYPTION] AES-256 CTS mode"},
      {krb_log::Debug, "** [RENEW_TILL] "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("logger level " + std::to_string(c.level) + (c.sink ? " with a sink" : ""));
    auto log = std::make_shared<CLevelledLog>(c.level);
    ob_log::SetLogWriter(log);
    std::unique_ptr<ob_test::CLogCapture> sink;
    if (c.sink) sink = std::make_unique<ob_test::CLogCapture>();
    Login();
    const auto written = log->LevelledLines();
    ob_log::SetLogWriter(nullptr);
    if (c.sink) {
      const auto seen = sink->Lines();
      for (const auto& [level, start] : expected) EXPECT_TRUE(Has(seen, level, start)) << start;
      continue;
    }
    for (const auto& [level, line] : written) EXPECT_LE(level, c.level) << line;
    for (const auto& [level, start] : expected) {
      EXPECT_EQ(Has(written, level, start), level <= c.level) << start;
    }
  }
}
