#include "vmx-reader.h"

#define BOOST_SPIRIT_UNICODE
#include <boost/format.hpp>
#include <boost/fusion/include/std_pair.hpp>
#include <boost/iterator/iterator_facade.hpp>
#include <boost/phoenix/bind/bind_member_function.hpp>
#include <boost/phoenix/core.hpp>
#include <boost/spirit/home/classic/iterator/position_iterator.hpp>
#include <boost/spirit/include/qi.hpp>
#include <cstdint>
#include <locale>
#include <stdexcept>
#include <string>
#include <string_view>

#include "commonlib/error.h"
#include "platform/base/utf8.h"

namespace ini_parser {
namespace {

namespace qi = boost::spirit::qi;
namespace uni = boost::spirit::unicode;
namespace phx = boost::phoenix;
namespace classic = boost::spirit::classic;

[[noreturn]] void InvalidUtf8() {
  throw std::out_of_range("Invalid UTF-8 sequence encountered while trying to encode UTF-32 character");
}

// UTF-8 bytes to code points, one character at a time as the parse reaches it
// (bytes it never reaches are never judged). It carries the buffer's end, so a
// sequence cut short by the end is reported as invalid instead of being read
// past it. Dereferencing yields a
// reference to a cached copy of the code point (what the position iterator
// and the grammar read through).
template <typename ByteIt>
class ob_fix_u8_2_u32_iter_t
    : public boost::iterator_facade<ob_fix_u8_2_u32_iter_t<ByteIt>, std::uint32_t, boost::forward_traversal_tag,
                                    const std::uint32_t&> {
 public:
  ob_fix_u8_2_u32_iter_t() = default;
  ob_fix_u8_2_u32_iter_t(ByteIt position, ByteIt end) : m_position(position), m_end(end) {}

 private:
  friend class boost::iterator_core_access;
  static constexpr std::uint32_t kNotDecoded = 0xFFFFFFFF;

  const std::uint32_t& dereference() const {
    if (m_value == kNotDecoded) Decode();
    m_cache = m_value;
    return m_cache;
  }
  void increment() {
    if (m_value == kNotDecoded) Decode();
    std::advance(m_position, m_length);
    m_value = kNotDecoded;
  }
  bool equal(const ob_fix_u8_2_u32_iter_t& other) const { return m_position == other.m_position; }

  // One character through the platform's strict decoder: at most four bytes,
  // never past the end.
  void Decode() const {
    if (m_position == m_end) InvalidUtf8();
    char bytes[4];
    std::size_t n = 0;
    for (ByteIt at = m_position; at != m_end && n < sizeof bytes; ++at) bytes[n++] = static_cast<char>(*at);
    std::u32string one;
    platform::AppendDecodedUtf8(std::string_view(bytes, n), platform::InvalidUtf8::kStop, one);
    if (one.empty()) InvalidUtf8();
    m_value = one[0];
    m_length = m_value < 0x80 ? 1 : m_value < 0x800 ? 2 : m_value < 0x10000 ? 3 : 4;
  }

  ByteIt m_position{};
  ByteIt m_end{};
  mutable std::uint32_t m_value = kNotDecoded;
  mutable int m_length = 0;
  mutable std::uint32_t m_cache = 0;
};

using ByteIt = std::vector<unsigned char>::const_iterator;
using CodeIt = ob_fix_u8_2_u32_iter_t<ByteIt>;
using PositionIt = classic::position_iterator2<CodeIt, classic::file_position_base<std::basic_string<std::uint32_t>>>;
using Text = std::vector<std::uint32_t>;

// Code points to UTF-16 units: pairs above U+FFFF; surrogate values and values
// above U+10FFFF are refused (the decoder never delivers one).
void push_utf(std::u16string& out, std::uint32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) throw std::out_of_range("Invalid UTF-32 code point");
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    out.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
  }
}

std::u16string ToUtf16(const Text& text) {
  std::u16string out;
  out.reserve(text.size());
  for (const std::uint32_t c : text) push_utf(out, c);
  return out;
}

