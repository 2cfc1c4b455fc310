// Formatting that never throws for a bad format or a wrong number of arguments:
// ob_str::SafeFormat rewrites such a format so the result shows the caller's text,
// a marker naming the problem and every argument passed. Arguments: bool as
// Yes/No, null C strings as "nullptr", wide texts as UTF-8.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include <boost/format.hpp>

namespace ob_str {

// The marker texts by index; any other index gives the empty text.
std::string FormatMarker(int index);

class SafeFormat : public boost::format {
 public:
  SafeFormat(const std::string& format, int passed);

  // The fallback for a format that cannot be parsed: the bad-format marker and
  // the format with every "%" doubled. Leaves this formatter holding the result.
  std::string EscapeBadFormat(const std::string& format);

 private:
  void CheckArgCount(const std::string& text, int passed);
  void Parse(const std::string& text);
};

// Wide text to UTF-8, skipping code units that do not form a character.
std::string WideToUtf8Skip(const wchar_t* text, std::size_t length);

namespace detail {

inline std::string Feedable(bool v) { return v ? "Yes" : "No"; }
inline const char* Feedable(const char* v) { return v ? v : "nullptr"; }
inline const char* Feedable(char* v) { return v ? v : "nullptr"; }
inline std::string Feedable(const wchar_t* v) {
  return v ? WideToUtf8Skip(v, std::char_traits<wchar_t>::length(v)) : std::string("nullptr");
}
inline std::string Feedable(wchar_t* v) { return Feedable(static_cast<const wchar_t*>(v)); }
inline std::string Feedable(const std::wstring& v) { return WideToUtf8Skip(v.data(), v.size()); }
template <typename T>
  requires(!std::is_same_v<std::decay_t<T>, bool> && !std::is_convertible_v<const T&, const wchar_t*> &&
           !std::is_same_v<std::decay_t<T>, std::wstring> && !std::is_convertible_v<const T&, const char*>)
inline const T& Feedable(const T& v) {
  return v;
}

}  // namespace detail

template <typename First, typename... Rest>
std::string FormatApply(SafeFormat& formatter, const First& first, const Rest&... rest) {
  formatter % detail::Feedable(first);
  if constexpr (sizeof...(rest) == 0) {
    return formatter.str();
  } else {
    return FormatApply(formatter, rest...);
  }
}

template <typename... Args>
std::string Format(const std::string& format, const Args&... args) {
  SafeFormat formatter(format, static_cast<int>(sizeof...(args)));
  if constexpr (sizeof...(args) == 0) {
    return formatter.str();
  } else {
    return FormatApply(formatter, args...);
  }
}

}  // namespace ob_str
