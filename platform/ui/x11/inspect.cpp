// The control look-up: a top-level window's children described for a test in
// another process, through the controls' own messages.
#include "platform/ui/x11/inspect.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/base/utf8.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/drawn-items.h"

namespace platform::ui::x11 {
namespace {

// A list's rows and a cell's characters beyond these are left out: the answer
// describes what a test looks at, not a list of a million rows.
constexpr int kMaxRows = 10000;
constexpr int kMaxColumns = 64;
constexpr int kMaxCell = 2048;
constexpr int kMaxDepth = 32;

class CAnswer {
 public:
  explicit CAnswer(std::size_t bound) : m_bound(bound) {}

  bool Full() const { return m_full; }
  // Adds one record; false (and nothing added) once the bound is reached.
  bool Line(const std::string& line) {
    if (m_full) return false;
    // Room is kept for the closing record.
    if (m_text.size() + line.size() + 1 + 16 > m_bound) {
      m_full = true;
      return false;
    }
    m_text += line;
    m_text += '\n';
    return true;
  }
  std::string Close() {
    m_text += m_full ? "truncated\n" : "end\n";
    return std::move(m_text);
  }

 private:
  std::size_t m_bound;
  bool m_full = false;
  std::string m_text;
};

// A text field: UTF-8 with the record's separators escaped.
std::string Field(std::wstring_view text) {
  if (text.size() > static_cast<std::size_t>(kMaxCell)) text = text.substr(0, kMaxCell);
  const std::string utf8 = platform::Utf8FromWide(text, platform::LoneSurrogate::kReplace);
  std::string out;
  out.reserve(utf8.size());
  for (const char c : utf8) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t buffer[128] = {};
  GetClassNameW(hwnd, buffer, 128);
  return buffer;
}

std::wstring TextOf(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(std::min(length, kMaxCell)) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return text;
}

// A string a list returns for an index, asked by its length first.
std::wstring ItemString(HWND hwnd, UINT lengthMessage, UINT textMessage, int index) {
  const LRESULT length = SendMessageW(hwnd, lengthMessage, static_cast<WPARAM>(index), 0);
  if (length <= 0 || length > kMaxCell * 16) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const LRESULT got =
      SendMessageW(hwnd, textMessage, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(got > 0 ? static_cast<std::size_t>(std::min<LRESULT>(got, length)) : 0);
  return text;
}

// Whether a list keeps texts: not owner-drawn, or owner-drawn with strings.
bool HasStrings(HWND hwnd, DWORD ownerDrawn, DWORD hasStrings) {
  const auto style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  return (style & ownerDrawn) == 0 || (style & hasStrings) != 0;
}

std::wstring ListViewCell(HWND list, int row, int column) {
  std::wstring text(static_cast<std::size_t>(kMaxCell) + 1, L'\0');
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = row;
  item.iSubItem = column;
  item.pszText = text.data();
  item.cchTextMax = static_cast<int>(text.size());
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  text.resize(std::wcslen(text.c_str()));
  return text;
}

std::string Place(const RECT& r) {
  return std::to_string(r.left) + "\t" + std::to_string(r.top) + "\t" + std::to_string(r.right - r.left) + "\t" +
         std::to_string(r.bottom - r.top);
}

// The rows of a list view, a list box or a combo box, each with its place (a
// list view's row bounds, a list box's item, in the top-level's coordinates;
// none for a combo box's); none for other classes.
bool Rows(HWND hwnd, const std::wstring& cls, const POINT& origin, CAnswer& answer) {
  std::vector<std::vector<std::wstring>> rows;
  std::vector<RECT> places;
  POINT client{0, 0};
  ClientToScreen(hwnd, &client);
  const auto place = [&](RECT r) {
    OffsetRect(&r, client.x - origin.x, client.y - origin.y);
    places.push_back(r);
  };
  if (cls == WC_LISTVIEWW) {
    const int count = static_cast<int>(SendMessageW(hwnd, LVM_GETITEMCOUNT, 0, 0));
    const HWND header = reinterpret_cast<HWND>(SendMessageW(hwnd, LVM_GETHEADER, 0, 0));
    int columns = header ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
    columns = std::clamp(columns, 1, kMaxColumns);
    for (int row = 0; row < std::min(count, kMaxRows); ++row) {
      auto& cells = rows.emplace_back();
      for (int column = 0; column < columns; ++column) cells.push_back(ListViewCell(hwnd, row, column));
      RECT r{};
      r.left = LVIR_BOUNDS;
      SendMessageW(hwnd, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
      place(r);
    }
  } else if (cls == L"ListBox" || cls == L"ComboLBox") {
    const int count = static_cast<int>(SendMessageW(hwnd, LB_GETCOUNT, 0, 0));
    for (int row = 0; row < std::min(count, kMaxRows); ++row) {
      // An owner-drawn list without strings keeps a number per row, which its
      // text messages return in place of a text: its rows are told without one.
      rows.push_back({HasStrings(hwnd, LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE, LBS_HASSTRINGS)
                          ? ItemString(hwnd, LB_GETTEXTLEN, LB_GETTEXT, row)
                          : std::wstring()});
      RECT r{};
      SendMessageW(hwnd, LB_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
      place(r);
    }
  } else if (cls == L"ComboBox") {
    const int count = static_cast<int>(SendMessageW(hwnd, CB_GETCOUNT, 0, 0));
    for (int row = 0; row < std::min(count, kMaxRows); ++row) {
      rows.push_back({HasStrings(hwnd, CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE, CBS_HASSTRINGS)
                          ? ItemString(hwnd, CB_GETLBTEXTLEN, CB_GETLBTEXT, row)
                          : std::wstring()});
      places.push_back(RECT{});
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& cells = rows[i];
    std::string line = "R\t" + Place(places[i]);
    for (const auto& cell : cells) line += "\t" + Field(cell);
    if (!answer.Line(line)) return false;
  }
  return true;
}

std::string Flags(bool visible, bool enabled, bool checked, bool password) {
  std::string flags;
  if (visible) flags += 'v';
  if (enabled) flags += 'e';
  if (checked) flags += 'c';
  if (password) flags += 'p';
  return flags.empty() ? "-" : flags;
}

// The items a window draws itself, in its client coordinates.
bool Items(HWND window, const POINT& origin, int depth, CAnswer& answer) {
  std::vector<SDrawnItem> items;
  SendMessageW(window, DrawnItemsMessage(), 0, reinterpret_cast<LPARAM>(&items));
  POINT client{0, 0};
  ClientToScreen(window, &client);
  // An item shows only while the window drawing it does.
  const bool shown = IsWindowVisible(window) != FALSE;
  for (const SDrawnItem& item : items) {
    RECT at = item.rect;
    OffsetRect(&at, client.x - origin.x, client.y - origin.y);
    const std::string record = "I\t" + std::to_string(depth) + "\t" + Field(item.name) + "\t" + Place(at) + "\t" +
                               Flags(shown && item.visible, item.enabled, item.selected, false) + "\t" +
                               Field(item.text);
    if (!answer.Line(record)) return false;
  }
  return true;
}

bool Describe(HWND parent, const POINT& origin, int depth, CAnswer& answer) {
  if (depth > kMaxDepth) return true;
  for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    const std::wstring cls = ClassOf(child);
    const DWORD style = static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE));
    const bool password = cls == L"Edit" && (style & ES_PASSWORD) != 0;
    const bool checked = cls == L"Button" && SendMessageW(child, BM_GETCHECK, 0, 0) == static_cast<LRESULT>(BST_CHECKED);
    RECT r{};
    GetWindowRect(child, &r);
    OffsetRect(&r, -origin.x, -origin.y);
    const std::string line = "C\t" + std::to_string(depth) + "\t" + std::to_string(GetDlgCtrlID(child)) + "\t" +
                             Field(cls) + "\t" + Place(r) + "\t" +
                             Flags(IsWindowVisible(child) != FALSE, IsWindowEnabled(child) != FALSE, checked, password) +
                             "\t" + (password ? std::string() : Field(TextOf(child)));
    if (!answer.Line(line) || !Rows(child, cls, origin, answer)) return false;
    if (!Items(child, origin, depth + 1, answer) || !Describe(child, origin, depth + 1, answer)) return false;
  }
  return true;
}

}  // namespace

bool InspectAsked() {
  static const bool asked = [] {
    const char* value = std::getenv("KELVO_UI_INSPECT");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return asked;
}

std::string DescribeControls(HWND top, std::uint32_t serial, std::size_t bound) {
  CAnswer answer(bound);
  answer.Line("kelvo-controls 1 " + std::to_string(serial));
  RECT r{};
  GetWindowRect(top, &r);
  // The top window's own drawn items (a window of the widget framework draws
  // its views itself), then its children.
  const POINT origin{r.left, r.top};
  if (Items(top, origin, 1, answer)) Describe(top, origin, 1, answer);
  return answer.Close();
}

}  // namespace platform::ui::x11
