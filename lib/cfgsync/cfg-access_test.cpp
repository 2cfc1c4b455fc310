// The synchronisation's pure rules: the category translation, the marker texts,
// the rights that explain a refusal, which hosts are this computer and where a
// connection from credentials goes, and how a failure becomes a line.
#include "cfgsync/cfg-access.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "commonlib/error.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"
#include "rpccs/testing/capture-log.h"

namespace cfgsync {
namespace {

// Table test of the category translation with no server: the map is put straight into a bare Impl.
// In the row {1→2, 2→4} with 3, bit 1 becomes 2 and bit 2 becomes 4, giving 6. A translation that
// cleared source bits after setting target bits would lose the 2.
TEST(CfgAccess, RemapCategoryBitset) {
  struct Case {
    std::map<std::uint32_t, std::uint32_t> map;
    std::uint32_t in, out;
  };
  const Case cases[] = {
      // The swap: A is 1 and B 2 on the source, the other way round on the target.
      {{{1, 2}, {2, 1}}, 1, 2},
      {{{1, 2}, {2, 1}}, 3, 3},
      {{{1, 2}, {2, 1}}, 4, 4},  // unmapped bits pass
      {{}, 5, 5},
      // A category whose creation failed drops out.
      {{{8, 0}}, 9, 1},
      {{{1, 2}, {2, 1}, {8, 0}}, 11, 3},
      // A target bit equal to another mapped source bit survives.
      {{{1, 2}, {2, 4}}, 1, 2},
      {{{1, 2}, {2, 4}}, 3, 6},
      {{{0x80000000u, 1}}, 0x80000001u, 1},
  };
  // The capture has to be in place before the loop, because the counts after it look for lines
  // logged by the calls.
  auto log = ob_test::CCaptureLog::Install();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    CfgSrvClient::Impl impl;
    impl.m_CategoryMap = cases[i].map;
    EXPECT_EQ(impl.RemapCategoryBitset(cases[i].in), cases[i].out) << "row " << i;
  }
  // The line is logged even when the value stays the same: under the swap 3 becomes 3. In the
  // second count bit 8 maps to 0 and drops out, so 9 becomes 1.
  EXPECT_EQ(log->Count("Category bitset 3 remapped to 3"), 1);
  EXPECT_EQ(log->Count("Category bitset 9 remapped to 1"), 1);
}

TEST(CfgAccess, DescribeSmarkerAndSmarkerInfo) {
  // The middle number of a marker does not reach the text: {2, 7, 5} shows only 2 and 5. The
  // bitset is printed unsigned, so the highest bit reads 2147483648 and is not taken for the
  // absent value -1.
  const std::pair<rarod::smarker_t, std::wstring> markers[] = {
      {{0, 0, 5}, L"category bitset: 5"},
      {{2, 0, 0}, L"level: 2"},
      {{2, 7, 5}, L"level: 2, category bitset: 5"},
      {{-1, 0, -1}, L""},
      {{-1, 0, 6}, L"category bitset: 6"},
      {{3000, 0, -1}, L"level: 3000"},
      {{0, 0, static_cast<std::int32_t>(0x80000000u)}, L"category bitset: 2147483648"},
  };
  for (std::size_t i = 0; i < std::size(markers); ++i) {
    EXPECT_EQ(DescribeSmarker(markers[i].first), markers[i].second) << "row " << i;
  }
  // A colour of -1 marks a level and nothing else does: black, colour 0, is still a category.
  // Identifier 0 gives an empty text even though a name is set.
  const std::pair<MarkerLink, std::wstring> links[] = {
      {{0, L"Secret", L"", -1}, L""},
      {{3000, L"Secret", L"d", -1}, L"level 'Secret' (3000)"},
      {{4, L"Red", L"d", 0xFF0000}, L"category 'Red'"},
      {{4, L"Black", L"", 0}, L"category 'Black'"},
  };
  for (std::size_t i = 0; i < std::size(links); ++i) {
    EXPECT_EQ(DescribeSmarkerInfo(links[i].first), links[i].second) << "row " << i;
  }
}

TEST(CfgAccess, RightsThatExplainARefusal) {
  struct Case {
    const char* what;
    std::uint32_t target, source;
    const wchar_t* sourceName;
    std::uint32_t current;
    bool explained;
  };
  // The masks turn on two bits, 0x2 (root) and 0x80; 0x82 has both. In the first row the target
  // has 0x2 and the source lacks 0x80, so the refusal is explained; with 0x82 on the source it is
  // not.
  const Case cases[] = {
      {"root on the target, source without both bits", 0x2, 0x2, L"p", 0x82, true},
      {"root on the target, source with both bits", 0x2, 0x82, L"p", 0x82, false},
      {"current user without 0x80", 0x0, 0x0, L"p", 0x2, true},
      {"current user not root, source root", 0x0, 0x82, L"p", 0x80, true},
      {"current user not root, 0x80 differs, another principal", 0x80, 0x0, L"p", 0x80, true},
      {"current user not root, 0x80 differs, the user itself", 0x80, 0x0, L"me", 0x80, false},
      {"current user not root, 0x80 alike", 0x0, 0x4, L"p", 0x80, false},
      {"current user with both bits, target no root", 0x4, 0x4, L"p", 0x82, false},
  };
  for (const Case& c : cases) {
    // The first field stays p@R in every row, so the row about the user itself can be recognised
    // only by the second field, "me".
    const rarod::user_info_t source{L"p@R", c.sourceName, L"", c.source, 0, 0};
    const rarod::user_info_t current{L"me@R", L"me", L"", c.current, 0, 0};
    EXPECT_EQ(RightsExplainRefusal(c.target, source, current), c.explained) << c.what;
  }
  // Only a refusal by the server counts: a CObError is the transport or the library.
  EXPECT_TRUE(IsServerRefusal(std::runtime_error("denied")));
  EXPECT_FALSE(IsServerRefusal(CObError(E_FAIL, "lost", "")));
  EXPECT_FALSE(IsServerRefusal(std::logic_error("bug")));
}

TEST(CfgAccess, WhichHostsAreThisComputerAndWhereCredentialsGo) {
  const std::vector<std::wstring> names{L"srv1", L"srv1.kelvo.test"};
  const std::pair<const wchar_t*, bool> hosts[] = {
      {L"", true},          {L"127.0.0.1", true}, {L"LOCALHOST", true}, {L"SRV1", true},
      {L"Srv1.Kelvo.Test", true}, {L"SRV2", false},    {L"127.0.0.2", false}, {L"srv1.other", false},
  };
  for (const auto& [host, local] : hosts) EXPECT_EQ(IsLocalHost(host, names), local) << ToUtf8(host);

  // Only the part between the first slash and the next slash or the @ is replaced:
  // rarod/srv1/extra@R becomes rarod/srv2/extra@R. Without a slash, the host is inserted before
  // the realm.
  const std::tuple<const wchar_t*, const wchar_t*, const wchar_t*> principals[] = {
      {L"svc", L"SRV2", L"svc/srv2"},
      {L"rarod/srv1@KELVO.TEST", L"SRV2.KELVO.TEST", L"rarod/srv2.kelvo.test@KELVO.TEST"},
      {L"rarod/srv1/extra@R", L"SRV2", L"rarod/srv2/extra@R"},
      {L"svc@R", L"127.0.0.2", L"svc/127.0.0.2@R"},
  };
  for (const auto& [principal, host, moved] : principals) {
    EXPECT_EQ(RetargetPrincipal(principal, host), moved) << ToUtf8(principal);
  }

  const RarodAddress local{L"127.0.0.1", L"3802", L"3803", L"rarod/srv1@KELVO.TEST"};
  EXPECT_EQ(AddressFor(L"", local, names), local);
  EXPECT_EQ(AddressFor(L"SRV1", local, names), local);
  // The host keeps the case it was given, SRV2, while the principal gets srv2; both ports come
  // from the local record.
  EXPECT_EQ(AddressFor(L"SRV2", local, names),
            (RarodAddress{L"SRV2", L"3802", L"3803", L"rarod/srv2@KELVO.TEST"}));
  // This computer's own name counts as local.
  const auto mine = LocalNames();
  ASSERT_FALSE(mine.empty());
  EXPECT_TRUE(IsLocalHost(mine[0], LocalNames()));
}

TEST(CfgAccess, FailedLinesCarryCodeAndText) {
  // A CObError keeps its own code, here 0x80070005; the plain runtime_error below gets 0x8000FFFF.
  // The two bytes in its text are UTF-8 for one character, so the text must be converted, not
  // widened byte by byte.
  const SyncResult obError = FailedLine(2, 4, L"L", CObError(0x80070005, "no way", ""));
  EXPECT_EQ(obError, (SyncResult{Failed, 2, 4, L"L", static_cast<std::int32_t>(0x80070005), L"no way"}));
  const SyncResult refusal = FailedLine(1, 11, L"p", std::runtime_error("denied \xD0\xB6"));
  EXPECT_EQ(refusal, (SyncResult{Failed, 1, 11, L"p", static_cast<std::int32_t>(0x8000FFFF), L"denied \u0436"}));
  // An exception without text must still give a line with one, since readers of Failed lines rely
  // on it.
  EXPECT_FALSE(FailedLine(1, 11, L"p", std::runtime_error("")).error.empty());
}

}  // namespace
}  // namespace cfgsync
