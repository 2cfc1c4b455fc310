// The flat switch --import-servers: a server list and an optional rule list, both
// UTF-16LE text files, added to the daemon server by server with every rule.
#include <fstream>
#include <iterator>
#include <optional>

#include "admcli/admcli.h"
#include "admcli/common-admcli.h"
#include "admcli/connect.h"
#include "admcli/console.h"
#include "admcli/util.h"
#include "cmid/cmid.h"
#include "commonlib/str.h"
#include "platform/base/utf16.h"

namespace admcli {

namespace {

// The file's lines as the list reader takes them: pieces of at most `limit`
// characters up to and including a line feed, with line ends and byte-order marks
// removed; pieces of blanks only are dropped. Nullopt when the file cannot be read.
std::optional<std::vector<std::wstring>> ReadPieces(const std::wstring& path, std::size_t limit) {
  // Binary mode keeps the UTF-16 bytes unchanged for the decoder.
  std::ifstream file(Utf8(path), std::ios::binary);
  if (!file) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::wstring text =
      platform::utf16::FromBytesLE(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  std::vector<std::wstring> pieces;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = pos;
    while (end < text.size() && end - pos < limit && text[end] != L'\n') ++end;
    // The line feed joins the piece only if it fits the limit. With limit 255, a line of 300
    // characters gives pieces of 255 and 45; after a line of exactly 255, the line feed forms a
    // piece of its own, which is empty once stripped and is dropped.
    if (end < text.size() && text[end] == L'\n' && end - pos < limit) ++end;
    std::wstring piece;
    for (std::size_t i = pos; i < end; ++i) {
      if (text[i] != L'\n' && text[i] != L'\r' && text[i] != 0xFEFF) piece += text[i];
    }
    // Must come before the `continue` below, or a blank piece would be read again forever.
    pos = end;
    if (piece.find_first_not_of(L" \t\v\f") == std::wstring::npos) continue;
    pieces.push_back(piece);
  }
  return pieces;
}

// Columns at any of the separators; runs of separators count as one.
std::vector<std::wstring> Columns(const std::wstring& line, const wchar_t* separators) {
  std::vector<std::wstring> columns;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t end = line.find_first_of(separators, pos);
    // A separator at the start yields an empty first column: ",4" gives "" and "4". Even an empty
    // line yields one column, so callers may read columns[0] unchecked.
    columns.push_back(line.substr(pos, end == std::wstring::npos ? std::wstring::npos : end - pos));
    if (end == std::wstring::npos) break;
    pos = line.find_first_not_of(separators, end);
    // Separators at the end of the line add no column.
    if (pos == std::wstring::npos) break;
  }
  return columns;
}

std::wstring Trim(const std::wstring& text) {
  const auto first = text.find_first_not_of(L" \t");
  // Without this return, substr would get npos as its start and throw for a text of blanks.
  if (first == std::wstring::npos) return std::wstring();
  return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

std::uint32_t Mask(const std::wstring& text) { return ParseIp(ob_str::ToNarrow(text, CP_ACP), false); }

}  // namespace

int ImportServers(int argc, wchar_t** argv) {
  po::options_description options = Options("import server list arguments");
  options.add_options()("import-servers", "imports server list (from file) with rule list (from file, optional)")(
      "tfile,t", po::wvalue<std::wstring>(), "servers list file path")(
      "rfile,r", po::wvalue<std::wstring>()->default_value(L"", ""), "rules list file path")(
      "vc,v", po::wvalue<std::wstring>(), "vCenter host as <name|ip>[:port]")("user,u", po::wvalue<std::wstring>(),
                                                                              "vCenter user")(
      "pwd,w", po::wvalue<Password>(), "vCenter user password");
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return 0;
  std::wstring serverPath, rulePath;
  ExtractArg(map, "tfile", serverPath);
  ExtractArg(map, "rfile", rulePath);
  if (serverPath.empty()) {
    Out() << L"Server list was not set." << Endl;
    return -1;
  }

  // Both lists are parsed completely before the daemon is contacted, so an unreadable file or a
  // malformed rule ends the import with nothing added.
  std::vector<rarod::rule_t> rules;
  if (!rulePath.empty()) {
    Out() << L"Parsing rules list." << Endl;
    const auto lines = ReadPieces(rulePath, 511);
    if (!lines) {
      Out() << L"Cannot open \"" << rulePath << L"\"" << Endl;
      return -1;
    }
    // Index 0 is the header, skipped unread. Blank pieces are already gone, so it is the first
    // line with content.
    for (std::size_t i = 1; i < lines->size(); ++i) {
      const auto columns = Columns((*lines)[i], L"\t");
      // Since runs of tabs count as one, an empty cell vanishes and lowers the count; every cell
      // of a rule needs some text.
      if (columns.size() != 13) {
        Out() << L"Invalid rules list format - 13 columns expected. Found " << columns.size() << L" columns in line: "
              << Endl << (*lines)[i] << Endl;
        return -1;
      }
      rarod::rule_t rule;
      // Columns 0 and 6 count towards the 13 but are not used. The rule's target is set later, for
      // each server.
      rule.name = columns[1];
      rule.description = columns[2];
      rule.user = columns[3];
      rule.source = columns[4];
      rule.source_mask = Mask(columns[5]);
      rule.target_mask = Mask(columns[7]);
      rule.protocol = ParseInt(columns[8]);
      rule.source_port = ParseInt(columns[9]);
      rule.target_port = ParseInt(columns[10]);
      // Any text other than exactly "0" enables the rule.
      rule.enabled = columns[11] != L"0";
      rule.flags = ParseInt(columns[12]);
      rules.push_back(rule);
    }
  }

  Out() << L"Parsing servers list." << Endl;
  const auto lines = ReadPieces(serverPath, 255);
  if (!lines) {
    Out() << L"Cannot open \"" << serverPath << L"\"" << Endl;
    return -1;
  }
  std::vector<rarod::target_t> servers;
  for (std::size_t i = 1; i < lines->size(); ++i) {
    auto columns = Columns((*lines)[i], L"\t,");
    // Trimming comes before the number is parsed and the name tested, so "srv1, 7 ,2" gives the
    // type column "7", and a name of blanks only is skipped below.
    for (auto& column : columns) column = Trim(column);
    if (columns[0].empty()) continue;
    rarod::target_t server;
    server.name = columns[0];
    if (columns.size() > 1) {
      // The known kinds (custom, vCenter, ESXi, Web Client, Hyper-V) stay; others are custom.
      const std::uint32_t type = ParseInt(columns[1]);
      server.type = (type == 1 || type == 2 || type == 4 || type == 8 || type == 128)
                        ? static_cast<rarod::target_type_t>(type)
                        : rarod::TARGET_CUSTOM;
    }
    // Columns after the name are optional; a short line leaves the remaining fields as target_t
    // sets them up.
    if (columns.size() > 2) server.sockets = ParseInt(columns[2]);
    if (columns.size() > 3) server.description = columns[3];
    if (columns.size() > 4) server.ssl_port = ParseInt(columns[4]);
    servers.push_back(server);
  }

  ConnectToRarod(map);
  const rarod::creds_t creds = ReadCredsArgs(map, "vc", "user", "pwd");
  for (const auto& server : servers) {
    Out() << L"Adding server \"" << server.name << L"\"." << Endl;
    // Each server has its own try block, so a refusal moves on to the next server instead of
    // ending the import.
    try {
      cmidAddTargetEx(creds, server);
    } catch (const std::exception& e) {
      Out() << L"Cannot add server \"" << server.name << L"\"." << Endl;
      PrintError(L"ERROR", e);
      // No rules for a server the daemon did not take.
      continue;
    }
    if (!rules.empty()) Out() << L"Applaing rules list for \"" << server.name << L"\"." << Endl;
    for (const auto& rule : rules) {
      // The parsed rules are shared by all servers, so the target is written into a copy.
      rarod::rule_t copy = rule;
      copy.target = server.name;
      try {
        const unsigned int id = cmidAddRule(copy);
        Out() << L"new rule id: " << id << Endl;
      } catch (const std::exception& e) {
        Out() << L"Cannot create rule for \"" << rule.user << L"\"." << Endl;
        PrintError(L"ERROR", e);
      }
    }
  }
  // Refused servers and rules show only in the output; a run that gets this far returns 0.
  return 0;
}

}  // namespace admcli
