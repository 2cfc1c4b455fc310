// The wide string class: searching, trimming, formatting and resources.
#include "platform/ui/atl/atlstr.h"

#include <cwchar>
#include <cwctype>
#include <locale>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/base/utf8.h"
#include "platform/resource/resource.h"
#include "platform/ui/atl/atlwin.h"

namespace {

// Implements the string operations on one std::wstring, m_text, which the methods change in place
// or copy from. Searches, spans and trims share InSet and Blank to classify characters, and
// positions are clamped or rejected before they become unsigned. The four format methods end in
// Formatted, which builds the text apart from m_text so that a failure leaves nothing half
// written. GetBuffer hands out m_text's own storage, and ReleaseBuffer must follow it to set the
// true length.
constexpr std::size_t kMaxFormatted = std::size_t{1} << 24;

// wcschr also finds the terminator of the set, so a null character is refused first. A null set
// matches nothing: trimming by it removes nothing and SpanExcluding returns the whole text.
bool InSet(wchar_t ch, const wchar_t* set) { return set && ch && std::wcschr(set, ch) != nullptr; }
bool Blank(wchar_t ch) { return std::iswspace(static_cast<std::wint_t>(ch)) != 0; }

// The formatted text; nothing when the format fails or the text grows too long.
bool Formatted(const wchar_t* format, va_list args, std::wstring& out) {
  if (!format) return false;
  // The buffer grows fourfold, 256, 1024, 4096 and so on, and reaches the bound of 2^24 exactly at
  // the ninth size. That size is still tried, so the longest result is 2^24 - 1 characters plus
  // the terminator.
  std::vector<wchar_t> buffer(256);
  for (;;) {
    va_list copy;
    // vswprintf uses up the list it is given, so each attempt needs a fresh copy; the caller's
    // args stay unread for the next round.
    va_copy(copy, args);
    const int n = std::vswprintf(buffer.data(), buffer.size(), format, copy);
    va_end(copy);
    if (n >= 0 && static_cast<std::size_t>(n) < buffer.size()) {
      out.assign(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    // vswprintf answers -1 both for a short buffer and for a bad format or
    // argument: grow up to the bound, then give up.
    if (buffer.size() >= kMaxFormatted) return false;
    buffer.resize(buffer.size() * 4);
  }
}

}  // namespace

CString::CString(const char* text) {
  if (text) m_text = platform::WideFromUtf8(text);
}

// wcscmp stops at the first null character, whereas operator== between two CStrings compares the
// full length. A null argument counts as empty text.
int CString::Compare(const wchar_t* other) const {
  const int c = std::wcscmp(m_text.c_str(), other ? other : L"");
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CString::CompareNoCase(const wchar_t* other) const {
  const wchar_t* a = m_text.c_str();
  const wchar_t* b = other ? other : L"";
  for (; *a && *b; ++a, ++b) {
    const wchar_t x = platform::UpcaseInvariant(*a);
    const wchar_t y = platform::UpcaseInvariant(*b);
    if (x != y) return x < y ? -1 : 1;
  }
  // At least one text has ended here and the rest were equal, so the longer one is greater: "ab"
  // against "ABC" gives -1.
  return *a ? 1 : (*b ? -1 : 0);
}

CString CString::Mid(int first, int count) const {
  const int length = GetLength();
  first = std::clamp(first, 0, length);
  // Limiting count to what is left after first avoids the sum first + count, which could overflow.
  // Mid(2, 10) of "hello" takes first 2 and count 3, giving "llo".
  count = std::clamp(count, 0, length - first);
  return CString(m_text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
}

CString CString::Right(int count) const {
  // Without the clamp, a count above the length would wrap the unsigned subtraction below.
  count = std::clamp(count, 0, GetLength());
  return CString(m_text.substr(m_text.size() - static_cast<std::size_t>(count)));
}

CString CString::SpanIncluding(const wchar_t* set) const {
  std::size_t n = 0;
  while (n < m_text.size() && InSet(m_text[n], set)) ++n;
  return CString(m_text.substr(0, n));
}

CString CString::SpanExcluding(const wchar_t* set) const {
  std::size_t n = 0;
  while (n < m_text.size() && !InSet(m_text[n], set)) ++n;
  return CString(m_text.substr(0, n));
}

int CString::Find(wchar_t ch, int start) const {
  if (start < 0 || start >= GetLength()) return -1;
  const auto at = m_text.find(ch, static_cast<std::size_t>(start));
  return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

int CString::Find(const wchar_t* sub, int start) const {
  // Unlike the search for a character, a start equal to the length is allowed here, because an
  // empty sub is found at that position.
  if (!sub || start < 0 || start > GetLength()) return -1;
  const auto at = m_text.find(sub, static_cast<std::size_t>(start));
  return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(wchar_t ch) const {
  const auto at = m_text.rfind(ch);
  return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

int CString::FindOneOf(const wchar_t* set) const {
  for (std::size_t i = 0; i < m_text.size(); ++i)
    if (InSet(m_text[i], set)) return static_cast<int>(i);
  return -1;
}

CString& CString::MakeUpper() {
  for (wchar_t& c : m_text) c = platform::UpcaseInvariant(c);
  return *this;
}

CString& CString::MakeLower() {
  // Unicode's lower case whatever the process locale (C.UTF-8 knows every script).
  static const std::locale unicode = [] {
    // std::locale throws when the system lacks the named locale; the classic one then serves
    // instead. The choice is made once, on the first call.
    try {
      return std::locale("C.UTF-8");
    } catch (const std::exception&) {
      return std::locale::classic();
    }
  }();
  for (wchar_t& c : m_text) c = std::tolower(c, unicode);
  return *this;
}

CString& CString::MakeReverse() {
  std::reverse(m_text.begin(), m_text.end());
  return *this;
}

CString& CString::TrimLeft() {
  std::size_t n = 0;
  while (n < m_text.size() && Blank(m_text[n])) ++n;
  m_text.erase(0, n);
  return *this;
}

CString& CString::TrimLeft(const wchar_t* set) {
  std::size_t n = 0;
  while (n < m_text.size() && InSet(m_text[n], set)) ++n;
  m_text.erase(0, n);
  return *this;
}

CString& CString::TrimRight() {
  while (!m_text.empty() && Blank(m_text.back())) m_text.pop_back();
  return *this;
}

CString& CString::TrimRight(const wchar_t* set) {
  while (!m_text.empty() && InSet(m_text.back(), set)) m_text.pop_back();
  return *this;
}

CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::Trim(const wchar_t* set) { return TrimRight(set).TrimLeft(set); }

int CString::Replace(wchar_t from, wchar_t to) {
  int n = 0;
  for (wchar_t& c : m_text)
    if (c == from) c = to, ++n;
  return n;
}

int CString::Replace(const wchar_t* from, const wchar_t* to) {
  if (!from || !*from) return 0;
  const std::wstring what(from), with(to ? to : L"");
  std::wstring out;
  int n = 0;
  std::size_t pos = 0;
  for (;;) {
    const auto at = m_text.find(what, pos);
    if (at == std::wstring::npos) break;
    out.append(m_text, pos, at - pos);
    out += with;
    // The search resumes behind the match in the old text, so inserted text is never searched
    // again and replacing "a" with "aa" ends. Matches do not overlap: "aa" to "b" in "aaa" gives
    // "ba" and 1.
    pos = at + what.size();
    ++n;
  }
  if (n == 0) return 0;
  out.append(m_text, pos, std::wstring::npos);
  m_text = std::move(out);
  return n;
}

int CString::Remove(wchar_t ch) {
  const auto before = m_text.size();
  m_text.erase(std::remove(m_text.begin(), m_text.end(), ch), m_text.end());
  return static_cast<int>(before - m_text.size());
}

int CString::Insert(int index, wchar_t ch) {
  m_text.insert(static_cast<std::size_t>(std::clamp(index, 0, GetLength())), 1, ch);
  return GetLength();
}

int CString::Insert(int index, const wchar_t* text) {
  if (text) m_text.insert(static_cast<std::size_t>(std::clamp(index, 0, GetLength())), text);
  return GetLength();
}

int CString::Delete(int index, int count) {
  // The part of the range before the text is taken off the count: Delete(-2, 5) removes the first
  // 3 characters, and Delete(-3, 2) removes none.
  if (index < 0) {
    count += index;
    index = 0;
  }
  if (index < GetLength() && count > 0)
    m_text.erase(static_cast<std::size_t>(index), static_cast<std::size_t>(std::min(count, GetLength() - index)));
  return GetLength();
}

CString CString::Tokenize(const wchar_t* tokens, int& start) const {
  if (start < 0) return CString();
  std::size_t pos = static_cast<std::size_t>(start);
  while (pos < m_text.size() && InSet(m_text[pos], tokens)) ++pos;
  if (pos >= m_text.size()) {
    start = -1;
    return CString();
  }
  std::size_t end = pos;
  while (end < m_text.size() && !InSet(m_text[end], tokens)) ++end;
  // Steps over one delimiter, or stays at the end of the text. For "a,,b" split at commas, start
  // goes 0, 2, 4 and then -1. The last token leaves start at the length, so only the following
  // call reports the end.
  start = static_cast<int>(end < m_text.size() ? end + 1 : end);
  return CString(m_text.substr(pos, end - pos));
}

bool CString::FormatV(const wchar_t* format, va_list args) {
  std::wstring out;
  const bool ok = Formatted(format, args, out);
  // m_text is replaced only after formatting is done, so an argument may point into this same
  // string.
  m_text = ok ? std::move(out) : std::wstring();
  return ok;
}

bool CString::AppendFormatV(const wchar_t* format, va_list args) {
  std::wstring out;
  if (!Formatted(format, args, out)) return false;
  m_text += out;
  return true;
}

bool CString::Format(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const bool ok = FormatV(format, args);
  va_end(args);
  return ok;
}

bool CString::AppendFormat(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const bool ok = AppendFormatV(format, args);
  va_end(args);
  return ok;
}

bool CString::LoadString(UINT id) { return LoadString(platform::ui::atl::ResourceInstance(), id); }

bool CString::LoadString(HINSTANCE instance, UINT id) {
  const wchar_t* text = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the resource's own text instead of
  // copying. That text need not be terminated, so the length n must be used to copy it.
  const int n = ::LoadStringW(instance, id, reinterpret_cast<LPWSTR>(&text), 0);
  if (n <= 0 || !text) return false;
  m_text.assign(text, static_cast<std::size_t>(n));
  return true;
}

wchar_t* CString::GetBuffer(int minLength) {
  // Only ever lengthens, so existing text is kept. The added null characters count in GetLength
  // until ReleaseBuffer cuts them off.
  if (minLength > GetLength()) m_text.resize(static_cast<std::size_t>(minLength));
  return m_text.data();
}

wchar_t* CString::GetBufferSetLength(int length) {
  m_text.resize(static_cast<std::size_t>(std::max(length, 0)));
  return m_text.data();
}

void CString::ReleaseBuffer(int newLength) {
  // After GetBuffer(260) and writing "abc", the default argument measures 3 and the string shrinks
  // to that.
  if (newLength < 0) newLength = static_cast<int>(std::wcslen(m_text.c_str()));
  // The minimum keeps resize from growing the text when newLength exceeds the buffer's length.
  m_text.resize(static_cast<std::size_t>(std::min(newLength, GetLength())));
}
