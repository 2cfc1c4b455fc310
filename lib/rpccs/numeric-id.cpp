#include "rpccs/numeric-id.h"

#include <cctype>
#include <charconv>

namespace {

// Decimal while the value fits 32 bits, else "0x" and upper-case hexadecimal.
std::string MakeText(std::uint64_t value) {
  char digits[24];
  const bool wide = (value >> 32) != 0;
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value, wide ? 16 : 10);
  std::string text(digits, end);
  if (!wide) return text;
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "0x" + text;
}

}  // namespace

CNumericId::CNumericId(std::uint64_t value) : m_value(value), m_text(MakeText(value)) {}

CNumericId::CNumericId(std::uint32_t low, std::uint32_t high)
    : CNumericId((static_cast<std::uint64_t>(high) << 32) | low) {}

bool CNumericId::Less(const IIdentifier& other) const {
  // Only numeric identifiers take part on the bus; an identifier of another kind
  // orders by its text so the comparison stays a strict weak order.
  if (const auto* numeric = dynamic_cast<const CNumericId*>(&other)) return m_value < numeric->m_value;
  return m_text < other.Text();
}

bool CNumericId::Greater(const IIdentifier& other) const { return other.Less(*this); }
