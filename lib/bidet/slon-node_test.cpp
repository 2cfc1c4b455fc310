/*
 * Checks the mapping from schema to node id without a server, and the quoting of schema names
 * against a real PostgreSQL server with a database name that holds both kinds of quote.
 */
#include "bidet/slon-node.h"

#include <gtest/gtest.h>

#include "bidet/testing/test-db.h"

namespace {

TEST(SlonNode, NodeIdsComeFromTheClusterSchema) {
  const std::pair<std::string, std::int32_t> cases[] = {
      {"_tvdb_cluster", 1}, {"_velmordb_cluster", 2}, {"_other_cluster", 0}, {"", 0}};
  for (const auto& [schema, id] : cases) EXPECT_EQ(bidet::NodeIdOfSchema(schema), id) << schema;
}

TEST(SlonNode, AQuoteInTheDatabaseNameStaysInsideTheName) {
  ob_test::CPgServer& server = ob_test::SharedPgServer();
  // The database stays on the shared server, so other tests there need other names.
  server.Sql("CREATE DATABASE \"q'b\"\"x\"");
  ob_test::CTestConnParams params(server, "q'b\"x");
  CNode node(params);
  EXPECT_EQ(node.GetSchema(), "_q'b\"x_cluster");
  EXPECT_EQ(node.GetNodeId(), 0);
  server.Sql("CREATE SCHEMA \"_q'b\"\"x_cluster\"; CREATE TABLE \"_q'b\"\"x_cluster\".sl_set (set_id int, set_origin int); "
             "INSERT INTO \"_q'b\"\"x_cluster\".sl_set VALUES (1, 7)",
             "q'b\"x");
  EXPECT_EQ(node.GetSetOrigin(1), 7);
  EXPECT_TRUE(node.IsPrimary());
}

}  // namespace
