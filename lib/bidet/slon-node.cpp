/*
 * Runs the queries and stored-function calls that inspect a replication cluster and move its
 * roles, over one PostgreSQL connection. The constructors derive the cluster schema from the
 * database name, and statements on cluster objects take it from QS() or S(), while values travel
 * as bound parameters. LockConfig and SlonRestarted work as a pair through the shared state: the
 * first records the backend holding the node lock, the second tells whether another has taken
 * over. Several commands end in WaitAfter, which uses WaitForConfirm to wait until the other nodes
 * have caught up.
 */
#include "bidet/slon-node.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "bidet/cred-mngr.h"
#include "bidet/query.h"
#include "commonlib/format.h"
#include "commonlib/registry.h"
#include "platform/base/errors.h"

namespace bidet {

namespace {

constexpr char kProductKey[] = "SOFTWARE\\Orbeline\\Kelvo\\";

// An empty stored value counts as missing and gives the fallback. A CObError from opening or
// reading the key ends the same way; other exceptions reach the caller.
std::string ProductSetting(const char* name, const char* fallback) {
  try {
    CRegistryKey key(kProductKey, HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE, false);
    std::string value;
    if (key.GetValue(std::string(name), value) && !value.empty()) return value;
  } catch (const CObError&) {
  }
  return fallback;
}

}  // namespace

// CNodeConnParams calls this once for the user and once for the password, so the two are looked up
// separately. Nothing is kept here between calls.
ReplicationAccount GetReplicationAccount() {
  ReplicationAccount account{ProductSetting("ReplUser", "slony"), {}};
  try {
    account.password = db_creds::Decipher(db_creds::ReadDbInfo("slony"));
  } catch (const CObError&) {
    // Nothing stored: the account the servers were shipped with.
    account.password = "847,Qt";
  }
  return account;
}

std::string GetProductDbUser() { return ProductSetting("DbUser", "obuser"); }

// The match is exact and case-sensitive, on the full name that SchemaOf builds: database "tvdb"
// becomes "_tvdb_cluster" and gives 1, while plain "tvdb" would give 0.
std::int32_t NodeIdOfSchema(const std::string& schema) {
  static const std::map<std::string, std::int32_t> table = {{"_tvdb_cluster", 1}, {"_velmordb_cluster", 2}};
  const auto found = table.find(schema);
  return found == table.end() ? 0 : found->second;
}

}  // namespace bidet

ob_str::shredded_string CLocalConnParams::GetPassword() { return db_creds::GetObuserPwd(); }

namespace {
std::string SchemaOf(const std::string& db) { return "_" + db + "_cluster"; }
}  // namespace

CNode::CNode(CBidetConnParams& params) : m_state(std::make_shared<State>()) {
  // The shared state owns this connection, so it lives until the last copy of the node is gone.
  // The raw pointer beside it lets the other methods ignore who owns the connection.
  m_state->owned = std::make_shared<CBidet>(params);
  m_state->connection = m_state->owned.get();
  m_state->schema = SchemaOf(params.GetDbName());
  m_state->nodeId = bidet::NodeIdOfSchema(m_state->schema);
}

CNode::CNode(CBidet* connection) : m_state(std::make_shared<State>()) {
  // The connection is only borrowed: `owned` stays empty, and the caller must keep the object
  // alive longer than every copy of this node.
  m_state->connection = connection;
  m_state->schema = SchemaOf(connection->GetDbName());
  m_state->nodeId = bidet::NodeIdOfSchema(m_state->schema);
}

