/*
 * Fills a remote virtual disk with one byte value, in two phases that Main runs one after the
 * other. ReadOptions turns the command line into an Options value or ends the run with status 1
 * before anything is connected. Clean then connects, opens the disk, asks for its capacity and
 * writes it in steps from one shared buffer. Scope guards undo those stages in reverse order when
 * a call fails. A failed library call after initialisation travels as an exception carrying the
 * library's value, and ExitStatus turns that value into the process status.
 */
#include "vdiskclean/vdiskclean.h"

#include <termios.h>
#include <unistd.h>

#include <boost/program_options.hpp>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <stdexcept>
#include <vector>

#include "commonlib/error.h"
#include "commonlib/scope-guard.h"
#include "commonlib/shredder.h"
#include "commonlib/sys/crash-dump.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"
#include "vixdisk-api/vix-disk-lib.h"

namespace po = boost::program_options;

namespace vdiskclean {
namespace {

// Both the length of the write buffer and the largest step of the write loop, so a step never
// reads past the buffer. With 512-byte sectors it makes 524288 bytes a write.
constexpr std::uint64_t kStepSectors = 1024;

// Lets a library error value travel in a boost error code: the text is asked of the library when
// somebody prints it.
class CVixCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "vix_error"; }
  std::string message(int code) const override {
    // The 32-bit code widened with its sign to the library's error value.
    char* text = VixDiskLib_GetErrorText(static_cast<VixError>(static_cast<std::int64_t>(code)), nullptr);
    // The library allocates the text and must free it itself. The guard runs after the returned
    // string has been built from it.
    ob::ScopeGuard release([text] { VixDiskLib_FreeErrorText(text); });
    return text ? std::string(text) : std::string();
  }
};

// The write buffer: 1024 sectors of the pattern byte, filled once.
const std::vector<std::uint8_t>& WriteBuffer(std::uint8_t pattern) {
  // The first call fixes the pattern. A later call with another one would get this same buffer
  // back, so a process can fill with one value only.
  static const std::vector<std::uint8_t> buffer(kStepSectors * VIXDISKLIB_SECTOR_SIZE, pattern);
  return buffer;
}

// Flushed at once, because a progress line ends in "\r" and a line-buffered terminal would hold it
// back until a newline came.
void Out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Raises a library failure with its value cut to 32 bits, which is the code Main later reads back
// for the exit status.
[[noreturn]] void ThrowVix(VixError error, const std::string& where) {
  ob::ThrowCode(static_cast<std::uint32_t>(error), where, VixCategory());
}

// The password given as "-": one line from standard input, without echo when
// that is a terminal.
ob_str::shredded_string ReadPassword() {
  // Input from a pipe or a file gets no prompt and no terminal changes.
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  termios saved{};
  if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    // Only the echo goes. Line editing stays on, so the user can still correct a typing error
    // before Enter.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    // The prompt goes to stderr, which keeps stdout to the program's own progress text.
    std::fputs("Password: ", stderr);
    std::fflush(stderr);
  }
  ob_str::shredded_string line;
  int c;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  // A line ended by "\r\n" would otherwise leave the "\r" as the last character of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The user's Enter was not echoed, so the cursor still stands on the prompt's line.
    std::fputs("\n", stderr);
  }
  // Empty when the input ended at once; ReadOptions then reports the password as missing.
  return line;
}

// What ReadOptions hands to Clean. The port and the pattern byte are kept as numbers, everything
// else as text.
struct Options {
  // Text options by long name, in byte order of the names.
  std::map<std::string, std::wstring> values;
  int port = 902;
  std::uint8_t pattern = 0xFF;
};

