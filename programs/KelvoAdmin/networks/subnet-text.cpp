/*
 * Converts protected subnets between what a user types, what is sent and what a row shows. Typed
 * text is trimmed, matched against the expressions, brought to a prefix length, stripped of
 * leading zeros and only then compared with the subnets already held. In the other direction a
 * subnet is split at its slash and its prefix length is written out as a dotted mask.
 */
#include "subnet-text.h"

#include <arpa/inet.h>

#include <bit>
#include <cerrno>
#include <regex>
#include <stdexcept>

#include "commonlib/error.h"
#include "commonlib/utf8.h"

namespace ob_net {

namespace {

// Empty pieces are kept, so "a//b" gives three pieces and an empty text gives one. The caller's
// test for exactly two relies on this.
std::vector<std::string> SplitAll(const std::string& text, char separator) {
  std::vector<std::string> pieces(1);
  for (const char c : text) {
    if (c == separator) pieces.emplace_back();
    else pieces.back() += c;
  }
  return pieces;
}

}  // namespace

std::string SubnetToCidr(const std::string& subnet) {
  const std::vector<std::string> pieces = SplitAll(subnet, '/');
  if (pieces.size() != 2)
    ob::ThrowCode(EINVAL, OB_WHERE, ob::GenericCategory());
  if (pieces[1].find('.') == std::string::npos) return subnet;
  const in_addr_t mask = ::inet_addr(pieces[1].c_str());
  if (mask == INADDR_NONE && pieces[1] != "255.255.255.255")
    ob::ThrowCode(EINVAL, OB_WHERE, ob::GenericCategory());
  return pieces[0] + "/" + std::to_string(std::popcount(static_cast<std::uint32_t>(mask)));
}

std::uint32_t PrefixToMask(const std::string& prefix) {
  long n = 0;
  try {
    std::size_t used = 0;
    n = std::stol(prefix, &used, 10);
  } catch (const std::invalid_argument&) {
    n = 0;
  } catch (const std::out_of_range&) {
    throw std::out_of_range("The prefix length " + prefix + " is outside 0-32.");
  }
  if (n < 0 || n > 32) throw std::out_of_range("The prefix length " + prefix + " is outside 0-32.");
  // A shift by 32 is undefined: no bit set is its own case.
  const std::uint32_t host = n == 0 ? 0u : (0xFFFFFFFFu << (32 - n));
  return htonl(host);
}

}  // namespace ob_net

namespace kelvo_networks {

namespace {

const std::regex& HostExpression() {
  // Compiled once, on first use; the initialisation of a local static is thread-safe.
  static const std::regex expression(
      R"(^(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]{1}[0-9]{1}|[1-9])\.(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]{1}[0-9]{1}|[1-9]|0)\.(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]{1}[0-9]{1}|[1-9]|0)\.(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]{1}[0-9]{1}|[0-9])$)");
  return expression;
}

const std::regex& SubnetExpression() {
  static const std::regex expression(
      R"(^((25[0-5]|2[0-4][0-9]|1[0-9]{2}|[0-9]{1,2})\.){3}(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[0-9]{1,2})(/(([0-9]|[0-2][0-9]|3[0-2])|((((255\.){3}(255|254|252|248|240|224|192|128|0+))|((255\.){2}(255|254|252|248|240|224|192|128|0+)\.0)|((255\.)(255|254|252|248|240|224|192|128|0+)(\.0+){2})|((255|254|252|248|240|224|192|128|0+)(\.0+){3})))))$)");
  return expression;
}

std::wstring Trimmed(const std::wstring& text) {
  const auto first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return {};
  const auto last = text.find_last_not_of(L" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string WithoutZeros(const std::string& number) {
  const auto first = number.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : number.substr(first);
}

}  // namespace

bool IsHostAddressText(const std::string& text) { return std::regex_match(text, HostExpression()); }
bool IsSubnetText(const std::string& text) { return std::regex_match(text, SubnetExpression()); }

SubnetCells SplitSubnetForDisplay(const std::wstring& subnet) {
  SubnetCells cells;
  const auto slash = subnet.find(L'/');
  cells.address = subnet.substr(0, slash);
  if (slash == std::wstring::npos) return cells;
  std::wstring second = subnet.substr(slash + 1);
  if (const auto next = second.find(L'/'); next != std::wstring::npos) second.resize(next);
  if (second.find(L'.') != std::wstring::npos) {
    cells.mask = second;
    return cells;
  }
  const std::string prefix = ToUtf8(second);
  // The order matters: std::stoi runs only on one to three digits, so it can't throw, and
  // PrefixToMask below gets nothing outside 0-32. "008" passes as 8, "33" is marked bad.
  if (!AllDigits(prefix) || prefix.size() > 3 || std::stoi(prefix) > 32) {
    cells.mask = second;
    cells.badPrefix = true;
    return cells;
  }
  in_addr mask{};
  mask.s_addr = ob_net::PrefixToMask(prefix);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &mask, text, sizeof text);
  cells.mask = FromUtf8(text);
  return cells;
}

// Subnets are compared as text, so two spellings of the same numbers must first be brought to one
// form.
std::string DropLeadingZeros(const std::string& cidr) {
  const auto slash = cidr.find('/');
  if (slash == std::string::npos) return cidr;
  std::vector<std::string> octets(1);
  for (std::size_t i = 0; i < slash; ++i) {
    if (cidr[i] == '.') octets.emplace_back();
    else octets.back() += cidr[i];
  }
  const std::string prefix = cidr.substr(slash + 1);
  if (octets.size() != 4 || !AllDigits(prefix)) return cidr;
  std::string out;
  for (const auto& octet : octets) {
    if (!AllDigits(octet)) return cidr;
    // WithoutZeros returns at least one digit, so `out` is empty only before the first octet and
    // no dot leads the result.
    if (!out.empty()) out += '.';
    out += WithoutZeros(octet);
  }
  return out + "/" + WithoutZeros(prefix);
}

SubnetInput AcceptSubnetText(const std::wstring& typed, const std::wstring& initial,
                             const std::vector<std::wstring>& held) {
  SubnetInput input;
  const std::wstring text = Trimmed(typed);
  // This must come before the search in `held`, which contains the initial subnet when one is
  // being changed; an untouched text would otherwise be refused as already held.
  if (text == initial) {
    input.subnet = initial;
    return input;
  }
  std::string narrow = ToUtf8(text);
  if (IsHostAddressText(narrow)) narrow += "/32";
  if (!IsSubnetText(narrow)) {
    input.refusal = 10118;
    return input;
  }
  std::string cidr;
  try {
    cidr = DropLeadingZeros(ob_net::SubnetToCidr(narrow));
  } catch (const std::exception& e) {
    input.refusal = 5028;
    input.details = ob::GetExceptionText(e);
    return input;
  }
  input.subnet = FromUtf8(cidr);
  for (const auto& record : held) {
    if (record == input.subnet) {
      input.refusal = 5027;
      // A refused input carries no subnet, so the caller can't pick one up by mistake.
      input.subnet.clear();
      return input;
    }
  }
  return input;
}

}  // namespace kelvo_networks
