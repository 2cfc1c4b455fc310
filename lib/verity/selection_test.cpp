/*
 * Checks selection parsing, entry matching and environment expansion through tables of cases. Each
 * loop runs one table and prints the index of a failing row, so the row can be found without a
 * name. The expansion test first sets the process's environment variables that its rows refer to.
 */
#include "verity/selection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

namespace {

using verity::TSelection;

// The rows pin down that fields after the second are dropped and that blanks stay part of names
// and values.
TEST(Selection, ParsesPairs) {
  struct Case {
    const char* text;
    TSelection expected;
  };
  const Case cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1&a=2", {{"a", "2"}}},
      {"a=b=c", {{"a", "b"}}},
      {"a=", {{"a", ""}}},
      {"", {}},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {" a = 1", {{" a ", " 1"}}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(verity::ParseSelection(cases[i].text), cases[i].expected) << i;
  EXPECT_THROW(verity::ParseSelection("a=1&b"), std::runtime_error);
}

TEST(Selection, MatchesEntries) {
  struct Case {
    TSelection selection;
    const char* entry;
    bool accepted;
  };
  // The last row passes with an unquoted 1 because read_json stores numbers as text.
  const Case cases[] = {
      {{}, R"({"fid": "1"})", true},
      {{{"os", "win"}}, R"({"fid": "1"})", true},
      {{{"os", "win"}}, R"({"os": "linux"})", false},
      {{{"os", "win"}}, R"({"os": "win"})", true},
      {{{"os", "win"}}, R"({"os": ["linux", "win"]})", true},
      {{{"os", "win"}}, R"({"os": ["linux"]})", false},
      {{{"os.arch", "x64"}}, R"({"os": {"arch": "x64"}})", true},
      {{{"os.arch", "x64"}}, R"({"os": {"arch": "x86"}})", false},
      {{{"a", "1"}, {"b", "2"}}, R"({"a": "1", "b": "3"})", false},
      {{{"a", "1"}, {"b", "2"}}, R"({"a": 1, "b": "2"})", true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    boost::property_tree::ptree entry;
    std::istringstream in(cases[i].entry);
    boost::property_tree::read_json(in, entry);
    EXPECT_EQ(verity::MatchesSelection(cases[i].selection, entry), cases[i].accepted) << i;
  }
}

TEST(Selection, ExpandsEnvironmentReferences) {
  ::setenv("VT_A", "C:", 1);
  ::setenv("VT_B", "x", 1);
  ::setenv("VT_REF", "<%VT_B%>", 1);
  ::setenv("VT_SELF", "<%VT_SELF%>", 1);
  ::setenv("VT_LOOP1", "a<%VT_LOOP2%>", 1);
  ::setenv("VT_LOOP2", "<%VT_LOOP1%>", 1);
  ::unsetenv("VT_UNDEFINED");
  struct Case {
    const char* text;
    const char* expected;  // null: a failure whose text starts with `failure`
    const char* failure;
  };
  // VT_REF needs two rounds, first to "<%VT_B%>" and then to "x". VT_LOOP1 gains an "a" every
  // second round, so its text holds 128 of them when the 256 rounds are used up.
  const Case cases[] = {
      {"", "", nullptr},
      {"plain/path", "plain/path", nullptr},
      {"a%>b", "a%>b", nullptr},
      {"<%VT_A%>/<%VT_B%>", "C:/x", nullptr},
      {"<%VT_REF%>/<%VT_B%>", "x/x", nullptr},
      {"pre <%VT_A", "pre <%VT_A", nullptr},
      {"<%VT_UNDEFINED%>", nullptr, "Environment variable \"VT_UNDEFINED\" not found"},
      {"<%%>", nullptr, "Environment variable \"\" not found"},
      {"<%VT_SELF%>", nullptr, "Environment references in \"<%VT_SELF%>\" do not end"},
      {"<%VT_LOOP1%>", nullptr, "Environment references in \"<%VT_LOOP1%>\" do not end"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A null expectation must leave this branch untaken, since it marks a row that has to throw.
    if (cases[i].expected) {
      EXPECT_EQ(verity::ExpandEnvironment(cases[i].text), cases[i].expected) << i;
      continue;
    }
    try {
      verity::ExpandEnvironment(cases[i].text);
      // Reached only when the call above returned instead of throwing.
      ADD_FAILURE() << i;
    } catch (const std::runtime_error& e) {
      // Searching backwards from position 0 can only match at the start, so this tests a prefix
      // and leaves the message's tail open.
      EXPECT_EQ(std::string(e.what()).rfind(cases[i].failure, 0), 0u) << i << ": " << e.what();
    }
  }
}

}  // namespace
