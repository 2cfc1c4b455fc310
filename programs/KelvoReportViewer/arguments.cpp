/*
 * Turns the argument words into a map from lower-case option names to text, and derives the report
 * format, the output path and the usage text. The constructor cuts each word into one to three
 * pieces with Split, and the number of pieces decides whether it is a value, a name, or a name
 * with its value. A name stays pending until the next word shows whether a value follows. Later
 * lookups go through Get, which lowers the name asked for just as the constructor lowered the
 * stored one.
 */
#include "KelvoReportViewer/arguments.h"

#include <algorithm>
#include <cctype>

namespace rview {

namespace {

// Takes each byte as unsigned because tolower is undefined for a negative char, which bytes above
// 127 can be.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// One leading and one trailing apostrophe removed.
std::string Unquote(const std::string& s) {
  std::size_t b = 0, e = s.size();
  // For a lone apostrophe b moves to 1, and the test e > b then leaves e at 1, so the result is
  // empty and the length cannot wrap.
  if (b < e && s[b] == '\'') ++b;
  if (e > b && s[e - 1] == '\'') --e;
  return s.substr(b, e - b);
}

// A leading "/" names an option only when a known option's name follows (alone
// or before "="): on this system "/tmp/out.pdf" is a path, not an option.
bool SlashOption(const std::string& arg) {
  if (arg.size() < 2 || arg[0] != '/') return false;
  // "/r" and "/r=x" pass here; "/opt" stops at its third character even though o is an option.
  if (arg.size() > 2 && arg[2] != '=') return false;
  return std::string("hrifogp").find(static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])))) !=
         std::string::npos;
}

// The argument split at a leading "-", "--" or "/" (an empty first piece) and
// at each "=", into at most three pieces, the last keeping further "=".
std::vector<std::string> Split(const std::string& arg) {
  std::vector<std::string> pieces;
  std::string rest = arg;
  if (rest.rfind("--", 0) == 0) {
    pieces.emplace_back();
    rest = rest.substr(2);
  } else if (!rest.empty() && (rest[0] == '-' || SlashOption(rest))) {
    pieces.emplace_back();
    rest = rest.substr(1);
  }
  // Stops after two pieces so that the value keeps its own "=": "-r='a=b'" becomes an empty piece,
  // "r" and "'a=b'".
  while (pieces.size() < 2) {
    const std::size_t eq = rest.find('=');
    if (eq == std::string::npos) break;
    pieces.push_back(rest.substr(0, eq));
    rest = rest.substr(eq + 1);
  }
  pieces.push_back(rest);
  return pieces;
}

}  // namespace

Arguments::Arguments(const std::vector<std::string>& args) {
  std::optional<std::string> waiting;
  // emplace leaves an existing entry alone, which is what makes the first occurrence win.
  auto setIfNew = [&](const std::string& name, const std::string& value) { m_values.emplace(Lower(name), value); };
  for (const std::string& arg : args) {
    const std::vector<std::string> pieces = Split(arg);
    if (pieces.size() == 1) {
      // A plain word with no name pending is dropped.
      if (waiting) setIfNew(*waiting, Unquote(pieces[0]));
      waiting.reset();
    } else if (pieces.size() == 2) {
      if (waiting) setIfNew(*waiting, "true");
      waiting = pieces[1];
    } else {
      if (waiting) setIfNew(*waiting, "true");
      setIfNew(pieces[1], Unquote(pieces[2]));
      waiting.reset();
    }
  }
  if (waiting) setIfNew(*waiting, "true");
  // Runs after the loop, so json replaces the format wherever -f stood. The text of g is not
  // interpreted: "-g false" switches this on too, and only an empty value does not.
  if (NotEmpty(Get("g"))) {
    m_getParams = true;
    m_values["f"] = "json";
  }
}

std::optional<std::string> Arguments::Get(const std::string& name) const {
  const auto found = m_values.find(Lower(name));
  if (found == m_values.end()) return std::nullopt;
  return found->second;
}

std::string Arguments::ReportFormat() const {
  const auto f = Get("f");
  return NotEmpty(f) ? *f : "PDF";
}

std::string Arguments::HelpStr() {
  static const char* const kBreak = "\n\r";
  static const std::pair<const char*, const char*> kOptions[] = {
      {"h", "prints help"},
      {"r", "report name"},
      {"i", "instance id"},
      {"f", "report format (PDF by default)"},
      {"o", "out file name (same as report name by default)"},
      {"g", "puts report parameters into output file in json format (does not generate report)"},
      {"p", "parameters file name. generates report using specified report parameters"}};
  std::string text = std::string("Usage:") + kBreak;
  for (const auto& [name, help] : kOptions) text += std::string("  -") + name + "\t" + help + kBreak;
  text += kBreak;
  text += std::string("To generate report with default parameters - run KelvoReportViewer.exe -r <report_name> -o "
                      "<out_file>") + kBreak;
  text += std::string("To get report parameters - run KelvoReportViewer.exe -g -r <report_name> -o <parameters_file>") +
          kBreak;
  text += std::string("To generate report with specific parameters - run KelvoReportViewer.exe -r <report_name> -o "
                      "<out_file> -p <parameters_file>") + kBreak;
  return text;
}

bool NotEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

// The extension comes from ReportFormat, so it follows the PDF default and the json forced by g.
std::string DefaultOutputFile(const Arguments& args, const std::string& appFolder) {
  if (NotEmpty(args.OutFile())) return *args.OutFile();
  return appFolder + "/" + args.ReportName().value_or("") + "." + Lower(args.ReportFormat());
}

}  // namespace rview
