/*
 * Parses the command line with Boost.Program_options and clears passwords from the places they
 * pass through. ParseForestOptions does the work: it takes each password out of the option map,
 * resolves it to the actual secret and masks the words it arrived in. PasswordWords finds those
 * words both for argv and for the wide words, so it has to know the spellings the parser accepts.
 * A further password option would have to be added there, to the wiping of the parsed words and to
 * the TakePassword calls.
 */
#include "KelvoForest/options.h"

#include <boost/program_options.hpp>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "commonlib/error.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/secret-argument.h"
#include "platform/base/utf8.h"

namespace forest {

namespace po = boost::program_options;

namespace {

// Every option has a default, so reading one from the map finds a value, and defaulted() tells an
// omitted option from a given one. The two flags take a value, as in "-s true". The usage text
// shows the mask's default 7 as "all".
po::options_description Describe() {
  po::options_description options("Allowed options", 80, 40);
  options.add_options()
      ("instance-id,i", po::wvalue<std::wstring>()->default_value(L"", ""), "instance-id")
      ("user,u", po::wvalue<std::wstring>()->default_value(L"", ""), "user")
      ("pwd,p", po::wvalue<std::wstring>()->default_value(L"", ""), "pwd")
      ("overwrite-conflicts,o", po::wvalue<bool>()->default_value(false, "false"),
       "overwrite-conflicts, false by default")
      ("silent-mode,s", po::wvalue<bool>()->default_value(false, "false"), "silent-mode")
      ("report,r", po::wvalue<std::wstring>()->default_value(L"", ""), "report file name")
      ("mask,m", po::wvalue<std::int32_t>()->default_value(7, "all"), "object mask")
      ("proxies-list,l", po::wvalue<std::wstring>()->default_value(L"", ""), "proxies-list")
      ("proxies-user,x", po::wvalue<std::wstring>()->default_value(L"", ""), "proxies-user")
      ("proxies-user-pwd,y", po::wvalue<std::wstring>()->default_value(L"", ""), "proxies-user-pwd");
  return options;
}

// The volatile pointer keeps the compiler from dropping the zeroing as dead stores. clear() has to
// come last, since the loop runs over the size that it resets.
template <typename Text>
void Wipe(Text& text) {
  volatile auto* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

// Moves a password out of the map into a wiping string and wipes the map's copy.
bool TakePassword(po::variables_map& map, const char* name, rarod::Password& out) {
  // The map hands out const references only, and wiping its copy in place needs a writable one.
  auto& value = const_cast<po::variable_value&>(map[name]);
  if (value.empty()) return false;
  auto& text = boost::any_cast<std::wstring&>(value.value());
  out.assign(text.begin(), text.end());
  Wipe(text);
  return !value.defaulted();
}

// A password option's value names the password: "-" standard input, "@FILE" a
// file only the caller may read; the password itself, which every local user
// could read in the command line, only where a test allows it.
void ResolvePassword(const char* option, rarod::Password& password) {
  std::string value, secret, message;
  platform::AppendUtf8(std::wstring_view(password.data(), password.size()), platform::LoneSurrogate::kReplace, value);
  const DWORD error = platform::ReadSecretArgument(option, value, secret, message);
  // value may hold the password itself, so it is wiped before the error branch can throw.
  Wipe(value);
  if (error != ERROR_SUCCESS) {
    std::fprintf(stderr, "KelvoForest: %s\n", message.c_str());
    ob::ThrowError(static_cast<std::int32_t>(error), message, OB_WHERE);
  }
  const std::wstring wide = ob_str::ToWide(secret.c_str(), static_cast<int>(secret.size()), CP_UTF8);
  Wipe(secret);
  password.assign(wide.begin(), wide.end());
  std::wstring& clear = const_cast<std::wstring&>(wide);
  Wipe(clear);
}

bool IsLongPrefixOf(const std::string& word, const std::string& name) {
  // "--" and at least one letter, a beginning of the name (before any "=").
  const std::string head = word.substr(0, word.find('='));
  // "--pw=abc" has the head "--pw", and "pw" begins "pwd", so it matches; "--pwdx" does not, and a
  // bare "--" fails the size test.
  return head.size() > 2 && head.compare(0, 2, "--") == 0 && name.compare(0, head.size() - 2, head, 2) == 0;
}

}  // namespace

// Gives the index of each word that holds a password and the offset where the password starts in
// it. "-psecret" gives offset 2, "--pwd=secret" offset 6, and "-p secret" the following word with
// offset 0. That following word is then skipped, so a password that looks like "-y" is not read as
// an option. A last "-p" with no word after it gives nothing.
std::vector<std::pair<std::size_t, std::size_t>> PasswordWords(const std::vector<std::string>& words) {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    const bool shortForm = w.size() >= 2 && w[0] == '-' && (w[1] == 'p' || w[1] == 'y');
    // "--proxies-user" is 14 characters long and names the user option; only a longer beginning
    // points to the password.
    const bool longForm = IsLongPrefixOf(w, "pwd") ||
                          (IsLongPrefixOf(w, "proxies-user-pwd") && w.substr(0, w.find('=')).size() > 14);
    if (shortForm && w.size() > 2) {
      found.emplace_back(i, 2);
    } else if (longForm && w.find('=') != std::string::npos) {
      found.emplace_back(i, w.find('=') + 1);
    } else if ((shortForm || longForm) && i + 1 < words.size()) {
      found.emplace_back(i + 1, 0);
      ++i;
    }
  }
  return found;
}

void WipePasswordArguments(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  for (const auto& [index, offset] : PasswordWords(words)) {
    // words leaves out the program name, so its index is one behind argv. Overwriting up to the
    // old length keeps the terminator in place and stays inside the argument's own memory.
    char* word = argv[index + 1];
    const std::size_t length = std::strlen(word);
    for (std::size_t k = offset; k < length; ++k) word[k] = 'x';
  }
}

std::string ForestUsage() {
  std::ostringstream text;
  text << "usage: KelvoForest [options]\n" << Describe();
  return text.str();
}

bool AsksSilentMode(const std::vector<std::wstring>& words) {
  try {
    // Parsing masks the password words it is given, so it works on a copy and the caller's words
    // can still be parsed afterwards.
    std::vector<std::wstring> copy = words;
    return ParseForestOptions(copy).silent;
  } catch (const std::exception&) {
    // A command line that does not parse counts as not silent.
    return false;
  }
}

CForestOptions ParseForestOptions(std::vector<std::wstring>& words) {
  const po::options_description options = Describe();
  po::variables_map map;
  // No positional words: an empty description makes the parser refuse them.
  const po::positional_options_description positional;
  po::wparsed_options parsed = po::wcommand_line_parser(words)
                                   .options(options)
                                   .positional(positional)
                                   .style(po::command_line_style::default_style)
                                   .run();
  // The parser keeps the words it read: wipe the passwords there once stored.
  struct CWipeParsed {
    po::wparsed_options& parsed;
    // Runs on leaving the function, also when store or notify throws; wiping any earlier than
    // store would lose the passwords before the map has them.
    ~CWipeParsed() {
      for (auto& option : parsed.options) {
        if (option.string_key != "pwd" && option.string_key != "proxies-user-pwd") continue;
        for (auto& v : option.value) Wipe(v);
        for (auto& t : option.original_tokens) Wipe(t);
      }
    }
  } wipeParsed{parsed};
  po::store(parsed, map);
  po::notify(map);

  CForestOptions result;
  result.passwordGiven = TakePassword(map, "pwd", result.password);
  result.proxiesPasswordGiven = TakePassword(map, "proxies-user-pwd", result.proxiesPassword);
  if (result.passwordGiven) ResolvePassword("-p", result.password);
  if (result.proxiesPasswordGiven) ResolvePassword("-y", result.proxiesPassword);
  std::vector<std::string> narrow;
  // One char for each wide character, rather than UTF-8, keeps the offsets found here valid in the
  // wide words.
  for (const auto& w : words) narrow.emplace_back(w.begin(), w.end());
  for (const auto& [index, offset] : PasswordWords(narrow)) {
    for (std::size_t k = offset; k < words[index].size(); ++k) words[index][k] = L'x';
  }
  result.instance = map["instance-id"].as<std::wstring>();
  result.user = map["user"].as<std::wstring>();
  result.userGiven = !map["user"].defaulted();
  result.overwrite = map["overwrite-conflicts"].as<bool>();
  result.silent = map["silent-mode"].as<bool>();
  result.report = map["report"].as<std::wstring>();
  result.mask = map["mask"].as<std::int32_t>();
  result.proxiesList = map["proxies-list"].as<std::wstring>();
  if (!map["proxies-user"].defaulted()) result.proxiesUser = map["proxies-user"].as<std::wstring>();
  return result;
}

// An error raised by ResolvePassword keeps its own code, while the parser's exceptions, which are
// no CObError, get kCommandLineError.
std::int32_t CommandLineErrorCode(const std::exception& e) {
  if (const CObError* error = ob::AsObError(e)) return error->Code();
  return kCommandLineError;
}

}  // namespace forest
