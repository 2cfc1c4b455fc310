/*
 * Turns the command line into the settings of a run, and settles where its output goes and which
 * collectors run in what order. `Parse` comes first and writes its warnings straight to standard
 * output; on a syntax error it leaves the other settings at their defaults and asks for help.
 * `GetOutputFolder` and `GetOutputFile` then complete their paths on first use and store them
 * back, so that later callers get the same answer. The free functions create folders for their
 * owner alone and report filesystem errors as debug messages.
 */
#include "logsnap/configuration.h"

#include <boost/algorithm/hex.hpp>
#include <iterator>
#include <sys/stat.h>

#include <algorithm>
#include <boost/format.hpp>
#include <boost/program_options.hpp>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "platform/base/random.h"
#include "logsnap/factory.h"
#include "logsnap/messages.h"
#include "logsnap/output-files.h"
#include "logsnap/paths.h"
#include "platform/base/temp-path.h"

namespace po = boost::program_options;
namespace fs = std::filesystem;

namespace logsnap {

// Throws a `filesystem_error` with "permission denied" when the folder is judged unsafe, with the
// reason as its message. The first pass checks and creates, the second only checks again.
void CreateFolders(const fs::path& folder) {
  // Judged before and after: a folder another user made or swapped in meanwhile
  // is not written to.
  for (int pass = 0; pass < 2; ++pass) {
    if (const std::string reason = UnsafeFolderReason(folder); !reason.empty())
      throw fs::filesystem_error(reason, folder, std::make_error_code(std::errc::permission_denied));
    if (pass == 1) break;
    MakeFolders(folder);
  }
}

// Gives owner-only access to the folders it creates and leaves those that existed as they were.
// With `/a` present and `/a/b/c` asked for, `missing` ends as `/a/b`, and `c` and then `b` get the
// new permissions, but not `/a`.
void MakeFolders(const fs::path& folder) {
  fs::path missing;
  for (fs::path p = folder; !p.empty() && !fs::exists(p); p = p.parent_path()) {
    missing = p;
    // The parent of the root is the root itself, so without this the walk would not end.
    if (p == p.parent_path()) break;
  }
  fs::create_directories(folder);
  if (!missing.empty()) {
    for (fs::path p = folder;; p = p.parent_path()) {
      fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
      if (p == missing || p == p.parent_path()) break;
    }
  }
}

// An error that carries one path or none prints the others as empty text.
void ReportFilesystemError(const fs::filesystem_error& error) {
  CLogMessage(CLogMessage::Debug, boost::format("Filesystem error.\nReason: %s.\nPath1: %s\nPath2: %s") %
                                      error.code().message() % error.path1().string() % error.path2().string());
}

namespace {

// Two digits come from each byte, so the byte count is rounded up and the surplus digit cut off: 3
// digits take 2 bytes, which give 4. Throws when the system has no random data to give, rather
// than return a predictable name.
std::string RandomHex(std::size_t n) {
  std::vector<unsigned char> bytes((n + 1) / 2);
  if (!bytes.empty() && !platform::SystemRandom(bytes.data(), bytes.size())) throw std::runtime_error("No random source");
  std::string out;
  boost::algorithm::hex_lower(bytes.begin(), bytes.end(), std::back_inserter(out));
  out.resize(n);
  return out;
}

}  // namespace

CConfiguration::CConfiguration() : m_visible("Configuration options", 80, 40) {
  for (std::int32_t id = 1; id <= 12; ++id) m_requested[id] = false;
}

// Meant to be called once per object: each call adds the options to `m_visible` again, and
// `PrintUsage` prints that member.
void CConfiguration::Parse(int argc, const wchar_t* const* argv) {
  std::string folder, file, amount;
  bool all = false;
  bool help = false, verbose = false, silent = false, debug = false, trace = false, skipClean = false,
       skipPacking = false;
  // The options write into locals and this copy, and the members are set only after the whole line
  // has parsed, so a wrong line changes nothing but the help and error flags. The switches keep
  // pointers to the map's entries, which a `std::map` does not move.
  std::map<std::int32_t, bool> requested = m_requested;

  m_visible.add_options()
      ("help,h", po::bool_switch(&help), "prints this help message")
      ("verbose,v", po::bool_switch(&verbose), "verbose output")
      ("silent,S", po::bool_switch(&silent), "no output")
      ("all,a", po::bool_switch(&all), "get all environment settings (default)")
      ("logs,l", po::bool_switch(&requested[1]), "get program logs")
      ("ndis-drv-rules,N", po::bool_switch(&requested[2]), "get Kelvo NDIS network filter driver rules")
      ("registry,r", po::bool_switch(&requested[3]), "get registry keys")
      ("network,n", po::bool_switch(&requested[4]), "get network settings")
      ("routing,R", po::bool_switch(&requested[5]), "get network routing tables")
      ("dumps,d", po::bool_switch(&requested[6]), "get program error dumps")
      ("drivers,D", po::bool_switch(&requested[7]), "get installed drivers list")
      ("software,s", po::bool_switch(&requested[8]), "get installed software list")
      ("os-version,o", po::bool_switch(&requested[9]), "get Operation System version information")
      ("event-log,e", po::bool_switch(&requested[10]), "get application event logs")
      ("postgresql-log,p", po::bool_switch(&requested[11]), "get PostgreSQL logs")
      ("audit-log,A", po::bool_switch(&requested[12]), "get Kelvo audit logs")
      ("output-folder,f", po::value<std::string>(&folder)->default_value(""), "sets the output folder for the program")
      ("skip-clean,C", po::bool_switch(&skipClean), "program should not remove the output folder")
      ("skip-packing,P", po::bool_switch(&skipPacking), "program should not create the packed file")
      ("audit-amount,c", po::value<std::string>(&amount)->default_value(""),
       "sets the maximum amount of Kelvo audit log entries (default - 2000). ");
  // The options added here are accepted but stay out of the usage text, which prints `m_visible`
  // alone.
  po::options_description all_options("", 80, 40);
  all_options.add(m_visible);
  all_options.add_options()
      ("trace-calls", po::bool_switch(&trace))
      ("debug-output", po::bool_switch(&debug))
      ("output-file", po::value<std::string>(&file)->default_value(""));
  po::positional_options_description positional;
  // One positional argument at most; a second one is a syntax error.
  positional.add("output-file", 1);

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(ToUtf8(argv[i]));
  try {
    po::variables_map vm;
    po::store(po::command_line_parser(args).options(all_options).positional(positional).run(), vm);
    po::notify(vm);
  } catch (const std::exception&) {
    std::cout << "Error:   Wrong command line syntax." << std::endl;
    m_help = true;
    m_syntaxError = true;
    return;
  }
  m_help = help;
  m_verbose = verbose;
  m_silent = silent;
  m_debugOutput = debug;
  m_traceCalls = trace;
  m_skipClean = skipClean;
  m_skipPacking = skipPacking;
  m_requested = requested;

  // The flags that conflict are not cleared, only reported, in the order of this array. Help is
  // the exception: it switches silent mode off, since the usage text has to be seen.
  if (m_silent) {
    const std::pair<bool, const char*> conflicts[] = {
        {m_verbose, "verbose"}, {m_debugOutput, "debug-output"}, {m_traceCalls, "trace-calls"}};
    for (const auto& [set, name] : conflicts)
      if (set)
        std::cout << boost::format("Warning: Silent and %s options conflict.\n         Proceeding in silent mode.") %
                         name
                  << std::endl;
    if (m_help) {
      std::cout << "Warning: Help and silent options conflict.\n         Proceeding in nonsilent mode." << std::endl;
      m_silent = false;
    }
  }
  if (!folder.empty()) {
    if (IsAcceptablePath(folder)) {
      m_outputFolder = FromUtf8(folder);
    } else {
      std::cout << "Warning: Wrong output folder name or path.\n         Proceeding with default temporary "
                   "folder.\n         Defaulting skip-clean option to false."
                << std::endl;
      // The run now works in a temporary folder the user did not choose, so it is cleaned up even
      // if `-C` was given.
      m_skipClean = false;
    }
  }
  if (!file.empty()) {
    if (IsAcceptablePath(file)) {
      // A usable file name overrides `-P`. A refused one does not, so packing then stays switched
      // off.
      if (m_skipPacking) {
        std::cout << "Warning: Output file name or path is set explicitly.\n         This conflicts with skip-pack "
                     "option.\n         Proceeding in no-skip-pack mode."
                  << std::endl;
        m_skipPacking = false;
      }
      m_outputFile = FromUtf8(file);
    } else {
      std::cout << "Warning: Wrong output zip filename or path.\n         Proceeding with default zip filename and "
                   "location."
                << std::endl;
    }
  }
  // Judged before the map is changed: `-a`, or no collector named at all, selects all of them.
  const bool any = std::any_of(m_requested.begin(), m_requested.end(), [](const auto& e) { return e.second; });
  if (all || !any)
    for (auto& e : m_requested) e.second = true;
  if (!amount.empty()) {
    std::string lower = amount;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "all") {
      // 0 stands for the full log, so `-c 0` and `-c all` have the same effect.
      m_auditAmount = 0;
    } else {
      // `strtoull` sets `errno` on overflow but does not clear it on success, so an old value
      // would be taken for an overflow.
      errno = 0;
      char* end = nullptr;
      const char* text = lower.c_str();
      while (std::isspace(static_cast<unsigned char>(*text))) ++text;
      // `strtoull` would accept "-5" and wrap it to a huge number, and would turn "abc" into 0,
      // which means everything. Asking for a digit first refuses both. Text after the digits is
      // ignored: "42abc" gives 42.
      const bool digit = std::isdigit(static_cast<unsigned char>(*text)) ||
                         (*text == '+' && std::isdigit(static_cast<unsigned char>(text[1])));
      const unsigned long long value = std::strtoull(text, &end, 10);
      if (!digit || errno == ERANGE)
        std::cout << "Warning: Invalid maximum amount of log entries. Proceeding with default value." << std::endl;
      else
        m_auditAmount = value;
    }
  }
}

