// CNode: one node of a database's replication cluster (a connection to one
// database of one server and the cluster schema "_<database>_cluster" in it),
// with the questions and commands the role-switching code needs, and the
// streaming-replication questions of that database. Copies share one node state.
//
// The connection parameters of the role-switching code: CNodeConnParams (the
// replication account), CLocalConnParams and CLocalConnParamsNoSsl (the product's
// database account). Account names are settings of the product key
// ("ReplUser", default "slony"; "DbUser", default "obuser"); the replication
// account's password is the database secret "slony" (db-info credential,
// enciphered), with the shipped default when none is stored.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "bidet/bidet.h"
#include "bidet/pg-version.h"
#include "bidet/query.h"

namespace bidet {

struct ReplicationAccount {
  std::string user;
  ob_str::shredded_string password;
};
ReplicationAccount GetReplicationAccount();
std::string GetProductDbUser();

// The node id of a cluster schema: 1 for "_tvdb_cluster", 2 for "_velmordb_cluster", else 0.
std::int32_t NodeIdOfSchema(const std::string& schema);

}  // namespace bidet

class CNodeConnParams : public CBidetConnParams {
 public:
  CNodeConnParams(std::string host, std::string port, std::string db)
      : m_host(std::move(host)), m_port(std::move(port)), m_db(std::move(db)) {}
  std::string GetHost() override { return m_host; }
  std::string GetPort() override { return m_port; }
  std::string& GetDbName() override { return m_db; }
  std::int32_t GetTimeout() override { return 30; }
  std::string GetUser() override { return bidet::GetReplicationAccount().user; }
  ob_str::shredded_string GetPassword() override { return bidet::GetReplicationAccount().password; }
  CBidetSslParams& GetSslParams() override { return m_ssl; }
  std::int32_t GetInitSsl() override { return 1; }
  std::int32_t GetInitCrypto() override { return 1; }

 private:
  std::string m_host, m_port, m_db;
  CBidetSslParams m_ssl;
};

class CLocalConnParams : public CBidetConnParams {
 public:
  CLocalConnParams(std::string host, std::string port) : m_host(std::move(host)), m_port(std::move(port)) {}
  std::string GetHost() override { return m_host; }
  std::string GetPort() override { return m_port; }
  std::string& GetDbName() override { return m_db; }
  std::int32_t GetTimeout() override { return m_timeout; }
  std::string GetUser() override { return bidet::GetProductDbUser(); }
  ob_str::shredded_string GetPassword() override;
  CBidetSslParams& GetSslParams() override { return m_ssl; }
  std::int32_t GetInitSsl() override { return m_init; }
  std::int32_t GetInitCrypto() override { return m_init; }

 protected:
  std::string m_host, m_port, m_db = "tvdb";
  std::int32_t m_timeout = 30;
  std::int32_t m_init = 1;
  CBidetSslParams m_ssl;
};

class CLocalConnParamsNoSsl : public CLocalConnParams {
 public:
  CLocalConnParamsNoSsl(std::string host, std::string port) : CLocalConnParams(std::move(host), std::move(port)) {
    m_ssl.sslmode = "disable";
    m_init = 0;
  }
};

struct CSetRecord {
  std::int32_t directSubscribers = 0;
  std::map<std::int32_t, std::string> forwardingReceivers;
  std::int32_t mostAdvancedNode = 0;
  std::int64_t lastSync = 0;
};

class CNode {
 public:
  using NodeMap = std::map<std::int32_t, std::string>;

  explicit CNode(CBidetConnParams& params);
  explicit CNode(CBidet* connection);

  std::int32_t GetNodeId() const { return m_state->nodeId; }
  std::string GetHost() const { return m_state->connection->GetHost(); }
  std::string GetDbName() const { return m_state->connection->GetDbName(); }
  const std::string& GetSchema() const { return m_state->schema; }
  CBidet* Connection() const { return m_state->connection; }

  bool IsPrimary();
  bool HasStandbyClients();
  std::int32_t GetMasterNodeId(std::int32_t receiver);
  std::int32_t GetUnopposedReceiver();
  void CheckActiveNodes(const NodeMap& nodes, std::int32_t nodeId);
  void GetNodeSets(std::int32_t origin, const NodeMap& nodes, std::map<std::int32_t, CSetRecord>& sets);
  std::int64_t GetMaxEventSeqno(std::int32_t origin);
  std::int64_t GetMaxSyncSeqno(std::int32_t origin);
  std::int64_t GetSetSyncSeqno(std::int32_t set);
  bool HasOtherActiveProvider(std::int32_t set, std::int32_t receiver, std::int32_t provider);
  std::int32_t GetSetOrigin(std::int32_t set);
  bool WaitForConfirm(std::int64_t seqno, std::int32_t seconds);

  void LockConfig();
  bool SlonRestarted();
  void FailedNode(std::int32_t failed, std::int32_t backup);
  void FailedNode2(std::int32_t failed, std::int32_t backup, std::int32_t set, std::int64_t seqno, std::int64_t fakeSeqno);
  void SubscribeSetInt(std::int32_t failed, std::int32_t provider, std::int32_t set);
  void PromoteSets(const std::map<std::int32_t, CSetRecord>& sets, std::int32_t failed);
  void DropSet(std::int32_t set);
  void DropNode(std::int32_t node);
  // Waits until every transaction older than the lock has ended, at most
  // `seconds` (0: no limit); throws ERROR_TIMEOUT when the time runs out.
  void LockSet(std::int32_t set, std::int32_t seconds = 600);
  void MoveSet(std::int32_t set, std::int32_t newOrigin, std::int32_t wait);
  void StorePath(std::int32_t server, const std::string& conninfo, std::int32_t retry, std::int32_t wait);
  void StoreListen(std::int32_t origin, std::int32_t provider, std::int32_t wait);
  void SubscribeSet(std::int32_t set, std::int32_t receiver, std::int32_t provider, std::int32_t wait);
  void ReshapeSubscription(std::int32_t a, std::int32_t b, std::int32_t c);
  void AddOriginNode();

 private:
  struct State {
    std::shared_ptr<CBidet> owned;
    CBidet* connection = nullptr;
    std::string schema;
    std::int32_t nodeId = 0;
    std::int32_t slonBackend = 0;
  };
  // The schema as a quoted name ({QS}) and inside a text literal ({S}); the
  // database name it comes from cannot end either quoting.
  std::string QS() const;
  std::string S() const;
  void WaitAfter(CQuery& query, std::int32_t wait);

  std::shared_ptr<State> m_state;
};
