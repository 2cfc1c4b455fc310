// The daemon stand-in beside a program under test: the world's stand-in (the
// program finds it through the world's topology interface), reset when this is
// made, and at the end its ordered call log compared with the table the test gave
// - empty for a window test that must make no call at all.
//
//   auto& world = rarod_standin::CWorld::Get();
//   rarod_standin::CStandinBeside beside(world, {Call<CallId::GetVmsCount>(1)});
//   auto program = bench.Start(PROGRAM);   // made after, so it ends first
//   ...
//   // at the end of the scope: the log must equal the table
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tools/rarod-standin/testing/world.h"

namespace rarod_standin {

class CStandinBeside {
 public:
  explicit CStandinBeside(CWorld& world, std::vector<CLoggedCall> table = {})
      : m_world(world), m_table(std::move(table)) {
    m_world.Reset();
  }
  ~CStandinBeside() {
    if (!m_checked) Check();
  }
  CStandinBeside(const CStandinBeside&) = delete;
  CStandinBeside& operator=(const CStandinBeside&) = delete;

  CRarodModel& Model() { return m_world.Model(); }
  // Replaces the table the log is compared with.
  void Expect(std::vector<CLoggedCall> table) { m_table = std::move(table); }
  // Compares now (and not again at the end).
  void Check() {
    m_checked = true;
    EXPECT_EQ(m_world.Model().CallLog(), m_table) << "the calls the program made, in order";
  }

 private:
  CWorld& m_world;
  std::vector<CLoggedCall> m_table;
  bool m_checked = false;
};

}  // namespace rarod_standin
