/*
 * Checks the splitting of values first as a pure function, then through a real PostgreSQL
 * database. The database tests write with Set, look at the stored rows with separate SQL, and read
 * back with Get and GetAll, so a fault in writing cannot be hidden by a matching one in reading.
 */
#include "bidet/options.h"

#include <gtest/gtest.h>

#include "bidet/testing/test-db.h"
#include "platform/base/errors.h"

namespace {

using ob_test::CTestConnParams;
using ob_test::SharedPgServer;

// Ten two-byte letters in rotation, so the result has twice as many bytes as letters and a lost or
// swapped part changes the text.
std::string Cyrillic(std::size_t letters) {
  std::string out;
  const char* abc[] = {"а", "б", "в", "г", "д", "е", "ж", "з", "и", "к"};
  for (std::size_t i = 0; i < letters; ++i) out += abc[i % 10];
  return out;
}

TEST(OptionsSplit, CutsFullPartsThenTheRestOnCharacterBoundaries) {
  // At 8192 bytes the second cut leaves nothing, and that empty rest is still a part of its own.
  struct Case {
    std::string value;
    std::uint32_t part;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {std::string(4096, 'a'), 4096, {4096}},
      {std::string(4097, 'a'), 4096, {4096, 1}},
      {std::string(8192, 'a'), 4096, {4096, 4096, 0}},
      {std::string(250, 'a'), 100, {100, 100, 50}},
      // Two-byte letters with an odd part size: each part ends before the letter
      // it would cut.
      {Cyrillic(5), 3, {2, 2, 2, 2, 2}},
      {Cyrillic(3), 5, {4, 2}},
  };
  for (const auto& c : cases) {
    const auto parts = OptionsTable::SplitValue(c.value, c.part);
    std::vector<std::size_t> sizes;
    std::string joined;
    for (const auto& p : parts) {
      sizes.push_back(p.size());
      joined += p;
    }
    EXPECT_EQ(sizes, c.sizes) << c.value.size() << "/" << c.part;
    EXPECT_EQ(joined, c.value);
  }
}

// The members are built in the order declared: the connection needs the parameters of the fresh
// database, and the table needs the connection.
class OptionsTest : public ::testing::Test {
 protected:
  OptionsTest() : m_params(SharedPgServer(), ob_test::FreshDatabase(SharedPgServer())), m_db(m_params), m_table(&m_db) {}
  std::string Sql(const std::string& sql) { return SharedPgServer().Sql(sql, m_params.dbName); }
  // Describes the rows as size@ord, so 6000 bytes in two parts read "4096@0,1904@1".
  std::string Rows(const std::string& name) {
    return Sql("SELECT string_agg(octet_length(value)::text || '@' || ord, ',' ORDER BY ord) FROM options "
               "WHERE name = '" + name + "'");
  }

  CTestConnParams m_params;
  CBidet m_db;
  OptionsTable m_table;
};

TEST_F(OptionsTest, SplitValuesRoundTripInAsciiAndCyrillic) {
  struct Case {
    std::string value;
    std::string rows;
  } cases[] = {
      {std::string(4096, 'a'), "4096@0"},
      {std::string(4097, 'b'), "4096@0,1@1"},
      {std::string(8192, 'c'), "4096@0,4096@1,0@2"},
      // 3000 letters are 6000 bytes: split by bytes, each part valid text.
      {Cyrillic(3000), "4096@0,1904@1"},
      {Cyrillic(100), "200@0"},
  };
  for (const auto& c : cases) {
    // The same name is used throughout, so each write must also clear the rows of the previous
    // case: three rows become two, then one.
    m_table.Set("Big", c.value);
    EXPECT_EQ(Rows("Big"), c.rows);
    EXPECT_EQ(m_table.Get("Big"), c.value);
    EXPECT_EQ(m_table.GetAll().at("Big"), c.value);
  }
  // A short value after a split one leaves one row.
  m_table.Set("Big", "0123456789");
  EXPECT_EQ(Rows("Big"), "10@0");
  EXPECT_EQ(m_table.Get("Big"), "0123456789");
}

TEST_F(OptionsTest, ThePartSizeComesFromTheTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"100", "100@0,100@1,50@2"}, {"0", "250@0"}, {"abc", "250@0"}, {"", "250@0"}, {"-5", "250@0"}};
  for (const auto& [size, rows] : cases) {
    // This write still runs under the previous size. The sizes that are not positive numbers fall
    // back to 4096, which holds the 250 bytes in one row.
    m_table.Set("BigValPartSize", size);
    m_table.Set("Logo", std::string(250, 'x'));
    EXPECT_EQ(Rows("Logo"), rows) << size;
    EXPECT_EQ(m_table.Get("Logo"), std::string(250, 'x'));
  }
}

TEST_F(OptionsTest, ListsGetsAndRemoves) {
  m_table.Set("BigValPartSize", "4");
  m_table.Set("One", "1");
  m_table.Set("Split", "123456789");
  m_table.Set("Empty", "");
  // "123456789" is stored as 1234, 5678 and 9 with ords 0, 1 and 2; their sum of 3 keeps Split
  // out.
  EXPECT_EQ(m_table.GetSinglePartOptions(),
            (std::map<std::string, std::string>{{"BigValPartSize", "4"}, {"Empty", ""}, {"One", "1"}}));
  const auto all = m_table.GetAll();
  EXPECT_EQ(all.at("Split"), "123456789");
  EXPECT_EQ(OptionsTable::GetOpt(all, "One"), "1");
  EXPECT_EQ(OptionsTable::GetOpt(all, "None", std::string("d")), "d");
  EXPECT_THROW(OptionsTable::GetOpt(all, "None"), CObError);

  // An empty default is still a default, so nothing is thrown.
  EXPECT_EQ(m_table.Get("Missing", std::string()), "");
  try {
    m_table.Get("Missing");
    FAIL();
  } catch (const CObError& e) {
    EXPECT_EQ(e.What(), "Option 'Missing' was not found in database.");
    EXPECT_EQ(e.Code(), static_cast<int>(E_FAIL));
  }
  // The absent name stands in the middle to show that it does not stop the removal of the one
  // after it.
  m_table.Remove(std::vector<std::string>{"Split", "Missing", "One"});
  EXPECT_EQ(Sql("SELECT count(*) FROM options WHERE name IN ('Split', 'One')"), "0");
  EXPECT_EQ(m_table.Get("Empty"), "");
}

}  // namespace
