// The library as another module sees it: the 64-bit layouts, lists allocated by
// the library and freed by the caller through the export, the code texts.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

#include "verity/testing/fixture.h"
#include "verity/verity.h"

namespace {

using namespace verity_test;

static_assert(sizeof(void*) == 8, "the layouts below are those of the 64-bit build");
// The length takes four bytes and the pointer must start at a multiple of eight, so four bytes of
// padding lie between them. A caller built separately relies on these very offsets.
static_assert(offsetof(VerityBuffer, length) == 0 && offsetof(VerityBuffer, data) == 8 && sizeof(VerityBuffer) == 16);
static_assert(offsetof(VerityReport, count) == 0 && offsetof(VerityReport, items) == 8);
// Six members at steps of eight make 48 bytes, the distance from one list entry to the next.
static_assert(offsetof(VerityReportItem, reserved) == 0 && offsetof(VerityReportItem, method) == 8 &&
              offsetof(VerityReportItem, path) == 16 && offsetof(VerityReportItem, fid) == 24 &&
              offsetof(VerityReportItem, kind) == 32 && offsetof(VerityReportItem, detail) == 40 &&
              sizeof(VerityReportItem) == 48);

TEST(VerityAbi, VersionAndCodeTexts) {
  EXPECT_STREQ(VerityGetVersion(), "1.0.4");
  // Codes without a text of their own, here -1, 1 and 7, share one answer. The texts are compared
  // exactly, spelling included, as callers may see them.
  const std::pair<int, const char*> cases[] = {
      {-1, "Invalid error number"}, {0, "No Error"}, {1, "Invalid error number"}, {2, "Not implemented"},
      {3, "Unknown hash method"},   {4, "Some errors occured"}, {5, "Unsupport config version"},
      {6, "Custom"},                {7, "Invalid error number"},
  };
  for (const auto& [code, text] : cases) EXPECT_STREQ(VerityGetErrMsg(code), text) << code;
}

class VerityAbiList : public CVerityFolder {};

// A list of three entries: the five texts of each lie back to back in one
// block starting at `method`; the caller frees everything with one call.
TEST_F(VerityAbiList, ThreeEntriesFreedByTheCaller) {
  const std::string a = File("a", "1"), b = File("b", "2"), c = File("c", "3");
  const std::string out = (Dir() / "esign.json").string();
  ASSERT_EQ(Sign({InputTemplate("in.json", {{"A", a}, {"B", b}, {"C", c}})}, out), 0) << VerityGetErrMsg(6);
  // Two files get other content and the third is removed, which must give two "content" entries
  // and one "error" entry in the order of the template.
  for (const auto& f : {a, b}) WriteText(f, "changed");
  std::filesystem::remove(c);

  const CKeys& keys = TestKeys();
  const VerityBuffer pub = Buf(keys.publicKey), seal = Buf(keys.sealKey), src = Buf(out);
  VerityReport* report = nullptr;
  // The check reports 4, "Some errors occured", and still hands over the list.
  ASSERT_EQ(VerityCheckIntegrity2(&pub, &seal, &src, &report, 0), 4);
  ASSERT_NE(report, nullptr);
  ASSERT_EQ(report->count, 3u);
  const char* kinds[] = {"content", "content", "error"};
  for (std::uint32_t i = 0; i < 3; ++i) {
    const VerityReportItem& item = report->items[i];
    EXPECT_STREQ(item.method, "SHA256");
    // "SHA256" takes six characters and a zero byte, which is why the path must start at method +
    // 7. Each later text starts one past the zero byte of the one before.
    EXPECT_EQ(item.path, item.method + 7);
    EXPECT_EQ(item.fid, item.path + std::strlen(item.path) + 1);
    EXPECT_EQ(item.kind, item.fid + std::strlen(item.fid) + 1);
    EXPECT_EQ(item.detail, item.kind + std::strlen(item.kind) + 1);
    EXPECT_STREQ(item.kind, kinds[i]) << i;
  }
  // The entries follow the eight-byte head directly: three of them end at 8 + 3 * 48 = 152 bytes
  // from the start.
  EXPECT_EQ(reinterpret_cast<const char*>(&report->items[2]) + sizeof(VerityReportItem),
            reinterpret_cast<const char*>(report) + 8 + 3 * 48);
  VerityFreeReport(report);
  // Freeing a null list must do nothing, so callers need no check of their own.
  VerityFreeReport(nullptr);
}

}  // namespace