// White space and "#" comments up to the end of their line.
template <typename It>
struct ini_skipper_t : qi::grammar<It> {
  ini_skipper_t() : ini_skipper_t::base_type(skip, "ini-skipper") {
    skip = uni::space | (qi::lit('#') >> *(uni::char_ - qi::eol) >> (qi::eol | qi::eoi));
  }
  qi::rule<It> skip;
};

template <typename It, typename Skipper>
struct vmx_grammar_t : qi::grammar<It, Skipper> {
  explicit vmx_grammar_t(VmxAttributes& result) : vmx_grammar_t::base_type(vmx, "vmx"), m_result(&result) {
    using qi::_1;
    using qi::_2;
    attr_name = +(uni::char_ - (qi::eol | (*uni::space >> qi::lit('='))));
    quoted_string = qi::lit('"') >> *(uni::char_ - qi::lit('"')) >> qi::lit('"');
    unquoted_string = +(uni::char_ - qi::eol);
    attr_value = qi::hold[quoted_string] | unquoted_string;
    attr = (attr_name >> qi::lit('=') >> attr_value)[phx::bind(&vmx_grammar_t::Store, this, _1, _2)];

    // The words in any letter case: each character's simple lower-case
    // mapping, which for these letters is exactly the two ASCII cases.
    true_word = uni::no_case[uni::char_('t') >> uni::char_('r') >> uni::char_('u') >> uni::char_('e')];
    false_word =
        uni::no_case[uni::char_('f') >> uni::char_('a') >> uni::char_('l') >> uni::char_('s') >> uni::char_('e')];
    symbols = (qi::omit[true_word | (qi::lit('"') >> true_word >> qi::lit('"'))] >> qi::attr(Text{'t', 'r', 'u', 'e'})) |
              (qi::omit[false_word | (qi::lit('"') >> false_word >> qi::lit('"'))] >>
               qi::attr(Text{'f', 'a', 'l', 's', 'e'}));
    bool_attr = (attr_name >> qi::lit('=') >> symbols)[phx::bind(&vmx_grammar_t::Store, this, _1, _2)];
    vmx = *(bool_attr | attr);

    attr_name.name("attr_name");
    quoted_string.name("quoted_string");
    unquoted_string.name("unquoted_string");
    attr_value.name("attr_value");
    attr.name("attr");
    symbols.name("symbols");
    bool_attr.name("bool_attr");
    vmx.name("vmx");
  }

  // The first value of a lower-cased name stays.
  void Store(const Text& name, const Text& value) {
    std::u16string key = ToUtf16(name);
    const auto& ctype = std::use_facet<std::ctype<wchar_t>>(std::locale());
    for (char16_t& unit : key) unit = static_cast<char16_t>(ctype.tolower(static_cast<wchar_t>(unit)));
    m_result->emplace(std::move(key), ToUtf16(value));
  }

  VmxAttributes* m_result;
  qi::rule<It, Text()> attr_name, quoted_string, unquoted_string, attr_value, symbols;
  qi::rule<It> true_word, false_word;
  qi::rule<It, Skipper> attr, bool_attr, vmx;
};

}  // namespace

void ParseIniBuf(const std::string& fileName, VmxAttributes& result, const std::vector<unsigned char>& buffer) {
  using Skipper = ini_skipper_t<PositionIt>;
  const vmx_grammar_t<PositionIt, Skipper> grammar(result);
  const Skipper skipper;
  PositionIt start(CodeIt(buffer.begin(), buffer.end()), CodeIt(buffer.end(), buffer.end()));
  start.set_tabchars(4);
  const PositionIt end;
  const bool parsed = qi::phrase_parse(start, end, grammar, skipper, qi::skip_flag::postskip);
  if (parsed && start == end) return;

  const auto& position = start.get_position();
  std::string line;
  for (const std::uint32_t c : start.get_currentline()) line.push_back(static_cast<char>(c & 0xFF));
  const std::string message = (boost::format("Error occured while parsing file \"%1%\" line %2% column %3%: \"%4%\"") %
                               fileName % position.line % position.column % line)
                                  .str();
  ob::ThrowMessage(message, OB_WHERE);
}

}  // namespace ini_parser
