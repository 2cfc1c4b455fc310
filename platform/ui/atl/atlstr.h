// CString: the wide string class of the window code (CStringW; the system is
// wide throughout, so CString is the same class). It holds its text in a
// std::wstring and converts to LPCWSTR. Positions and counts are in characters;
// an index out of range is clamped as the class always did (Mid, Left, Right,
// Insert, Delete), never read past the end.
//
// Format and AppendFormat take the C library's wide formats: a wide string
// argument is "%ls" (plain "%s" reads a narrow string here), a wide character
// "%lc". A format that the C library refuses, or a result beyond 16 million
// characters, leaves the string empty (Format) or unchanged (AppendFormat) and
// returns false instead of growing for ever.
//
// LoadString reads a string resource of the resource module (or of the module
// given); false, and the string unchanged, when there is none.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/types.h"

class CString {
 public:
  CString() = default;
  CString(const wchar_t* text) : m_text(text ? text : L"") {}
  CString(const wchar_t* text, int length) : m_text(text ? std::wstring(text, static_cast<std::size_t>(std::max(length, 0))) : L"") {}
  CString(wchar_t ch, int repeat = 1) : m_text(static_cast<std::size_t>(std::max(repeat, 0)), ch) {}
  CString(std::wstring text) : m_text(std::move(text)) {}
  CString(std::wstring_view text) : m_text(text) {}
  // Narrow text is UTF-8.
  explicit CString(const char* text);

  operator const wchar_t*() const { return m_text.c_str(); }
  const wchar_t* GetString() const { return m_text.c_str(); }
  const std::wstring& str() const { return m_text; }

  int GetLength() const { return static_cast<int>(m_text.size()); }
  bool IsEmpty() const { return m_text.empty(); }
  void Empty() { m_text.clear(); }
  wchar_t GetAt(int index) const { return InRange(index) ? m_text[static_cast<std::size_t>(index)] : L'\0'; }
  void SetAt(int index, wchar_t ch) {
    if (InRange(index)) m_text[static_cast<std::size_t>(index)] = ch;
  }
  wchar_t operator[](int index) const { return GetAt(index); }

  CString& operator=(const wchar_t* text) {
    m_text = text ? text : L"";
    return *this;
  }
  CString& operator+=(const CString& more) {
    m_text += more.m_text;
    return *this;
  }
  CString& operator+=(const wchar_t* more) {
    if (more) m_text += more;
    return *this;
  }
  CString& operator+=(wchar_t ch) {
    m_text += ch;
    return *this;
  }
  void Append(const wchar_t* more) { *this += more; }
  void AppendChar(wchar_t ch) { m_text += ch; }

  friend CString operator+(const CString& a, const CString& b) { return CString(a.m_text + b.m_text); }
  friend CString operator+(const CString& a, const wchar_t* b) { return CString(a.m_text + (b ? b : L"")); }
  friend CString operator+(const wchar_t* a, const CString& b) { return CString((a ? a : L"") + b.m_text); }
  friend CString operator+(const CString& a, wchar_t b) { return CString(a.m_text + b); }
  friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
  friend bool operator==(const CString& a, const wchar_t* b) { return a.m_text == (b ? b : L""); }
  friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
  friend bool operator!=(const CString& a, const wchar_t* b) { return !(a == b); }
  friend bool operator<(const CString& a, const CString& b) { return a.m_text < b.m_text; }

  // Negative, 0 or positive, by code unit; CompareNoCase folds case first.
  int Compare(const wchar_t* other) const;
  int CompareNoCase(const wchar_t* other) const;

  CString Mid(int first) const { return Mid(first, GetLength()); }
  CString Mid(int first, int count) const;
  CString Left(int count) const { return Mid(0, count); }
  CString Right(int count) const;
  CString SpanIncluding(const wchar_t* set) const;
  CString SpanExcluding(const wchar_t* set) const;

  // -1 when not found; a start past the end finds nothing.
  int Find(wchar_t ch, int start = 0) const;
  int Find(const wchar_t* sub, int start = 0) const;
  int ReverseFind(wchar_t ch) const;
  int FindOneOf(const wchar_t* set) const;

  CString& MakeUpper();
  CString& MakeLower();
  CString& MakeReverse();
  // Blanks (white space) or the characters given.
  CString& Trim();
  CString& Trim(const wchar_t* set);
  CString& TrimLeft();
  CString& TrimLeft(const wchar_t* set);
  CString& TrimRight();
  CString& TrimRight(const wchar_t* set);

  // The number of replacements; an empty search text replaces nothing.
  int Replace(wchar_t from, wchar_t to);
  int Replace(const wchar_t* from, const wchar_t* to);
  // The number of characters removed.
  int Remove(wchar_t ch);
  // The new length.
  int Insert(int index, wchar_t ch);
  int Insert(int index, const wchar_t* text);
  int Delete(int index, int count = 1);

  // The next token after `start` delimited by any of `tokens` (empty tokens are
  // skipped); `start` moves past it, and is -1 (the result empty) at the end.
  CString Tokenize(const wchar_t* tokens, int& start) const;

  bool Format(const wchar_t* format, ...);
  bool AppendFormat(const wchar_t* format, ...);
  bool FormatV(const wchar_t* format, va_list args);
  bool AppendFormatV(const wchar_t* format, va_list args);

  bool LoadString(UINT id);
  bool LoadString(HINSTANCE instance, UINT id);

  // A writable buffer of at least `minLength` characters (and a terminator);
  // ReleaseBuffer takes the text up to the terminator, or `newLength` characters.
  wchar_t* GetBuffer(int minLength = 0);
  wchar_t* GetBufferSetLength(int length);
  void ReleaseBuffer(int newLength = -1);

 private:
  bool InRange(int index) const { return index >= 0 && static_cast<std::size_t>(index) < m_text.size(); }

  std::wstring m_text;
};

using CStringW = CString;