// Steps before anything is connected; returns an exit status when the run ends
// here (help, a missing option).
std::optional<int> ReadOptions(int argc, char** argv, Options& options) {
  std::map<std::string, ob_str::shredded_string> given;
  std::map<std::string, std::string> text;
  // Creates every key first. An option left out then stays in the map as an empty text and is
  // found by the check below, and the addresses given to po::value hold, since map nodes do not
  // move.
  for (const char* key : {"disk", "password", "pattern", "server", "thumbprint", "user", "vm"}) text[key];
  po::options_description desc("Allowed options");
  desc.add_options()
      ("help,?", "print this message")
      ("server,s", po::value(&text["server"]), "ESX or VirtualCenter server name")
      ("port,o", po::value(&options.port), "port (default 902)")
      ("user,u", po::value(&text["user"]), "user name")
      ("thumbprint,m", po::value(&text["thumbprint"]), "ssl thumbprint")
      ("password,p", po::value(&text["password"]), "password")
      ("vm,v", po::value(&text["vm"]), "path to virtual machine")
      ("disk,d", po::value(&text["disk"]), "path to virtual disk .vmdk file")
      ("pattern,t", po::value(&text["pattern"])->default_value("255"), "pattern to write to disk (0-255)");
  po::variables_map vm;
  // Unknown options, repeated ones and a port that is no number throw here, so they win over
  // "--help" on the same command line.
  po::store(po::parse_command_line(argc, argv, desc), vm);
  if (vm.count("help")) {
    std::cout << desc << "\n";
    std::cout.flush();
    return 1;
  }
  // Only now do the values, and the default "255" of the pattern, reach the map and options.port.
  po::notify(vm);

  // A password of "-" is read from standard input, so it need not stand on the
  // command line where every user of the machine can see it.
  if (text["password"] == "-") {
    const ob_str::shredded_string typed = ReadPassword();
    text["password"].assign(typed.begin(), typed.end());
  }
  for (auto& [key, value] : text) {
    options.values[key] = FromUtf8(value);
    std::fill(value.begin(), value.end(), '\0');
  }
  // Map order decides which missing option is named: with no options at all it is "disk". The
  // pattern has a default, so it is empty only when given as "".
  for (const auto& [key, value] : options.values) {
    if (value.empty()) {
      Out("Required option is missing: --" + key);
      return 1;
    }
  }
  const auto pattern = ParsePattern(ToUtf8(options.values["pattern"]));
  if (!pattern) throw std::invalid_argument("Invalid option value: pattern");
  options.pattern = *pattern;
  return std::nullopt;
}