// Refuses wildcard and redirection characters, and the current and temporary folders themselves.
// The folders are compared as text, without normalising: "." becomes the current folder plus "/.",
// which differs, and is accepted.
bool CConfiguration::IsAcceptablePath(const std::string& text) {
  if (text.find_first_of("*?<>|") != std::string::npos) return false;
  const fs::path path(text);
  const fs::path cwd = fs::current_path();
  const fs::path temp = platform::TempFolder();
  if ((path.is_absolute() ? path : cwd / path).native() == cwd.native()) return false;
  if ((path.is_absolute() ? path : temp / path).native() == temp.native()) return false;
  return true;
}

// Uses local time to the second, so two names made within one second are equal. `tm_year` counts
// from 1900 and `tm_mon` from 0, hence the additions.
std::wstring CConfiguration::MakeReportArchiveName() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return FromUtf8((boost::format("Kelvo_report_%04d_%02d_%02d_%02d_%02d_%02d.zip") % (tm.tm_year + 1900) %
                   (tm.tm_mon + 1) % tm.tm_mday % tm.tm_hour % tm.tm_min % tm.tm_sec)
                      .str());
}

// The first call fixes the folder: a random name if none was given, made absolute and stored, so a
// later change of the current folder has no effect.
std::wstring CConfiguration::GetOutputFolder() {
  if (m_outputFolder.empty())
    m_outputFolder = ToWide(platform::TempFolder() / ("Kelvo" + RandomHex(4) + "-" + RandomHex(4) + "-" +
                                                         RandomHex(4) + "-" + RandomHex(4)));
  fs::path folder = ToPath(m_outputFolder);
  if (!folder.is_absolute()) folder = fs::current_path() / folder;
  m_outputFolder = ToWide(folder);
  // Has to happen before the run creates anything in the folder, or its own files would count as
  // having been there. The flag keeps later calls from taking the picture again.
  if (!m_folderSettled) {
    m_folderSettled = true;
    // Remember what stands there now: the cleaner removes only what the run adds.
    fs::path missing;
    // `symlink_status` does not follow links, so a link with a missing target counts as present
    // and not as something the run created.
    for (fs::path p = folder; !p.empty() && !fs::exists(fs::symlink_status(p)); p = p.parent_path()) {
      missing = p;
      if (p == p.parent_path()) break;
    }
    m_createdFolder = missing.empty() ? std::wstring() : ToWide(missing);
    std::error_code ec;
    // Names are recorded only for a folder that was there already; one the run creates is covered
    // by `m_createdFolder`.
    if (missing.empty() && fs::is_directory(folder, ec))
      for (const auto& entry : fs::directory_iterator(folder, ec))
        m_preexisting.insert(ToWide(entry.path().filename()));
  }
  return m_outputFolder;
}

