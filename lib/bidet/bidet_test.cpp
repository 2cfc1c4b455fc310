/*
 * Checks CBidet from its text helpers up to its behaviour when the server goes away. The first
 * tests need no database; the later ones connect to PostgreSQL servers run by the test helpers,
 * using the shared server where it stays up and one of their own where it is stopped or restarted.
 * Captured log lines serve as evidence of the path taken and also as signals that tell one thread
 * when another has reached the retry loop.
 */
#include "bidet/bidet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "bidet/query.h"
#include "bidet/testing/test-db.h"
#include "commonlib/testing/log-lines.h"
#include "commonlib/testing/test-machine.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/resource/ui-language.h"
#include "rpccs/testing/capture-log.h"

namespace {

const auto* const kMachine = ob_test::InstallTestMachine("bidet_tests");

using ob_test::CPgServer;
using ob_test::CTestConnParams;
using ob_test::SharedPgServer;

// In the second case the password holds a backslash, a quote and what looks like another host
// setting. Escaped as p\\w\' host=evil, it stays one value and the real host is unaffected.
TEST(BidetConnectionString, QuotesEveryValueAndLeavesOutEmptySslSettings) {
  struct Case {
    std::string host, db, user, password, sslmode, sslcert;
    std::string expected;
  } cases[] = {
      {"10.0.0.1", "tvdb", "obuser", "", "", "",
       "host='10.0.0.1' port='5432' dbname='tvdb' connect_timeout='5' user='obuser' password=''"},
      {"h", "d b", "o'b", "p\\w' host=evil", "require", "C:/My Certs/client.crt",
       "host='h' port='5432' dbname='d b' connect_timeout='5' user='o\\'b' sslmode='require' "
       "sslcert='C:/My Certs/client.crt' password='p\\\\w\\' host=evil'"},
  };
  for (const auto& c : cases) {
    // GetOptions is not overridden, so the base class's empty text applies and no options key is
    // expected.
    struct : CBidetConnParams {
      std::string host, db, user;
      ob_str::shredded_string password;
      CBidetSslParams ssl;
      std::string GetHost() override { return host; }
      std::string GetPort() override { return "5432"; }
      std::string& GetDbName() override { return db; }
      std::int32_t GetTimeout() override { return 0; }
      std::string GetUser() override { return user; }
      ob_str::shredded_string GetPassword() override { return password; }
      CBidetSslParams& GetSslParams() override { return ssl; }
      std::int32_t GetInitSsl() override { return 0; }
      std::int32_t GetInitCrypto() override { return 0; }
    } params;
    params.host = c.host;
    params.db = c.db;
    params.user = c.user;
    params.password = c.password.c_str();
    params.ssl.sslmode = c.sslmode;
    params.ssl.sslcert = c.sslcert;
    EXPECT_EQ(std::string(bidet::ConnectionString(params).c_str()), c.expected);
  }
}

TEST(BidetStatementName, IsTheUppercaseSha256OfTheText) {
  EXPECT_EQ(bidet::StatementName(""), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
  EXPECT_EQ(bidet::StatementName("abc"), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  // The SQL text is hashed as it stands: one trailing space makes another statement.
  EXPECT_NE(bidet::StatementName("SELECT 1"), bidet::StatementName("SELECT 1 "));
  EXPECT_NE(bidet::StatementName("SELECT 1"), bidet::StatementName("SELECT 2"));
}

TEST(Bidet, ConnectsAndRunsPlainCommands) {
  auto log = ob_test::CCaptureLog::Install();
  CTestConnParams params(SharedPgServer(), "postgres");
  CBidet db(params);
  EXPECT_TRUE(log->Count("CONNECTED") == 1);
  EXPECT_EQ(log->Count(SharedPgServer().Password()), 0);
  db.Exec("SELECT 1");
  try {
    // The server rejects the text but the link stays up, so the error is thrown without a
    // reconnect and the next statement can use the same connection.
    db.Exec("SELEC 1");
    FAIL() << "a syntax error passed";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<int>(E_FAIL));
    EXPECT_EQ(e.What().rfind("PGRES_FATAL_ERROR ", 0), 0u) << e.What();
    EXPECT_NE(e.What().find("syntax error"), std::string::npos) << e.What();
  }
  // The connection still serves after the failure.
  db.Exec("SELECT 2");
}

TEST(Bidet, RefusedConnectionsFailAfterTheWindowAndAMissingPasswordAtOnce) {
  auto log = ob_test::CCaptureLog::Install();
  // A port nobody listens on, a window of 0 seconds: one attempt.
  CPgServer& server = SharedPgServer();
  CTestConnParams closed(server, "postgres", 0);
  {
    // The probe lends its port number and is destroyed at the end of this block.
    ob_test::CPgServer probe(ob_test::CPgServer::Options{{}, {}, true});
    closed.port = probe.PortText();
  }
  // The message is the module's text in the UI language: read here in English.
  const WORD language = platform::resource::UiLanguage();
  platform::resource::SetUiLanguage(platform::resource::kLangEnglish);
  try {
    CBidet db(closed);
    FAIL() << "connected to a closed port";
  } catch (const CPostgresConnectionError& e) {
    EXPECT_EQ(e.Code(), static_cast<int>(E_UNEXPECTED));
    EXPECT_NE(e.What().find("0 seconds"), std::string::npos) << e.What();
  }
  platform::resource::SetUiLanguage(language);
  EXPECT_EQ(log->Count("Ops. Connection attempt failed"), 1);

  // The window is 600 seconds, so a retry loop that ignored the missing password would hold the
  // test for ten minutes.
  CTestConnParams noPassword(server, "postgres", 600);
  noPassword.password.clear();
  try {
    CBidet db(noPassword);
    // The connection error derives from CObError and has to be caught first, or the wider handler
    // below would take it.
    FAIL() << "connected without a password";
  } catch (const CPostgresConnectionError&) {
    FAIL() << "waited out the window instead of failing at once";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<int>(E_FAIL));
    EXPECT_NE(e.What().find("password"), std::string::npos) << e.What();
  }
}

TEST(Bidet, RestoresTheConnectionAndPreparesAgainAfterAServerRestart) {
  CPgServer server;
  server.Sql("CREATE TABLE t (n int)");
  server.Sql("INSERT INTO t VALUES (1), (2), (3)");
  CTestConnParams params(server, "postgres");
  CBidet db(params);
  CQuery query(&db, std::string("SELECT n FROM t WHERE n > $1::int ORDER BY n"));
  query.Bind(1, std::int32_t{1});
  query.Exec();
  ASSERT_EQ(query.Rows(), 2);

  auto log = ob_test::CCaptureLog::Install();
  server.Restart();
  // The restart ended the session and its prepared statements, so this needs both a new connection
  // and a new prepare. Of 1, 2 and 3, the values above 1 are 2 and 3, so row 1 holds 3.
  query.Exec();
  ASSERT_EQ(query.Rows(), 2);
  EXPECT_EQ(*query.GetInt(1, 0), 3);
  EXPECT_TRUE(ob_test::LinesInOrder(log->Lines(), {"Connection to the server has been broken. Will try to reconnect...",
                                                    "CONNECTED", "Connection has been restored."}));

  // A server that comes back while the window is open is met by the retries.
  server.Stop();
  std::thread later([&] {
    // Starting the server only after a logged failure makes sure the retry loop is really entered.
    log->WaitFor("Ops. Connection attempt failed");
    server.Start();
  });
  try {
    query.Exec();
  } catch (...) {
    // A std::thread destroyed while joinable ends the process, so it is joined before the
    // exception goes on.
    later.join();
    throw;
  }
  later.join();
  EXPECT_EQ(query.Rows(), 2);
}

TEST(Bidet, AReconnectWindowDoesNotHoldUpOtherConnections) {
  CPgServer down;
  CTestConnParams downParams(down, "postgres");
  CBidet waiting(downParams);
  CTestConnParams upParams(SharedPgServer(), "postgres");
  CBidet other(upParams);

  auto log = ob_test::CCaptureLog::Install();
  down.Stop();
  std::atomic<bool> otherDone{false};
  std::thread reconnecting([&] {
    // An exception leaving a thread's function would end the process, so it is turned into a test
    // failure here.
    try {
      waiting.Exec("SELECT 1");
    } catch (const CObError& e) {
      ADD_FAILURE() << e.What();
    }
    // The window ends only after the other connection has had its turn.
    EXPECT_TRUE(otherDone.load());
  });
  EXPECT_TRUE(log->WaitFor("Ops. Connection attempt failed"));
  // This needs the process-wide lock while the other connection is still retrying. The server
  // starts only after it, so if the reconnect kept that lock, this call would wait until the
  // window ran out.
  other.Exec("SELECT 1");
  // Set before the server starts, so that the reconnecting thread finds it true once its statement
  // succeeds.
  otherDone = true;
  down.Start();
  reconnecting.join();
}

// The test programs' check that no window thread waits on the database: a
// connect or a query on a thread that pumps windows is named on standard error
// and aborts with the check on ("log": named, and the query goes on); a worker
// connects and queries as ever.
TEST(BidetDeathTest, AConnectOrAQueryOnAWindowThreadIsNamedWhenTheCheckIsOn) {
  // This style runs the test program anew for each death check, which suits a test that starts
  // threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* kCheck = "OB_CMID_FAIL_ON_WINDOW_THREAD";
  // The mark is set on a short-lived thread, so the test's own thread stays unmarked and can go on
  // querying.
  const auto onWindowThread = [](const std::function<void()>& work) {
    std::thread([&] {
      platform::MarkWindowThread();
      work();
    }).join();
  };
  CTestConnParams params(SharedPgServer(), "postgres");
  CBidet db(params);
  ::setenv(kCheck, "1", 1);
  db.Exec("SELECT 1");  // this thread has no window
  EXPECT_DEATH(onWindowThread([&] { CBidet other(params); }),
               "bidet: the connect to the database made on a window thread");
  // The connection was opened before, so the check met here is the one in RunWithReconnect, not
  // the one in Connect.
  EXPECT_DEATH(onWindowThread([&] { db.Exec("SELECT 1"); }), "bidet: a database query made on a window thread");
  ::setenv(kCheck, "log", 1);
  ::testing::internal::CaptureStderr();
  // With "log" the thread must return normally, and the message is read from the captured standard
  // error.
  onWindowThread([&] { db.Exec("SELECT 3"); });
  const std::string said = ::testing::internal::GetCapturedStderr();
  ::unsetenv(kCheck);
  EXPECT_NE(said.find("bidet: a database query made on a window thread"), std::string::npos) << said;
}

}  // namespace
