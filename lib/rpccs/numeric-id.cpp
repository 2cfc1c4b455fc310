#include "rpccs/numeric-id.h"

#include <algorithm>

namespace {

std::string MakeText(std::uint64_t value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  if ((value >> 32) == 0) {
    do {
      text.push_back(kDigits[value % 10]);
      value /= 10;
    } while (value != 0);
    std::reverse(text.begin(), text.end());
    return text;
  }
  do {
    text.push_back(kDigits[value % 16]);
    value >>= 4;
  } while (value != 0);
  std::reverse(text.begin(), text.end());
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