std::wstring CConfiguration::GetOutputFile() {
  fs::path file;
  if (m_outputFile.empty()) {
    file = fs::current_path() / ToPath(MakeReportArchiveName());
  } else {
    file = ToPath(m_outputFile);
    std::error_code ec;
    // A name without an extension is taken for a folder: `sub/noext` gives
    // `sub/noext/Kelvo_report_....zip`, while `r.zip` is used as it is. The stored result ends in
    // a file name with an extension, so a second call does not append another name.
    if (fs::is_directory(file, ec) || !file.has_extension()) file /= ToPath(MakeReportArchiveName());
  }
  if (!file.is_absolute()) file = fs::current_path() / file;
  m_outputFile = ToWide(file);
  return m_outputFile;
}

std::vector<std::int32_t> CConfiguration::GetRequestedCollectors() const {
  std::vector<std::int32_t> ids;
  if (m_help) return ids;
  // The map gives the ids in ascending order. The packer follows the collectors because it needs
  // their results, and the cleaner comes last because it removes what the packer reads.
  for (const auto& [id, on] : m_requested)
    if (on) ids.push_back(id);
  if (!m_skipPacking) ids.push_back(CollectorType::ResultPacker);
  if (!m_skipClean) ids.push_back(CollectorType::ResultCleaner);
  return ids;
}

// The option list is filled by `Parse`, so that has to run first.
void CConfiguration::PrintUsage() const {
  std::cout << m_visible;
  std::cout << "  [output path]\t\t\tsets the resulting file name or path" << std::endl;
  std::cout << "  [Kelvo audit amount]\t\tuse value 'all' to dump full audit log.";
  std::cout.flush();
}

bool CConfiguration::IsServerInstalled() const {
  try {
    // Opening the key is the whole test. Whatever makes the constructor throw is read as "not
    // installed".
    CRegistryKey key("SYSTEM\\CurrentControlSet\\services\\rarod", HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE, false);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace logsnap