// The guards are declared in the order the resources are acquired, so a failure frees the info,
// closes the disk and disconnects, in that order.
int Clean(const Options& options) {
  Out("Initializing...\n");
  VixError error = VixDiskLib_InitEx(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  // A failed start carries the library's text but E_FAIL as its code, unlike the later calls,
  // which keep the library's value.
  if (error != VIX_OK) ob::ThrowError(E_FAIL, VixCategory().message(static_cast<int>(error)), OB_WHERE);

  // These strings need names of their own: the connect parameters hold bare pointers into them,
  // which must stay valid through the connect call.
  const std::string vmPath = ob_str::Utf16To8(options.values.at("vm"));
  const std::string server = ob_str::Utf16To8(options.values.at("server"));
  const std::string user = ob_str::Utf16To8(options.values.at("user"));
  ob_str::shredded_string password;
  {
    const std::string utf8 = ob_str::Utf16To8(options.values.at("password"));
    password.assign(utf8.begin(), utf8.end());
  }
  const std::string disk = ob_str::Utf16To8(options.values.at("disk"));
  const std::string thumbprint = ob_str::Utf16To8(options.values.at("thumbprint"));

  VixDiskLibConnectParams params;
  std::memset(&params, 0, sizeof params);
  params.vmPath = vmPath.c_str();
  params.serverName = server.c_str();
  params.thumbprint = thumbprint.c_str();
  params.credentialType = VIXDISKLIB_CRED_USER_PASSWORD;
  params.userName = user.c_str();
  params.password = password.c_str();
  // The port the user gave reaches the connection (902 unless told otherwise).
  params.port = static_cast<std::uint32_t>(options.port);
  Out("Connecting...\n");
  VixDiskLibConnection connection = nullptr;
  error = VixDiskLib_Connect(&params, &connection);
  if (error != VIX_OK) ThrowVix(error, OB_WHERE);
  // The connection ends after the disk is closed, however the work ends.
  ob::ScopeGuard disconnect([&connection] { VixDiskLib_Disconnect(connection); });

  Out("Opening disk...\n");
  VixDiskLibHandle handle = nullptr;
  error = VixDiskLib_Open(connection, disk.c_str(), 0, &handle);
  if (error != VIX_OK) ThrowVix(error, OB_WHERE);
  // Closes only while an exception leaves the function. On the good path the disk is closed by
  // hand below, where the result can be checked.
  ob::ScopeGuard closeOnFailure([&handle] { VixDiskLib_Close(handle); }, ob::GuardMode::kOnException);

  Out("Getting disk info...\n");
  VixDiskLibInfo* info = nullptr;
  error = VixDiskLib_GetInfo(handle, &info);
  if (error != VIX_OK) ThrowVix(error, OB_WHERE);
  ob::ScopeGuard freeInfo([&info] { VixDiskLib_FreeInfo(info); });

  const std::uint64_t capacity = info->capacity;
  Out("Total sectors: " + std::to_string(capacity) + "\n");
  // The longest text, " (byte 0xFF)", takes 12 characters and the terminating zero.
  char byte[16];
  std::snprintf(byte, sizeof byte, " (byte 0x%02X)", options.pattern);
  Out("Filling with pattern: " + ToUtf8(options.values.at("pattern")) + byte + "\n");
  const std::vector<std::uint8_t>& buffer = WriteBuffer(options.pattern);

  // With 1500 sectors the steps are 0 to 1024 and then the remaining 476. With capacity 0 the body
  // never runs, so the division for the percentage never meets a zero.
  for (std::uint64_t start = 0; start < capacity;) {
    const std::uint64_t count = std::min(kStepSectors, capacity - start);
    error = VixDiskLib_Write(handle, start, count, buffer.data());
    if (error != VIX_OK) ThrowVix(error, OB_WHERE);
    // Counts what was done before this step: the second step of 1500 sectors shows 1024 * 100 /
    // 1500 = 68%. The line therefore never reaches 100, and the closing text says it.
    const std::uint64_t percent = start * 100 / capacity;
    Out("Sectors from " + std::to_string(start) + " to " + std::to_string(start + count) +
        " have been written (" + std::to_string(percent) + "% from total)\r");
    start += count;
  }
  Out("\n100%\nDone.\n");

  // Closing makes the written sectors durable; a failure there is a failed run,
  // not a success with data possibly lost.
  VixDiskLib_FreeInfo(info);
  // The info is already freed, and the guard would free it a second time.
  freeInfo.Dismiss();
  // Dismissed before the close, because a failed close throws below and the guard would then close
  // the same handle again.
  closeOnFailure.Dismiss();
  error = VixDiskLib_Close(handle);
  if (error != VIX_OK) ThrowVix(error, OB_WHERE);
  return 0;
}

}  // namespace

// Goes digit by digit, so one wrong character anywhere refuses the whole text: "0x5a" gives 5 * 16
// + 10 = 90, while "12abc" stops at the "a".
std::optional<std::uint8_t> ParsePattern(const std::string& text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '+') ++i;
  int base = 10;
  // More than two characters must remain, so a bare "0x" stays decimal and is refused at its "x".
  if (text.size() - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Reached by an empty text and by a lone "+".
  if (i == text.size()) return std::nullopt;
  unsigned value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    // Checked after each digit, so value never grows beyond 255 * 16 + 15 and a text of any length
    // cannot overflow it.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

// Error codes keep a pointer to their category, so there is one static instance rather than a new
// object for each call.
const boost::system::error_category& VixCategory() {
  static const CVixCategory category;
  return category;
}

// 0x80004005 gives 5. 0x2000 has the low byte 0 and gives 255.
int ExitStatus(std::int32_t code) {
  if (code == 0) return 0;
  const int low = static_cast<int>(static_cast<std::uint32_t>(code) & 0xFF);
  return low == 0 ? 255 : low;
}

// The two try blocks differ in their status: a bad option always ends with 1, a failure in Clean
// with a status made from its code.
int Main(int argc, char** argv) {
  ob::InstallSeTranslator();
  Options options;
  try {
    if (auto status = ReadOptions(argc, argv, options)) return *status;
  } catch (const std::exception& e) {
    ob::PrintException(e);
    return 1;
  }
  try {
    return Clean(options);
  } catch (const std::exception& e) {
    ob::PrintException(e);
    return ExitStatus(ob::GetExceptionCode(e));
  }
}

}  // namespace vdiskclean
