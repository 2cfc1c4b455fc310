// The control look-up's answer made in the process: its bounds (rows a list,
// bytes an answer) and the password edit withheld.
#include "platform/ui/x11/inspect.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/winuser.h"

namespace platform::ui::x11 {
namespace {

class InspectAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterStandardControls();
    m_top = CreateWindowExW(0, L"Static", L"Top", WS_POPUP | WS_VISIBLE, 10, 20, 300, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(m_top, nullptr);
  }
  void TearDown() override { DestroyWindow(m_top); }
  HWND Child(const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
    return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 5, 6, 100, 50, m_top,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  }
  static std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  HWND m_top = nullptr;
};

TEST_F(InspectAnswer, ListsAndAnswersAreBounded) {
  HWND list = Child(L"ListBox", L"", 0, 7);
  for (int i = 0; i < 10050; ++i) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"r"));
  const std::string whole = DescribeControls(m_top, 3, 1 << 20);
  EXPECT_EQ(whole.rfind("kelvo-controls 1 3\nC\t1\t7\tListBox\t5\t6\t100\t", 0), 0u) << whole.substr(0, 80);
  EXPECT_EQ(Count(whole, "\tr\n"), 10000u);  // rows past the list's bound are left out
  EXPECT_TRUE(whole.ends_with("\nend\n"));
  const std::string cut = DescribeControls(m_top, 3, 4096);
  EXPECT_LE(cut.size(), 4096u);
  EXPECT_TRUE(cut.ends_with("\ntruncated\n"));
}

TEST_F(InspectAnswer, APasswordEditsTextIsWithheldAndOtherTextsEscaped) {
  Child(L"Edit", L"s3cret", ES_PASSWORD, 8);
  Child(L"Edit", L"a\tb\\c", 0, 9);
  const std::string answer = DescribeControls(m_top, 4, 1 << 16);
  EXPECT_EQ(answer.find("s3cret"), std::string::npos);
  EXPECT_NE(answer.find("C\t1\t8\tEdit\t5\t6\t100\t50\tvep\t\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("C\t1\t9\tEdit\t5\t6\t100\t50\tve\ta\\tb\\\\c\n"), std::string::npos) << answer;
}

// An owner-drawn list without strings keeps a number per row: its rows are
// told, without a text (the number is no text, and no bytes of it are sent).
TEST_F(InspectAnswer, OwnerDrawnListsWithoutStringsTellTheirRowsWithoutTexts) {
  HWND numbers = Child(L"ListBox", L"", LBS_OWNERDRAWFIXED, 11);
  HWND texts = Child(L"ListBox", L"", LBS_OWNERDRAWFIXED | LBS_HASSTRINGS, 12);
  for (int i = 0; i < 2; ++i) {
    SendMessageW(numbers, LB_ADDSTRING, 0, static_cast<LPARAM>(0x4142434445464748LL));
    SendMessageW(texts, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"row"));
  }
  const std::string answer = DescribeControls(m_top, 5, 1 << 16);
  const auto listed = [&](int id) {
    const std::string head = "C\t1\t" + std::to_string(id) + "\tListBox\t";
    const auto at = answer.find(head);
    if (at == std::string::npos) return std::string();
    const auto next = answer.find("\nC\t", at + 1);
    return answer.substr(at, next == std::string::npos ? std::string::npos : next - at);
  };
  const std::string without = listed(11) + "\n", with = listed(12) + "\n";
  EXPECT_EQ(Count(without, "\nR\t"), 2u) << without;
  EXPECT_EQ(Count(without, "\t\n"), 3u) << without;  // the control's empty text, then two empty rows
  EXPECT_EQ(without.find("HGFE"), std::string::npos) << without;
  EXPECT_EQ(Count(with, "\trow\n"), 2u) << with;
}

}  // namespace
}  // namespace platform::ui::x11
