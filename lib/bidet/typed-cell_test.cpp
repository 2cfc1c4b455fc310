/*
 * Checks typed cell reading against a real server: one row with a column of each kind is read back
 * and compared, and connection options are followed into a live session. Both tests use the shared
 * test server, and the first makes a database of its own.
 */
#include "bidet/typed-cell.h"

#include <gtest/gtest.h>

#include "bidet/query.h"
#include "bidet/testing/test-db.h"

namespace {

using bidet::CCell;
using bidet::CWallTime;

TEST(TypedCellTest, EachColumnKindReadsAsItsValue) {
  auto& server = ob_test::SharedPgServer();
  const std::string db = ob_test::FreshDatabase(server);
  ob_test::CTestConnParams params(server, db);
  CBidet connection(params);
  CQuery query(&connection);
  query.SetQuery(
      "SELECT true, 7::int2, -70000::int4, 5000000000::int8, 1.5::float4, -2.25::float8, 12345.678::numeric, "
      "-0.5::numeric, 'текст'::text, 'v'::varchar, '\\x00ff'::bytea, '2024-05-06'::date, "
      "'2024-05-06 07:08:09.75'::timestamp, NULL::int4, '{1,2}'::int[] IS NOT NULL, 'x'::name");
  query.ExecParamsImpl("SELECT true, 7::int2, -70000::int4, 5000000000::int8, 1.5::float4, -2.25::float8, "
                       "12345.678::numeric, -0.5::numeric, 'текст'::text, 'v'::varchar, '\\x00ff'::bytea, "
                       "'2024-05-06'::date, '2024-05-06 07:08:09.75'::timestamp, NULL::int4, "
                       "'{1,2}'::int[] IS NOT NULL, 'x'::name");
  const PGresult* r = query.Result();
  ASSERT_NE(r, nullptr);
  // One value for each selected column, in the same order. The timestamp is the date's 1714953600
  // seconds plus 25689 for 07:08:09, with 750000 microseconds on top.
  const std::vector<CCell> expected = {
      true, std::int64_t{7}, std::int64_t{-70000}, std::int64_t{5000000000}, 1.5, -2.25, 12345.678, -0.5,
      std::string("текст"), std::string("v"), std::vector<unsigned char>{0, 255},
      CWallTime{1714953600LL * 1000000}, CWallTime{1714979289LL * 1000000 + 750000}, std::monostate{}, true,
      std::string("x")};
  // Fatal on purpose: the loop below indexes expected by the column number.
  ASSERT_EQ(PQnfields(r), static_cast<int>(expected.size()));
  for (int c = 0; c < PQnfields(r); ++c) {
    const CCell cell = bidet::ReadCell(r, 0, c);
    // Numerics are summed from powers of ten, so doubles are compared with a tolerance. The other
    // kinds must match exactly, in the alternative held as well as in value.
    if (const double* d = std::get_if<double>(&cell)) {
      EXPECT_NEAR(*d, std::get<double>(expected[static_cast<std::size_t>(c)]), 1e-9) << c;
    } else {
      EXPECT_EQ(cell, expected[static_cast<std::size_t>(c)]) << c;
    }
  }
  // Columns count from 0: 12 is the timestamp, 10 the bytea and 13 the NULL.
  EXPECT_EQ(bidet::CellText(bidet::ReadCell(r, 0, 12)), "2024-05-06 07:08:09");
  EXPECT_EQ(bidet::CellText(bidet::ReadCell(r, 0, 10)), "\\x00ff");
  EXPECT_EQ(bidet::CellText(bidet::ReadCell(r, 0, 13)), "");
}

TEST(TypedCellTest, OptionsReachTheSession) {
  auto& server = ob_test::SharedPgServer();
  struct WithOptions : ob_test::CTestConnParams {
    using CTestConnParams::CTestConnParams;
    std::string GetOptions() override { return "-c statement_timeout=1234"; }
  } params(server, "postgres");
  EXPECT_NE(std::string(bidet::ConnectionString(params).c_str()).find("options='-c statement_timeout=1234'"),
            std::string::npos);
  CBidet connection(params);
  CQuery query(&connection);
  query.SetQuery("SHOW statement_timeout");
  query.ExecParamsImpl("SHOW statement_timeout");
  // 1234 is not a whole number of seconds, so the server shows it in milliseconds; 1000 would come
  // back as "1s".
  EXPECT_EQ(bidet::CellText(bidet::ReadCell(query.Result(), 0, 0)), "1234ms");
}

}  // namespace
