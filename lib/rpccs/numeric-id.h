// CNumericId: the identity of a party on the authentication service's message bus.
// An immutable 64-bit value (a low and a high 32-bit part) with its text fixed at
// construction: decimal when the high part is 0, else "0x" and upper-case hex.
// Shared by shared pointers; two identifiers name the same party when neither is
// less than the other. Safe to read from any thread.
#pragma once

#include <cstdint>
#include <string>

class IIdentifier {
 public:
  virtual ~IIdentifier() = default;
  virtual const std::string& Text() const = 0;
  virtual bool Greater(const IIdentifier& other) const = 0;
  virtual bool Less(const IIdentifier& other) const = 0;
};

class CNumericId final : public IIdentifier {
 public:
  explicit CNumericId(std::uint64_t value);
  CNumericId(std::uint32_t low, std::uint32_t high);

  const std::string& Text() const override { return m_text; }
  bool Greater(const IIdentifier& other) const override;
  bool Less(const IIdentifier& other) const override;

  std::uint64_t Value() const { return m_value; }
  std::uint32_t Low() const { return static_cast<std::uint32_t>(m_value); }
  std::uint32_t High() const { return static_cast<std::uint32_t>(m_value >> 32); }

 private:
  std::uint64_t m_value;
  std::string m_text;
};
