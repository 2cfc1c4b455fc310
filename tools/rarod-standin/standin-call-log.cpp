/*
 * Turns a logged call into readable text for test failures. DescribeRequest looks the id up in a
 * table built from the call list, and the entry's Describe decodes the bytes and hands the fields
 * to CTextWriter. The writer recurses through tuples, records and containers by overload,
 * appending to one stream. If no entry matches or decoding throws, the text falls back to the id
 * and the byte count.
 */
#include "tools/rarod-standin/standin-call-log.h"

#include <array>
#include <cstdio>
#include <map>
#include <sstream>
#include <tuple>
#include <type_traits>
#include <vector>

namespace rarod_standin {

namespace {

// Writes decoded fields as text by walking the same field lists the wire walks.
class CTextWriter {
 public:
  std::ostringstream out;

  // Records and tuples both arrive here with their fields. The comma fold runs left to right,
  // which keeps the fields in wire order.
  template <typename... T>
  void operator()(T&... fields) {
    // An empty field list expands to nothing and leaves this variable unused.
    [[maybe_unused]] bool first = true;
    ((Separate(first), Put(fields)), ...);
  }

  void Put(bool v) { out << (v ? "true" : "false"); }
  void Put(std::int32_t v) { out << v; }
  void Put(std::uint32_t v) { out << v; }
  void Put(std::uint16_t v) { out << v; }
  void Put(std::int64_t v) { out << v; }
  void Put(std::uint64_t v) { out << v; }
  // The fixed text hides the length too: an empty password looks the same as a long one.
  void Put(const rarod::Password&) { out << "***"; }
  template <typename Tr, typename A>
  void Put(const std::basic_string<wchar_t, Tr, A>& text) {
    out << "L\"";
    for (const wchar_t c : text) {
      if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
        out << static_cast<char>(c);
      } else {
        // The longest result is 8 hex digits, 4 characters around them and the terminator: 13 of
        // the 16.
        char escaped[16];
        std::snprintf(escaped, sizeof escaped, "\\u{%X}", static_cast<unsigned>(c));
        out << escaped;
      }
    }
    out << '"';
  }
  template <typename Tr, typename A>
  void Put(const std::basic_string<char, Tr, A>& text) {
    out << '"';
    for (const char c : text) {
      if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
        out << c;
      } else {
        char escaped[8];
        // Without the cast a negative char would be widened with its sign, and byte C3 would print
        // as FFFFFFC3.
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
        out << escaped;
      }
    }
    out << '"';
  }
  template <rarod::WireEnum E>
  void Put(const E& v) {
    // Widened so that an enum based on a byte type prints as a number, not as a character.
    out << static_cast<std::int64_t>(v);
  }
  void Put(const Bytes& bytes) { out << "<" << bytes.size() << " bytes>"; }
  // Byte vectors are excluded so that they take the overload that prints only their size.
  template <typename T, typename A>
    requires(!std::is_same_v<T, std::uint8_t>)
  void Put(std::vector<T, A>& items) {
    out << '[';
    bool first = true;
    for (auto& item : items) {
      Separate(first);
      Put(item);
    }
    out << ']';
  }
  template <typename K, typename V, typename C, typename A>
  void Put(std::map<K, V, C, A>& entries) {
    out << '{';
    bool first = true;
    for (auto& [key, value] : entries) {
      Separate(first);
      Put(key);
      out << ": ";
      Put(value);
    }
    out << '}';
  }
  template <typename... T>
  void Put(std::tuple<T...>& fields) {
    out << '(';
    std::apply([&](auto&... f) { (*this)(f...); }, fields);
    out << ')';
  }
  template <rarod::WireRecord R>
  void Put(R& record) {
    out << '{';
    // Fields calls back into operator(), which starts a new comma sequence on each call.
    record.Fields(*this);
    out << '}';
  }
 private:
  void Separate(bool& first) {
    if (!first) out << ", ";
    first = false;
  }
};

template <CallId Id>
std::string Describe(const Bytes& bytes) {
  // Kept non-const because the tuple and record overloads take their argument by mutable
  // reference.
  auto request = rarod::Decode<typename CallTraits<Id>::Request>(bytes);
  CTextWriter writer;
  writer.out << CallTraits<Id>::kName;
  writer.Put(request);
  return writer.out.str();
}

struct CDescriber {
  std::int32_t id;
  std::string (*describe)(const Bytes&);
};

constexpr auto kDescribers = std::to_array<CDescriber>({
#define STANDIN_DESCRIBER(id, name, request, response) {id, &Describe<CallId::name>},
    RAROD_CALLS(STANDIN_DESCRIBER)
#undef STANDIN_DESCRIBER
});

}  // namespace

std::string DescribeRequest(std::int32_t callId, const Bytes& request) {
  for (const auto& entry : kDescribers) {
    if (entry.id != callId) continue;
    try {
      return entry.describe(request);
    } catch (const std::exception&) {
      // Swallowed so that a malformed request can still be printed.
      break;
    }
  }
  return "call " + std::to_string(callId) + " (" + std::to_string(request.size()) + " bytes)";
}

std::ostream& operator<<(std::ostream& out, const CLoggedCall& call) {
  return out << "#" << call.connection << " " << DescribeRequest(call.callId, call.request);
}

}  // namespace rarod_standin
