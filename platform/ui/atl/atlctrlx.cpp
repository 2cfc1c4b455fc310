// The hyperlink's ties to the shell and to the static control's text layout;
// the sortable list view's reading and comparing of values.
#include "platform/ui/atl/atlctrlx.h"

#include <cerrno>
#include <ctime>
#include <cwchar>
#include <iomanip>
#include <locale>
#include <sstream>

#include "platform/base/codepage.h"
#include "platform/ui/desktop/shellapi.h"

namespace platform::ui::atl {

// Opens link targets of three schemes through the shell, and turns list view texts into values
// that sort. For a sort, DoSortItems fetches each text with ListItemText and has ReadSortValue
// parse it once; CompareSortValues then works on the stored values, so nothing is parsed during
// the comparisons. The two must agree on the field a sort type uses: lValue for LONG, dblValue for
// the other numbers, dates and times, pszValue for text.
HINSTANCE ShellOpen(HWND owner, LPCWSTR target) {
  if (!target || !*target)
    return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(ERROR_FILE_NOT_FOUND));
  const std::wstring text(target);
  const auto colon = text.find(L':');
  // A path such as C:\a.txt gives the scheme "C" and is refused; a target without a colon gives an
  // empty scheme and is refused too.
  std::wstring scheme = colon == std::wstring::npos ? std::wstring() : text.substr(0, colon);
  for (wchar_t& c : scheme) c = platform::UpcaseInvariant(c);
  if (scheme != L"HTTP" && scheme != L"HTTPS" && scheme != L"MAILTO") {
    ::SetLastError(ERROR_NO_ASSOCIATION);
    return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(SE_ERR_NOASSOC));
  }
  return ::ShellExecuteW(owner, L"open", target, nullptr, nullptr, SW_SHOWNORMAL);
}

// Must agree with CalcLabelRect, which places the link rectangle by the same style bits. The mask
// drops flags such as SS_NOTIFY; types other than centre and right draw from the left.
UINT LabelFormat(DWORD staticStyle) {
  switch (staticStyle & SS_TYPEMASK) {
    case SS_CENTER: return DT_CENTER;
    case SS_RIGHT: return DT_RIGHT;
    default: return DT_LEFT;
  }
}

}  // namespace platform::ui::atl

// ---- The sortable list view's values ----

namespace platform::ui::atl {
namespace {

// The user's locale (LANG and LC_*), or the classic one when it names none here.
const std::locale& UserLocale() {
  // Built once, at first use; a later change of the environment is not seen.
  static const std::locale user = [] {
    try {
      return std::locale("");
    } catch (const std::exception&) {
      return std::locale::classic();
    }
  }();
  return user;
}

// The number as the C library reads it: the user's grouping separators dropped,
// the user's decimal point turned into ".", surrounding blanks dropped.
std::wstring PlainNumber(const std::wstring& text) {
  const auto& punct = std::use_facet<std::numpunct<wchar_t>>(UserLocale());
  const wchar_t point = punct.decimal_point();
  // L'\0' means no grouping and switches off the test in the loop.
  const wchar_t group = punct.grouping().empty() ? L'\0' : punct.thousands_sep();
  std::wstring out;
  for (wchar_t c : text) {
    // Tested before the decimal point is replaced: with "." grouping and "," as the point,
    // "1.234,5" becomes "1234.5".
    if (group && c == group) continue;
    if (c == L'\u00A0' || c == L'\u202F') continue;  // the no-break spaces some locales group with
    out += c == point ? L'.' : c;
  }
  return out;
}

// Gives seconds that only serve for ordering. timegm applies no time zone or daylight saving, so 2
// January 1970, 01:00:00 gives 86400 + 3600 = 90000. Text that does not parse gives 0.
long double ReadTime(const std::wstring& text, const wchar_t* format, bool date, bool time) {
  std::wistringstream in(text);
  in.imbue(UserLocale());
  std::tm tm{};
  in >> std::get_time(&tm, format);
  if (in.fail()) return 0;
  long double seconds = 0;
  if (date) {
    // Takes the date fields alone, so that the time of day is added once, below.
    std::tm day{};
    day.tm_year = tm.tm_year;
    day.tm_mon = tm.tm_mon;
    day.tm_mday = tm.tm_mday;
    seconds += static_cast<long double>(timegm(&day));
  }
  if (time) seconds += tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  return seconds;
}

int Sign(long double a, long double b) { return a < b ? -1 : (b < a ? 1 : 0); }

}  // namespace

void ReadSortValue(WORD type, const std::wstring& text, LVCompareParam& param) {
  switch (type) {
    case LVCOLSORT_LONG: {
      const std::wstring plain = PlainNumber(text);
      wchar_t* end = nullptr;
      errno = 0;
      const long long v = std::wcstoll(plain.c_str(), &end, 10);
      // No digits or a value beyond long long counts as 0; text after the digits is ignored, so
      // "12 kg" reads as 12.
      param.lValue = (end == plain.c_str() || errno == ERANGE) ? 0 : v;
      break;
    }
    case LVCOLSORT_DOUBLE:
    case LVCOLSORT_DECIMAL: {
      std::wistringstream in(PlainNumber(text));
      // PlainNumber has already produced a "." point, which the classic locale expects whatever
      // the user's locale is.
      in.imbue(std::locale::classic());
      long double v = 0;
      in >> std::ws >> v;
      param.dblValue = in.fail() ? 0 : v;
      break;
    }
    case LVCOLSORT_DATETIME: param.dblValue = ReadTime(text, L"%x %X", true, true); break;
    case LVCOLSORT_DATE: param.dblValue = ReadTime(text, L"%x", true, false); break;
    case LVCOLSORT_TIME: param.dblValue = ReadTime(text, L"%X", false, true); break;
    default: break;
  }
}

int CompareSortValues(WORD type, const LVCompareParam& a, const LVCompareParam& b) {
  switch (type) {
    case LVCOLSORT_TEXT: {
      const int c = std::wcscmp(a.pszValue, b.pszValue);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case LVCOLSORT_TEXTNOCASE: {
      const wchar_t* x = a.pszValue;
      const wchar_t* y = b.pszValue;
      for (; *x && *y; ++x, ++y) {
        const wchar_t cx = platform::UpcaseInvariant(*x);
        const wchar_t cy = platform::UpcaseInvariant(*y);
        if (cx != cy) return cx < cy ? -1 : 1;
      }
      // With one text a prefix of the other, the shorter comes first: "ab" before "ABC".
      return *x ? 1 : (*y ? -1 : 0);
    }
    case LVCOLSORT_LONG: return a.lValue < b.lValue ? -1 : (a.lValue > b.lValue ? 1 : 0);
    default: return Sign(a.dblValue, b.dblValue);
  }
}

std::wstring ListItemText(HWND list, int item, int subItem) {
  std::wstring text(256, L'\0');
  for (;;) {
    LVITEMW lv{};
    lv.iSubItem = subItem;
    lv.pszText = text.data();
    lv.cchTextMax = static_cast<int>(text.size());
    const auto n = static_cast<std::size_t>(
        ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv)));
    // A text that fills the buffer may have been cut, so the buffer doubles and the item is asked
    // again: 254 characters fit in 256, 255 cause a retry with 512. Growth stops at 1048576, where
    // a longer text is returned cut.
    if (n + 1 < text.size() || text.size() >= (1u << 20)) {
      text.resize(std::min(n, text.size() - 1));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

}  // namespace platform::ui::atl
