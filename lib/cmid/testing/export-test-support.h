// Test support of the export tests: a stand-in daemon on loopback that the
// library's process-wide connection is connected to, and the table row that checks
// one pass-through export: the request the stand-in decoded equals the arguments,
// the outputs equal the answer, and a refusal surfaces with the daemon's text.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "rarod/sample-filler.h"
#include "tools/rarod-standin/standin-server.h"

namespace cmid_test {

using rarod::CallId;
using rarod::CallTraits;
using rarod::Sample;
using rarod_standin::CRarodModel;
using rarod_standin::CRarodStandin;

class CStandinTest : public ::testing::Test {
 protected:
  void SetUp() override { Connect(); }
  void Connect() {
    std::wstring host = L"127.0.0.1";
    std::wstring port = std::to_wstring(m_server.Port());
    cmidConnectToRarod(host, port, 60);
  }

  CRarodModel m_model;
  CRarodStandin m_server{m_model};
};

// One pass-through export: run takes the call's request fields and returns the
// response fields as the export gave them back.
struct CPassCase {
  std::string_view name;
  std::function<void(CRarodModel&, std::size_t)> check;
};

template <CallId Id, typename Run>
CPassCase Pass(std::string_view name, Run run) {
  return {name, [run, name](CRarodModel& model, std::size_t row) {
            using Traits = CallTraits<Id>;
            const auto id = static_cast<std::int32_t>(Id);
            const auto request = Sample<typename Traits::Request>(static_cast<std::uint32_t>(id));
            const auto response = Sample<typename Traits::Response>(1000 + static_cast<std::uint32_t>(id));
            model.SetResult<Id>(response);
            const typename Traits::Response got = run(request);
            EXPECT_TRUE(got == response) << "row " << row << " " << name << ": outputs";
            EXPECT_TRUE(model.LastRequest<Id>() == request) << "row " << row << " " << name << ": request";
            EXPECT_EQ(model.CallCount(id), 1u) << "row " << row << " " << name;

            const std::string text = "refused " + std::string(name);
            model.SetRefusal(id, 7, text);
            try {
              run(request);
              ADD_FAILURE() << "row " << row << " " << name << ": refusal not surfaced";
            } catch (const CObError& e) {
              ADD_FAILURE() << "row " << row << " " << name << ": CObError " << e.What();
            } catch (const std::runtime_error& e) {
              EXPECT_EQ(std::string(e.what()), text) << "row " << row << " " << name;
            }
          }};
}

// Calls an export whose one output is its last parameter and returns that output
// as the call's response fields.
template <typename T, typename Export, typename... A>
std::tuple<T> OutOf(Export call, const A&... arguments) {
  T out{};
  call(arguments..., &out);
  return std::tuple<T>(std::move(out));
}

template <std::size_t N>
void RunPassCases(CRarodModel& model, const std::array<CPassCase, N>& cases) {
  for (std::size_t i = 0; i < cases.size(); ++i) cases[i].check(model, i);
}

}  // namespace cmid_test
