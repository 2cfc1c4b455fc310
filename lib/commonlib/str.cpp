/*
 * Converts text between narrow and wide forms, reads COM strings as UTF-8, and makes random texts.
 * The conversions that take a string pass its data and length to the pointer versions, which do
 * the work. Random texts come from two sources: SecureBelow asks the kernel on each draw, while
 * RandomAlnum20 shares one time-seeded engine under a lock.
 */
#include "commonlib/str.h"

#include <charconv>
#include <cctype>
#include <sys/random.h>

#include <chrono>
#include <mutex>
#include <random>
#include <vector>

#include "commonlib/error.h"
#include "platform/base/errors.h"

namespace {

constexpr char kAlnum[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// A uniform value below `bound` from the kernel's cryptographic source, without
// modulo bias.
std::uint32_t SecureBelow(std::uint32_t bound) {
  // The limit is a multiple of bound, so each remainder is equally likely. For 62 it is
  // 4294967292, and the four values from there up are drawn again. bound must not be zero.
  const std::uint32_t limit = UINT32_MAX - (UINT32_MAX % bound);
  for (;;) {
    std::uint32_t v = 0;
    if (::getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) continue;
    if (v < limit) return v % bound;
  }
}

// The seed is the low 32 bits of the time in 100-nanosecond ticks. Construction is thread-safe but
// drawing is not, so callers must hold a lock.
std::mt19937& TimeSeededEngine() {
  static std::mt19937 engine([] {
    const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
    const auto ticks = std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10000000>>>(since1970);
    return static_cast<std::uint32_t>(ticks.count() & 0xFFFFFFFF);
  }());
  return engine;
}

}  // namespace

namespace ob_str {

std::wstring ToWide(const char* text, int length, UINT codePage) {
  if (text == nullptr || length <= 0) return {};
  // The extra zero element ends the text; if nothing is converted, the buffer stays zero and the
  // result is empty.
  std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1, L'\0');
  ::MultiByteToWideChar(codePage, 0, text, length, buffer.data(), length + 1);
  // Building from the pointer stops at the first zero character: "ab\0cd" gives "ab".
  return std::wstring(buffer.data());
}

std::wstring ToWide(const std::string& text, UINT codePage) {
  if (text.empty()) return {};
  return ToWide(text.data(), static_cast<int>(text.size()), codePage);
}

std::string ToNarrow(const wchar_t* text, int length, UINT codePage) {
  if (text == nullptr || length <= 0) return {};
  // This call only measures, since one wide character can need several bytes.
  const int needed = ::WideCharToMultiByte(codePage, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::vector<char> buffer(static_cast<size_t>(needed) + 1, '\0');
  ::WideCharToMultiByte(codePage, 0, text, length, buffer.data(), needed + 1, nullptr, nullptr);
  return std::string(buffer.data());
}

std::string ToNarrow(const std::wstring& text, UINT codePage) {
  if (text.empty()) return {};
  return ToNarrow(text.data(), static_cast<int>(text.size()), codePage);
}

std::string BstrToUtf8(const BSTR& text) {
  if (text == nullptr) return {};
  return ToNarrow(text, static_cast<int>(SysStringLen(text)), CP_UTF8);
}

std::string ComToMultiByte(const VARIANT& value) {
  if (value.vt != VT_BSTR) {
    // The location is a fixed text that the tests compare, so it does not follow the real line.
    ob::ThrowCode(E_INVALIDARG, OB_WHERE_AT("commonlib/str", 88));
  }
  return ToNarrow(value.bstrVal, static_cast<int>(SysStringLen(value.bstrVal)), CP_UTF8);
}

std::wstring UIntToWStr(std::uint32_t value, unsigned radix) {
  if (radix < 2 || radix > 16) radix = 10;
  // 32 binary digits are the longest result. to_chars writes no terminator, so end marks where the
  // digits stop.
  char digits[40];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value, static_cast<int>(radix));
  std::wstring out;
  for (const char* p = digits; p != end; ++p) out.push_back(static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(*p))));
  return out;
}

std::string XorMask(const std::string& text) {
  constexpr char kMask = 0x5A;
  std::string out = text;
  // A byte equal to the mask ('Z') becomes zero, so the result must be handled by its length.
  for (char& c : out) c ^= kMask;
  return out;
}

std::string RandomAlnum(int size) {
  std::string out;
  // Sizes of 1, 0 or less give an empty text.
  for (int i = 0; i + 1 < size; ++i) out.push_back(kAlnum[SecureBelow(62)]);
  return out;
}

std::string RandomPrintable(int length) {
  std::string out;
  // 33 + 0 to 33 + 93 covers codes 33 to 126, which leaves out the space.
  for (int i = 0; i < length; ++i) out.push_back(static_cast<char>(33 + SecureBelow(94)));
  return out;
}

std::string RandomAlnum20() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::uniform_int_distribution<int> pick(0, 61);
  std::string out;
  for (int i = 0; i < 20; ++i) out.push_back(kAlnum[pick(TimeSeededEngine())]);
  return out;
}

}  // namespace ob_str