// Doubles each double quote and adds the outer ones, so the result can stand directly before
// ".table". The schema _a"b_cluster becomes "_a""b_cluster".
std::string CNode::QS() const {
  std::string out = "\"";
  for (char c : m_state->schema) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Doubles single quotes but adds no outer ones; the caller writes those, as LockConfig and
// SlonRestarted do around the argument of getLocalNodeId.
std::string CNode::S() const {
  std::string out;
  for (char c : m_state->schema) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out;
}

// Only a definite true from the server makes the answer false; a null counts as not being in
// recovery.
bool CNode::IsPrimary() {
  CQuery q(Connection(), std::string("SELECT * FROM pg_is_in_recovery();"));
  q.Exec();
  auto inRecovery = q.GetBool(0, 0);
  return !(inRecovery && *inRecovery);
}

// pg_stat_replication has one row for each WAL sender, so a single row is enough for a yes.
bool CNode::HasStandbyClients() {
  CQuery q(Connection(), std::string("SELECT client_addr FROM pg_stat_replication"));
  q.Exec();
  return q.Rows() > 0;
}

// Takes the provider from the first row, so a receiver subscribed to several sets is accepted. No
// row or a null provider throws.
std::int32_t CNode::GetMasterNodeId(std::int32_t receiver) {
  CQuery q(Connection(), "SELECT sub_provider FROM " + QS() + ".sl_subscribe WHERE sub_receiver = $1::int");
  q.Bind(1, receiver);
  q.Exec();
  if (q.Rows() < 1 || !q.GetInt(0, 0)) {
    ob::ThrowError(E_FAIL, "Can not determinate master node ID", OB_WHERE);
  }
  return *q.GetInt(0, 0);
}

// Stricter than GetMasterNodeId: exactly one subscription row may name this node as provider. Two
// rows throw even if both hold the same receiver, because rows are counted, not distinct nodes.
std::int32_t CNode::GetUnopposedReceiver() {
  CQuery q(Connection(), "SELECT sub_receiver FROM " + QS() + ".sl_subscribe WHERE sub_provider = $1::int");
  q.Bind(1, GetNodeId());
  q.Exec();
  if (q.Rows() != 1 || !q.GetInt(0, 0)) {
    ob::ThrowError(E_FAIL, "Can not determinate receiver uniquely", OB_WHERE);
  }
  return *q.GetInt(0, 0);
}

// Throws at the first active node that `nodes` lacks; the ORDER BY makes that the lowest such id.
// The node `nodeId` itself is left out of the check.
void CNode::CheckActiveNodes(const NodeMap& nodes, std::int32_t nodeId) {
  CQuery q(Connection(),
           "SELECT no_id FROM " + QS() + ".sl_node WHERE no_id <> $1::int   AND no_active ORDER BY no_id");
  q.Bind(1, nodeId);
  q.Exec();
  for (int r = 0; r < q.Rows(); ++r) {
    const auto id = q.GetInt(r, 0);
    if (id && nodes.find(*id) == nodes.end()) {
      ob::ThrowError(E_FAIL, ob_str::Format("Unknown node %1%", *id), OB_WHERE);
    }
  }
}

// Counts the active direct subscribers of each set of `origin` and, where there is more than one,
// collects those that also forward the set. Sets without an active direct subscriber get no
// record. The fields mostAdvancedNode and lastSync are left for the caller to fill before
// PromoteSets.
void CNode::GetNodeSets(std::int32_t origin, const NodeMap& nodes, std::map<std::int32_t, CSetRecord>& sets) {
  CQuery q(Connection(), "SELECT S.set_id, COUNT(S.set_id)  FROM " + QS() + ".sl_set S, " + QS() +
                             ".sl_subscribe SUB WHERE S.set_id = SUB.sub_set   AND S.set_origin = $1::int   AND "
                             "SUB.sub_provider = $1::int   AND SUB.sub_active  GROUP BY set_id");
  q.Bind(1, origin);
  q.Exec();
  CQuery receivers(Connection(), "SELECT sub_receiver  FROM " + QS() +
                                     ".sl_subscribe WHERE sub_set = $1::int   AND sub_provider = $2::int   AND "
                                     "sub_active and sub_forward");
  for (int r = 0; r < q.Rows(); ++r) {
    const auto setId = q.GetInt(r, 0);
    const auto count = q.GetInt64(r, 1);
    if (!setId) continue;
    // Creates the record or reuses one already in the map, so records from an earlier call keep
    // their other fields.
    CSetRecord& record = sets[*setId];
    record.directSubscribers = count ? static_cast<std::int32_t>(*count) : 0;
    // With a single direct subscriber there is no choice of a successor, so its receivers are not
    // looked up. A count of 3 goes on to the second query, a count of 1 stops here.
    if (record.directSubscribers <= 1) continue;
    receivers.Bind(1, *setId);
    receivers.Bind(2, origin);
    receivers.Exec();
    for (int i = 0; i < receivers.Rows(); ++i) {
      const auto id = receivers.GetInt(i, 0);
      if (!id) continue;
      const auto found = nodes.find(*id);
      if (found == nodes.end()) {
        ob::ThrowError(E_FAIL,
                       ob_str::Format("node %d not found - inconsistent configuration", *id),
                       OB_WHERE);
      }
      record.forwardingReceivers.emplace(*id, found->second);
    }
  }
}

// Records which live backend holds this node's lock row, as the reference for SlonRestarted. The
// EXISTS test skips a row left behind by a process that has ended.
void CNode::LockConfig() {
  const std::string sql = "SELECT nl_backendpid FROM " + QS() + ".sl_nodelock WHERE nl_nodeid = " + QS() +
                          ".getLocalNodeId('" + S() +
                          "')   AND EXISTS (SELECT 1 FROM pg_catalog.pg_stat_activity WHERE " + pgver::kActivityPid +
                          " = nl_backendpid)";
  // LOCK TABLE needs a transaction block, and the lock has to be held while the pid is read.
  CTransaction transaction(Connection());
  Connection()->Exec("LOCK TABLE " + QS() + ".sl_config_lock;");
  CQuery q(Connection(), sql);
  q.Exec();
  const auto pid = q.GetInt(0, 0);
  // Zero stands for no live backend, which SlonRestarted takes as an immediate yes.
  m_state->slonBackend = pid ? *pid : 0;
  // Never committed: leaving rolls back and releases the table lock.
}

// Call LockConfig first. With 4321 recorded, a lock row still holding 4321 gives false and one
// holding 5000 gives true.
bool CNode::SlonRestarted() {
  if (m_state->slonBackend == 0) return true;
  CQuery q(Connection(), "SELECT nl_backendpid FROM " + QS() + ".sl_nodelock WHERE nl_backendpid <> $1::int   AND "
                             "nl_nodeid = " + QS() + ".getLocalNodeId('" + S() + "')");
  q.Bind(1, m_state->slonBackend);
  q.Exec();
  if (q.Rows() == 1) {
    // Clearing the pid makes the answer stick: later calls return true without a query until
    // LockConfig records a new one.
    m_state->slonBackend = 0;
    return true;
  }
  return false;
}

void CNode::FailedNode(std::int32_t failed, std::int32_t backup) {
  // Replication engine 2.2 takes the list of failed nodes as a third argument.
  CQuery q(Connection(), "SELECT " + QS() + ".failedNode($1::int, $2::int, ARRAY[$1::int])");
  q.Bind(1, failed);
  q.Bind(2, backup);
  q.Exec();
}

void CNode::FailedNode2(std::int32_t failed, std::int32_t backup, std::int32_t set, std::int64_t seqno,
                        std::int64_t fakeSeqno) {
  // Replication engine 2.2: (failed, backup, event sequence number, failed nodes);
  // the set and the fake event number of the older form are not part of it.
  (void)set;
  (void)fakeSeqno;
  CQuery q(Connection(), "SELECT " + QS() + ".failedNode2($1::int, $2::int, $3::bigint, ARRAY[$1::int])");
  q.Bind(1, failed);
  q.Bind(2, backup);
  q.Bind(3, seqno);
  q.Exec();
}

// max() over no events yields a null, which becomes 0 here, so 0 means that nothing from this
// origin is known.
std::int64_t CNode::GetMaxEventSeqno(std::int32_t origin) {
  CQuery q(Connection(), "SELECT max(ev_seqno)  FROM " + QS() + ".sl_event WHERE ev_origin = $1::int");
  q.Bind(1, origin);
  q.Exec();
  const auto v = q.GetInt64(0, 0);
  return v ? *v : 0;
}

std::int64_t CNode::GetMaxSyncSeqno(std::int32_t origin) {
  CQuery q(Connection(),
           "SELECT max(ev_seqno)  FROM " + QS() + ".sl_event WHERE ev_origin = $1::int   AND ev_type = 'SYNC'");
  q.Bind(1, origin);
  q.Exec();
  const auto v = q.GetInt64(0, 0);
  return v ? *v : 0;
}

// A missing status is reported on the console and returned as 0, not thrown, so the caller can go
// on to compare other nodes.
std::int64_t CNode::GetSetSyncSeqno(std::int32_t set) {
  CQuery q(Connection(), "SELECT ssy_seqno  FROM " + QS() + ".sl_setsync WHERE ssy_setid = $1::int");
  q.Bind(1, set);
  q.Exec();
  if (q.Rows() == 1 && q.GetInt64(0, 0)) return *q.GetInt64(0, 0);
  std::cout << "Can't get setsync status for set " << set << " from node " << GetNodeId() << "\n";
  return 0;
}

// Makes this node a subscriber of `provider`, storing the listen entry for events of `failed`
// before the subscription. The two calls are atomic only inside a caller's transaction, such as
// the one in PromoteSets.
void CNode::SubscribeSetInt(std::int32_t failed, std::int32_t provider, std::int32_t set) {
  CQuery listen(Connection(), "SELECT " + QS() + ".storeListen($1::int, $2::int, $3::int)");
  listen.Bind(1, failed);
  listen.Bind(2, provider);
  listen.Bind(3, GetNodeId());
  listen.Exec();
  CQuery subscribe(Connection(), "SELECT " + QS() + ".subscribeSet_int($1::int, $2::int, $3::int, 't', 'f')");
  subscribe.Bind(1, set);
  subscribe.Bind(2, provider);
  subscribe.Bind(3, GetNodeId());
  subscribe.Exec();
}

// One transaction covers all sets: if a subscription throws, nothing is committed and no set is
// left half moved.
void CNode::PromoteSets(const std::map<std::int32_t, CSetRecord>& sets, std::int32_t failed) {
  CTransaction transaction(Connection());
  for (const auto& [setId, record] : sets) {
    std::int32_t chosen = GetNodeId();
    // Only sets with several direct subscribers can pick another node. With two subscribers and
    // mostAdvancedNode 3, node 1 subscribes to node 3; with mostAdvancedNode 0 it keeps itself as
    // the choice.
    if (record.directSubscribers > 1) {
      if (record.mostAdvancedNode != 0) {
        std::cout << "IMPORTANT: Last known SYNC for set " << setId << " = " << record.lastSync << "\n";
        chosen = record.mostAdvancedNode;
      } else {
        std::cout << "No setsync status for set " << setId << " found at all\n";
      }
    }
    if (chosen != GetNodeId()) SubscribeSetInt(failed, chosen, setId);
  }
  transaction.Commit();
}

void CNode::DropSet(std::int32_t set) {
  CQuery q(Connection(), "SELECT " + QS() + ".dropSet($1::int)");
  q.Bind(1, set);
  q.Exec();
}

void CNode::DropNode(std::int32_t node) {
  // Replication engine 2.2 drops a list of nodes.
  CQuery q(Connection(), "SELECT " + QS() + ".dropNode(ARRAY[$1::int])");
  q.Bind(1, node);
  q.Exec();
}

// The snapshot's xmax is read after the lock, so it lies above every transaction that was running
// then. Call this outside an open transaction, whose own id would hold xmin below that mark.
void CNode::LockSet(std::int32_t set, std::int32_t seconds) {
  CQuery lock(Connection(), "SELECT " + QS() + ".lockSet($1::int)");
  lock.Bind(1, set);
  lock.Exec();
  CQuery xmax(Connection(), std::string("SELECT pg_catalog.txid_snapshot_xmax(pg_catalog.txid_current_snapshot())"));
  xmax.Exec();
  const auto x = xmax.GetInt64(0, 0);
  // True once no transaction below the mark is still running. With a mark of 500, an open
  // transaction 480 keeps xmin at 480 and the wait goes on.
  CQuery check(Connection(),
               std::string("SELECT pg_catalog.txid_snapshot_xmin(pg_catalog.txid_current_snapshot()) >= $1::bigint"));
  check.Bind(1, x ? *x : std::int64_t{0});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    // A fresh transaction for each pass gives a fresh snapshot, and committing before the sleep
    // avoids idling inside an open one.
    CTransaction transaction(Connection());
    check.Exec();
    const auto done = check.GetBool(0, 0);
    if (done && *done) return;
    transaction.Commit();
    // The time is tested after the check, so even a short limit gets one full attempt.
    if (seconds > 0 && std::chrono::steady_clock::now() >= deadline) {
      ob::ThrowCode(ERROR_TIMEOUT, OB_WHERE);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

// Expects `query` to have been executed, with the event number in its first column. A wait of 0
// skips the confirmation, and a wait that runs out ends quietly because the result is not passed
// on.
void CNode::WaitAfter(CQuery& query, std::int32_t wait) {
  if (wait == 0) return;
  const auto seqno = query.GetInt64(0, 0);
  WaitForConfirm(seqno ? *seqno : 0, wait);
}

void CNode::MoveSet(std::int32_t set, std::int32_t newOrigin, std::int32_t wait) {
  CQuery q(Connection(), "SELECT " + QS() + ".moveSet($1::int, $2::int)");
  q.Bind(1, set);
  q.Bind(2, newOrigin);
  q.Exec();
  WaitAfter(q, wait);
}

// This node is the client side of the path: `conninfo` tells how it reaches `server`.
void CNode::StorePath(std::int32_t server, const std::string& conninfo, std::int32_t retry, std::int32_t wait) {
  CQuery q(Connection());
  q.SetQuery("SELECT " + QS() + ".storePath($1::int, $2::int, $3::text, $4::int)");
  q.Bind(1, server);
  q.Bind(2, GetNodeId());
  q.Bind(3, conninfo);
  q.Bind(4, retry);
  q.ExecParamsImpl("SELECT " + QS() + ".storePath($1::int, $2::int, $3::text, $4::int)");
  WaitAfter(q, wait);
}

void CNode::StoreListen(std::int32_t origin, std::int32_t provider, std::int32_t wait) {
  CQuery q(Connection());
  q.ExecParams("SELECT " + QS() + ".storeListen($1::int, $2::int, $3::int)", origin, provider, GetNodeId());
  WaitAfter(q, wait);
}

// The stored function takes the provider before the receiver, the reverse of this method's
// parameters.
void CNode::SubscribeSet(std::int32_t set, std::int32_t receiver, std::int32_t provider, std::int32_t wait) {
  CQuery q(Connection());
  q.ExecParams("SELECT " + QS() + ".subscribeSet($1::int, $2::int, $3::int, $4::boolean, $5::boolean)", set, provider,
               receiver, true, false);
  WaitAfter(q, wait);
}

// The arguments are rotated on the way: a call with (1, 2, 3) sends (3, 1, 2).
void CNode::ReshapeSubscription(std::int32_t a, std::int32_t b, std::int32_t c) {
  CQuery q(Connection());
  q.ExecParams("SELECT " + QS() + ".reshapeSubscription($1::int, $2::int, $3::int)", c, a, b);
}

bool CNode::HasOtherActiveProvider(std::int32_t set, std::int32_t receiver, std::int32_t provider) {
  CQuery q(Connection());
  q.ExecParams("SELECT COUNT(*) FROM " + QS() + ".sl_subscribe WHERE sub_set = $1::int AND sub_receiver = $2::int   "
               "AND sub_active = true and sub_provider <> $3::int",
               set, receiver, provider);
  const auto n = q.GetInt64(0, 0);
  return n && *n != 0;
}

// Returns 0 for an unknown set.
std::int32_t CNode::GetSetOrigin(std::int32_t set) {
  CQuery q(Connection());
  q.ExecParams("SELECT set_origin from " + QS() + ".sl_set WHERE set_id = $1::int", set);
  const auto v = q.GetInt(0, 0);
  return v ? *v : 0;
}

// The query lists the active nodes whose highest confirmation of this node's events is still below
// `seqno`, so an empty result means success. For `seqno` 120, a node that confirmed 118 keeps the
// loop going.
bool CNode::WaitForConfirm(std::int64_t seqno, std::int32_t seconds) {
  CQuery q(Connection(), "SELECT no_id, MAX(con_seqno)  FROM " + QS() + ".sl_node N, " + QS() +
                             ".sl_confirm C WHERE N.no_id <> $1::int AND N.no_active AND N.no_id = C.con_received AND "
                             "C.con_origin = $2::int GROUP BY no_id HAVING MAX(con_seqno) < $3::int8");
  q.Bind(1, GetNodeId());
  q.Bind(2, GetNodeId());
  q.Bind(3, seqno);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    // The time is tested before the query, so a limit of 0 returns false without asking the
    // server.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    q.Exec();
    if (q.Rows() == 0) return true;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

// Registers a new active node and makes it the origin of every set; the UPDATE has no WHERE clause
// on purpose of covering them all.
void CNode::AddOriginNode() {
  CQuery max(Connection(), "SELECT MAX(no_id) FROM " + QS() + ".sl_node");
  max.Exec();
  const auto top = max.GetInt(0, 0);
  // MAX over an empty table is null, which gives id 0; existing nodes 1 and 2 give 3.
  const std::int32_t id = max.Rows() > 0 && top ? *top + 1 : 0;
  CQuery insert(Connection(), "INSERT INTO " + QS() + ".sl_node (no_id, no_active, no_comment) VALUES ($1::int, TRUE, '')");
  insert.Bind(1, id);
  insert.Exec();
  CQuery update(Connection(), "UPDATE " + QS() + ".sl_set SET set_origin = $1::int");
  update.Bind(1, id);
  update.Exec();
}
