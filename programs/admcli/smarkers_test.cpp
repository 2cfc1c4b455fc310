// The marker helpers as pure functions: colours, display texts, friends flags and
// the export document.
#include "admcli/smarkers.h"
#include "admcli/console.h"

#include <gtest/gtest.h>

#include "commonlib/error.h"

namespace {

using namespace admcli;

// Written out again because the text in smarkers.cpp is not visible outside it; a change of
// wording there must be repeated here.
constexpr char kIncorrect[] =
    "Category color is incorrect. Please use -c <RRGGBB> or --color <RRGGBB> (in hex notation).";
constexpr char kBlack[] = "Category color 000000 is not allowed.";

TEST(AdmcliSmarkers, ParseColor) {
  struct Case {
    const wchar_t* text;
    std::uint32_t value;
    const char* error;
  };
  // The malformed texts fail at different tests: "FF00" by length, "GG0000" as black because its
  // pairs read as 0, and "F0G000" only at the end, where wcstoul stops at the G although the pairs
  // gave 240.
  const Case cases[] = {
      {L"FF0000", 255, nullptr},          {L"00ff00", 65280, nullptr},   {L"0000FF", 16711680, nullptr},
      {L"123456", 0x563412, nullptr},     {L"000000", 0, kBlack},        {L"FF00", 0, kIncorrect},
      {L"FF00000", 0, kIncorrect},        {L"", 0, kIncorrect},          {L"GG0000", 0, kBlack},
      {L"FF000G", 0, kIncorrect},         {L"F0G000", 0, kIncorrect},
  };
  for (const Case& c : cases) {
    if (c.error == nullptr) {
      EXPECT_EQ(Parse_RRGGBB_Color(c.text), c.value) << Utf8(c.text);
      continue;
    }
    try {
      Parse_RRGGBB_Color(c.text);
      // Reached only when nothing was thrown; without it an accepted bad colour would let the case
      // pass.
      ADD_FAILURE() << "accepted " << Utf8(c.text);
    } catch (const CObError& e) {
      EXPECT_EQ(e.What(), c.error) << Utf8(c.text);
    }
  }
}

TEST(AdmcliSmarkers, DisplayTexts) {
  const std::vector<rarod::smarker_info_t> levels = {{1, L"Public", L"", 0}, {3, L"Secret", L"", 0}};
  const std::vector<rarod::smarker_info_t> categories = {{1, L"Finance", L"", 0}, {8, L"HR", L"", 0}};
  EXPECT_EQ(FormatLevelName(levels, 3), L"Secret");
  // The id is above the signed 32-bit range and must print unchanged, where a signed conversion
  // would give -294967296.
  EXPECT_EQ(FormatLevelName(levels, 4000000000u), L"4000000000");
  EXPECT_EQ(FormatCategorySet(categories, 0), L"No categories");
  // 5 is 1 + 4, and no category has id 4, so the number takes the place of a name.
  EXPECT_EQ(FormatCategorySet(categories, 5), L"Finance, 4");
  // Bit 3 is HR and bit 31 has no category; the top bit shows that the loop reaches the last of
  // the 32 and prints it unsigned.
  EXPECT_EQ(FormatCategorySet(categories, 0x80000008u), L"HR, 2147483648");
  EXPECT_EQ(FormatPartakerTypes(L"VE"), L"Virtual Machine, Hypervisor");
  EXPECT_EQ(FormatPartakerTypes(L""), L"");
  // H is missing from SmarkerObjectTypeNames, although UserObjectTypeNames has it, so the lookup
  // falls back.
  EXPECT_EQ(PartakerTypeName(L'H'), L"Unknown type H");
}

TEST(AdmcliSmarkers, FriendsFlags) {
  struct Case {
    wchar_t type;
    std::optional<std::int32_t> set;
    std::int32_t check;
  };
  // D and H are the rows where the two functions disagree: D gives 64 and 0, H gives nothing and
  // 16. N and U have no flag in either.
  const Case cases[] = {{L'A', 1, 1},  {L'V', 1, 1},  {L'D', 64, 0},          {L'E', 16, 16},
                        {L'S', 16, 16}, {L'H', std::nullopt, 16}, {L'N', std::nullopt, 0}, {L'U', std::nullopt, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(FriendsFlagToSet(c.type), c.set) << static_cast<char>(c.type);
    EXPECT_EQ(FriendsFlagToCheck(c.type), c.check) << static_cast<char>(c.type);
  }
}

TEST(AdmcliSmarkers, ExportDocumentEscapesWhatItTakes) {
  const std::vector<rarod::smarker_info_t> levels = {{1, L"Pub\"lic", L"a<b & c>", 0}};
  // The three machines take the three shapes of a vm element: no guest, a guest with adapters, and
  // a guest without adapters, which closes itself.
  rarod::vm_info_t plain, guest, bare;
  plain.name = L"vm'1";
  plain.guest.type = L"";  // no guest type: an empty element even with adapters
  plain.guest.hostname = L"h";
  plain.guest.adapters = {{L"00:11", {L"10.0.0.1"}}};
  guest.name = L"vm2\" evil=\"1";
  guest.guest.type = L"linux";
  guest.guest.hostname = L"g<h>";
  guest.guest.adapters = {{L"aa:bb", {L"10.0.0.2", L"fe80::1&"}}, {L"cc:dd", {}}};
  bare.name = L"vm3";
  bare.guest.type = L"win";
  bare.guest.hostname = L"w";
  // The entries point at the local records, which outlive the call.
  const std::wstring xml = SecuritySettingsXml(levels, {{L"esx&1", 3}}, {{&plain, 1}, {&guest, 2}, {&bare, 4}});
  // Compared as a whole, so indentation, attribute order and the CR LF after the declaration,
  // where the other lines end in LF alone, are all fixed by this test.
  EXPECT_EQ(xml,
            L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            L"<settings>\n"
            L"\t<smarkers>\n"
            L"\t\t<smarker name=\"Pub&quot;lic\" value=\"1\" description=\"a&lt;b &amp; c&gt;\"/>\n"
            L"\t</smarkers>\n"
            L"\t<servers>\n"
            L"\t\t<server name=\"esx&amp;1\" smarker=\"3\"/>\n"
            L"\t</servers>\n"
            L"\t<vms>\n"
            L"\t\t<vm name=\"vm&apos;1\" smarker=\"1\"/>\n"
            L"\t\t<vm name=\"vm2&quot; evil=&quot;1\" smarker=\"2\">\n"
            L"\t\t\t<guest hostname=\"g&lt;h&gt;\" type=\"linux\">\n"
            L"\t\t\t\t<adapter mac=\"aa:bb\">\n"
            L"\t\t\t\t\t<ip>10.0.0.2</ip>\n"
            L"\t\t\t\t\t<ip>fe80::1&amp;</ip>\n"
            L"\t\t\t\t</adapter>\n"
            L"\t\t\t\t<adapter mac=\"cc:dd\"/>\n"
            L"\t\t\t</guest>\n"
            L"\t\t</vm>\n"
            L"\t\t<vm name=\"vm3\" smarker=\"4\">\n"
            L"\t\t\t<guest hostname=\"w\" type=\"win\"/>\n"
            L"\t\t</vm>\n"
            L"\t</vms>\n"
            L"</settings>\n");
  EXPECT_EQ(XmlEscape(L"a\tb\nc\rd"), L"a&#9;b&#10;c&#13;d");
}

}  // namespace
