#include "logsnap/readers.h"

#include <boost/format.hpp>
#include <boost/regex.hpp>

#include <cctype>
#include <cstring>
#include <map>

#include "logsnap/velmor-bidet-impl.h"

namespace logsnap {

std::string LogDirectoryOf(std::istream& conf) {
  static const boost::regex pattern("^\\s*log_directory\\s*=\\s*'(?<log_folder>[^']+)'.*$");
  for (std::string line; conf && std::getline(conf, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    boost::smatch match;
    if (boost::regex_match(line, match, pattern)) return match["log_folder"].str();
  }
  return {};
}

std::vector<SPackage> InstalledPackages(std::istream& status) {
  std::vector<SPackage> packages;
  std::map<std::string, std::string> fields;
  auto flush = [&] {
    if (fields.count("Package") && fields["Status"].find("installed") != std::string::npos &&
        fields["Status"].find("not-installed") == std::string::npos) {
      packages.push_back({fields["Package"], fields["Version"], fields["Maintainer"]});
    }
    fields.clear();
  };
  for (std::string line; std::getline(status, line);) {
    if (line.empty()) {
      flush();
      continue;
    }
    // Continuation lines of a multi-line field.
    if (line[0] == ' ' || line[0] == '\t') continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    fields[line.substr(0, colon)] = value;
  }
  flush();
  return packages;
}

std::uint32_t MessageReference(const std::string& text) {
  if (!text.empty() && text[0] == '\x01') return static_cast<std::uint32_t>(CVelmorBidetImpl::ParseNumber(text.substr(1)));
  if (text.rfind("%%", 0) == 0) return static_cast<std::uint32_t>(CVelmorBidetImpl::ParseNumber(text.substr(2)));
  return 0;
}

namespace {

// Whether a format text holds only the directives an event text uses: "%%",
// "%N%", and printf-like "%[N$][flags][width][.precision][length]conversion",
// also between bars ("%|...|", conversion optional), every number of at most four
// digits. The format library is not handed anything else: it reads numbers into a
// signed integer without a bound (a longer one overflows; a width in the millions
// pads an event's text to that size), and its tabulation directives ("%T", "%t")
// read past the end of a text that ends right after them.
bool IsPlainFormat(const std::string& format) {
  constexpr std::size_t kMaxDigits = 4;
  const std::size_t n = format.size();
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < n && std::isdigit(static_cast<unsigned char>(format[i]))) ++i;
    return i - start;
  };
  auto conversion = [](char c) { return c != '\0' && std::strchr("diouxXeEfFgGaAcsS", c) != nullptr; };
  while (i < n) {
    if (format[i++] != '%') continue;
    if (i < n && format[i] == '%') {
      ++i;
      continue;
    }
    const bool bars = i < n && format[i] == '|';
    if (bars) ++i;
    // "%N%", or an argument number "N$", or a width that starts with a digit.
    std::size_t count = digits();
    if (count > kMaxDigits) return false;
    if (!bars && count > 0 && i < n && format[i] == '%') {
      ++i;
      continue;
    }
    if (count > 0 && i < n && format[i] == '$') {
      ++i;
      count = 0;
    }
    while (i < n && std::strchr("-+ #0'_=", format[i]) != nullptr && format[i] != '\0') ++i;
    if (digits() > kMaxDigits) return false;
    if (i < n && format[i] == '.') {
      ++i;
      if (digits() > kMaxDigits) return false;
    }
    while (i < n && std::strchr("hlL", format[i]) != nullptr && format[i] != '\0') ++i;
    const bool converted = i < n && conversion(format[i]);
    if (converted) ++i;
    if (bars) {
      if (i >= n || format[i] != '|') return false;
      ++i;
    } else if (!converted) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> FormatEventBody(const std::string& body, const std::vector<std::string>& strings) {
  if (!IsPlainFormat(body)) return std::nullopt;
  try {
    boost::format format(body);
    if (static_cast<std::size_t>(format.expected_args()) != strings.size()) return std::nullopt;
    for (const auto& s : strings) format % s;
    return format.str();
  } catch (const boost::io::format_error&) {
    return std::nullopt;
  }
}

const std::string& BuiltInCorruptEventFormat() {
  static const std::string text = "Corrupt event %1%.\r\nBody:\r\n\t%2%\r\nParameters:\t\r\n%3%";
  return text;
}

std::string CorruptEventText(const std::string& format, std::uint32_t rec, const std::string& body,
                             const std::vector<std::string>& strings) {
  std::string joined;
  for (std::size_t i = 0; i < strings.size(); ++i) joined += (i ? "\r\n\t" : "") + strings[i];
  if (IsPlainFormat(format)) {
    try {
      return (boost::format(format) % rec % body % joined).str();
    } catch (const boost::io::format_error&) {
      // The built-in template below.
    }
  }
  return (boost::format(BuiltInCorruptEventFormat()) % rec % body % joined).str();
}

}  // namespace logsnap
