// Test support for the database units: connection parameters held in memory and
// a fresh database with the server's options table on the shared test server.
#pragma once

#include <atomic>
#include <string>

#include "bidet/bidet.h"
#include "bidet/testing/pg_server.h"

namespace ob_test {

class CTestConnParams : public CBidetConnParams {
 public:
  CTestConnParams(const CPgServer& server, std::string db, std::int32_t timeout = 30)
      : host(server.Host()), port(server.PortText()), dbName(std::move(db)), user(CPgServer::User()),
        password(server.Password().c_str()), timeout(timeout) {}
  std::string GetHost() override { return host; }
  std::string GetPort() override { return port; }
  std::string& GetDbName() override { return dbName; }
  std::int32_t GetTimeout() override { return timeout; }
  std::string GetUser() override { return user; }
  ob_str::shredded_string GetPassword() override { return password; }
  CBidetSslParams& GetSslParams() override { return ssl; }
  std::int32_t GetInitSsl() override { return 0; }
  std::int32_t GetInitCrypto() override { return 0; }

  std::string host, port, dbName, user;
  ob_str::shredded_string password;
  std::int32_t timeout;
  CBidetSslParams ssl;
};

// A new database on the server with the options table the server's programs use.
inline std::string FreshDatabase(CPgServer& server) {
  static std::atomic<int> counter{0};
  const std::string name = "kelvo_test_" + std::to_string(++counter);
  server.CreateDatabase(name);
  server.Sql("CREATE TABLE options (name text NOT NULL, value text, ord integer NOT NULL DEFAULT 0)", name);
  return name;
}

}  // namespace ob_test
