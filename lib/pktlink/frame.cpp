/*
 * Writes the library's log lines and wraps the calls to its control device. Settings() holds the
 * log file name and the level mask, which LoadSettings reads from the registry on first use; a
 * CLogLine checks them under the lock when it starts and appends its text to the file when it is
 * destroyed. CallDriver and ReadTable open the device, send their requests through Control and
 * close the handle on every way out. A failed open returns the plain Windows code, a failed
 * control call the same kind of code with kMark added.
 */
#include "pktlink/frame.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <vector>
#include <memory>
#include <mutex>

#include <zlib.h>

#include "pktlink/pktlink.h"
#include "platform/base/append-whole.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/never-destroyed.h"
#include "platform/base/system.h"
#include "platform/base/utf16.h"
#include "platform/device/device.h"
#include "platform/kernel/kernel.h"
#include "platform/memory/heap.h"
#include "platform/registry/registry.h"

namespace pktlink {
namespace {

// The header fills exactly these 64 characters: 17 for sequence and level, 10 for the date, 12 for
// the time, 17 for process and thread, 4 for "|dll" and 4 spaces between them.
constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kLineSize = 512;
constexpr wchar_t kDriverKey[] = L"SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver";
constexpr wchar_t kDefaultLogFile[] = L"C:\\KelvoNdisDriver.log";

struct SSettings {
  std::mutex lock;
  std::unique_ptr<std::string> logFile;  // none: no logging
  // Lets levels 1, 2 and 8 through, but not kLogRealData or kLogVerbose, whose bits are clear in
  // 0x27FF.
  DWORD mask = 0x27FF;
};

void LoadOnce();

// The settings, read from the driver's key once, on first use: after the
// process has chosen its machine (a test sets its own root before any call).
SSettings& Settings() {
  static platform::TNeverDestroyed<SSettings> settings;  // lives as long as the process
  LoadOnce();
  return *settings;
}

std::atomic<std::uint32_t> g_sequence{0};
// A line was cut short and stayed in the log file.
std::atomic<bool> g_newLineOwed{false};


std::string Utf8(std::wstring_view text) { return platform::Utf8FromWide(text, platform::LoneSurrogate::kReplace); }

// A null path, or one that LogFilePath turns into an empty string, switches logging off.
void SetLogFile(const WCHAR* path) {
  std::unique_ptr<std::string> file;
  if (path != nullptr) {
    const std::string mapped = LogFilePath(path);
    if (!mapped.empty()) file = std::make_unique<std::string>(mapped);
  }
  // The first use of Settings() runs the load, which takes this same lock, so the load has to end
  // before the guard locks it.
  std::lock_guard guard(Settings().lock);
  Settings().logFile = std::move(file);
}

std::once_flag g_loaded;
// LoadSettings itself calls Settings() and so comes back into LoadOnce. Without this flag the
// loading thread would enter call_once from inside its own call and hang; other threads still wait
// there until the load is done.
thread_local bool g_loading = false;

void LoadOnce() {
  if (g_loading) return;
  std::call_once(g_loaded, [] {
    g_loading = true;
    LoadSettings();
    g_loading = false;
  });
}

}  // namespace

// Returns an empty string for a name without a drive and for a drive path with a ".." part, which
// is refused and not resolved. Empty and "." parts are skipped: c:\logs\\.\a.log ends in
// drive/C/logs/a.log.
std::string LogFilePath(const std::wstring& name) {
  if (!name.empty() && name[0] == L'/') return Utf8(name);
  if (name.size() < 3 || name[1] != L':' || name[2] != L'\\' || !std::iswalpha(name[0])) return {};
  // The drive's folder exists as the drive does.
  std::filesystem::path path =
      platform::MachineFolder(std::filesystem::path("drive") / std::string(1, static_cast<char>(std::towupper(name[0]))));
  std::wstring rest = name.substr(3);
  std::size_t start = 0;
  while (start <= rest.size()) {
    // After the last backslash find gives npos, which min turns into the end of the text; start
    // then becomes size + 1 and ends the loop.
    const std::size_t end = std::min(rest.find(L'\\', start), rest.size());
    const std::wstring part = rest.substr(start, end - start);
    if (part == L"..") return {};
    if (!part.empty() && part != L".") path /= Utf8(part);
    start = end + 1;
  }
  return path.string();
}

CLogLine::CLogLine(DWORD level) : m_level(level) {
  {
    std::lock_guard guard(Settings().lock);
    m_active = Settings().logFile != nullptr && (Settings().mask & level) != 0;
  }
  if (!m_active) return;
  GetLocalTime(&m_time);
  // Taken when the line starts, while the write comes at its end, so lines of several threads can
  // stand in the file out of number order.
  m_sequence = g_sequence.fetch_add(1);
}

CLogLine& CLogLine::Add(const char* format, ...) {
  if (!m_active) return *this;
  // Leaves 447 characters of text: with the 64 of the header and one space the line comes to 512,
  // its CR LF not counted.
  const std::size_t room = kLineSize - kHeaderSize - 1;
  if (m_text.size() >= room) return *this;
  char buffer[kLineSize + 1];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text would have had, so n can exceed the buffer. With
  // 440 characters already held and n at 20, only the 7 that still fit are added.
  if (n > 0) m_text.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), std::min(sizeof buffer - 1, room - m_text.size())));
  return *this;
}

CLogLine::~CLogLine() {
  if (!m_active) return;
  char header[128];
  std::snprintf(header, sizeof header, "%08x/%08x %02u-%02u-%04u %02u:%02u:%02u:%03u %08x:%08x |dll", m_sequence,
                m_level, m_time.wDay, m_time.wMonth, m_time.wYear, m_time.wHour, m_time.wMinute, m_time.wSecond,
                m_time.wMilliseconds, GetCurrentProcessId(), GetCurrentThreadId());
  std::string line = std::string(header).substr(0, kHeaderSize) + " " + m_text + "\r\n";
  std::string path;
  {
    std::lock_guard guard(Settings().lock);
    if (Settings().logFile == nullptr) return;
    path = *Settings().logFile;
  }
  // One appending write per line: lines of several writers never mix.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) {
    // The line is dropped and the caller held up for 100 ms. A line break still owed stays owed,
    // as the flag is taken only after a successful open.
    Sleep(100);
    return;
  }
  // After a line of this process that was cut short and stayed, this one
  // starts on a line of its own.
  const bool owed = g_newLineOwed.exchange(false);
  if (owed) line.insert(0, "\r\n");
  // A line cut short (a full disk) is cut back; one that stayed (another
  // writer appended after it) is followed by a line break first.
  const platform::AppendOutcome outcome = platform::AppendWhole(fd, line);
  // When nothing of this line got in, neither did the break it carried, so the debt passes to the
  // next line.
  if (outcome == platform::AppendOutcome::kPartStayed || (outcome == platform::AppendOutcome::kNone && owed)) {
    g_newLineOwed = true;
  }
  ::close(fd);
}

void Log(DWORD level, const char* format, ...) {
  CLogLine line(level);
  if (!line.Active()) return;
  char buffer[kLineSize + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // Passed as an argument of %s, since a percent sign in the finished text would otherwise be read
  // as a format.
  line.Add("%s", buffer);
}

void* Allocate(std::size_t bytes, const char* nameToLog) {
  void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
  if (block == nullptr && nameToLog != nullptr) {
    Log(kLogSystemError, "%s:Memory allocation error %u bytes", nameToLog, static_cast<unsigned>(bytes));
  }
  return block;
}

void Free(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

HANDLE OpenDevice(const char* name, DWORD& error) {
  HANDLE device = CreateFileW(L"\\\\.\\KelvoNdisDriver", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    // Fetched before Log, whose own system calls can replace the last error.
    error = GetLastError();
    Log(kLogSystemError, "%s:CreateFile error: %u", name, error);
    return nullptr;
  }
  error = 0;
  return device;
}

void CloseDevice(HANDLE device) {
  if (device != nullptr) CloseHandle(device);
}

DWORD Control(HANDLE device, const char* name, DWORD code, void* block, DWORD size, bool quiet) {
  DWORD bytes = 0;
  if (DeviceIoControl(device, code, block, size, block, size, &bytes, nullptr)) return 0;
  const DWORD error = GetLastError();
  if (!quiet) Log(kLogError, "%s:DeviceIoControl error: %u", name, error);
  // Sets the top three bits: code 5 comes back as 0xE0000005, which Isz0Error recognises and
  // z0ErrorToWin32Error turns back into 5.
  return error | kMark;
}

DWORD CallDriver(const char* name, DWORD code, void* block, DWORD size, bool quiet) {
  DWORD error = 0;
  HANDLE device = OpenDevice(name, error);
  if (device == nullptr) return error;
  const DWORD result = Control(device, name, code, block, size, quiet);
  CloseDevice(device);
  return result;
}

// Asks with a bare head to learn the full size, then reads the whole answer and copies its
// entries, without the head, into a new block that the caller owns and releases with Free. An
// empty table is a success with null and 0.
DWORD ReadTable(const char* name, DWORD code, DWORD entrySize, DWORD spare, void** result, DWORD* count) {
  *result = nullptr;
  *count = 0;
  DWORD error = 0;
  HANDLE device = OpenDevice(name, error);
  if (device == nullptr) return error;
  struct SClose {
    HANDLE h;
    ~SClose() { CloseDevice(h); }
  } closer{device};
  DrvQueryAnswer probe{};
  if (const DWORD r = Control(device, name, code, &probe, sizeof probe); r != 0) return r;
  // A reported size smaller than the head would make the subtraction for room below wrap around.
  const DWORD total = std::max<DWORD>(probe.totalSize, sizeof probe);
  auto* answer = static_cast<std::uint8_t*>(Allocate(static_cast<std::size_t>(total) + spare, name));
  if (answer == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  struct SFree {
    void* p;
    ~SFree() { Free(p); }
  } freer{answer};
  if (const DWORD r = Control(device, name, code, answer, total); r != 0) return r;
  DrvQueryAnswer head;
  std::memcpy(&head, answer, sizeof head);
  if (head.count == 0) return 0;
  // Never more entries than the answer holds, whatever its count says.
  const DWORD room = total - sizeof head;
  DWORD delivered = head.count;
  std::size_t bytes = room;
  if (entrySize != 0) {
    // With a total of 100 and a head of 8 bytes, 92 remain: two entries of 45 fit, so a count of 5
    // is cut to 2 and 90 bytes are copied.
    delivered = std::min(delivered, room / entrySize);
    bytes = static_cast<std::size_t>(delivered) * entrySize;
    if (delivered == 0) return 0;
  }
  void* array = Allocate(bytes, name);
  if (array == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(array, answer + sizeof head, bytes);
  *result = array;
  *count = delivered;
  return 0;
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  return static_cast<std::uint32_t>(::crc32_z(0, data, size));
}

// Sets the defaults first, so a missing key or an unusable value leaves them in force. The lock is
// held only around the mask, because SetLogFile takes it too and the mutex is not recursive.
void LoadSettings() {
  SetLogFile(kDefaultLogFile);
  {
    std::lock_guard guard(Settings().lock);
    Settings().mask = 0x27FF;
  }
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != 0) return;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, L"LogFileName", nullptr, &type, nullptr, &size) == 0 && type == REG_SZ && size > 0) {
    std::vector<std::uint8_t> data(size);
    if (RegQueryValueExW(key, L"LogFileName", nullptr, &type, data.data(), &size) == 0) {
      // Registry text may be stored with or without ending zeros, so they are trimmed. A value of
      // zeros alone gives an empty name and turns logging off.
      std::wstring name = platform::utf16::FromBytesLE(data.data(), size);
      while (!name.empty() && name.back() == L'\0') name.pop_back();
      SetLogFile(name.c_str());
    }
  }
  DWORD mask = 0;
  // size may still hold the length of the log file name, so it is set anew; a value that is not
  // exactly four bytes is ignored.
  size = sizeof mask;
  if (RegQueryValueExW(key, L"EnableLogging", nullptr, &type, reinterpret_cast<BYTE*>(&mask), &size) == 0 &&
      size == sizeof mask) {
    std::lock_guard guard(Settings().lock);
    Settings().mask = mask;
  }
  RegCloseKey(key);
}

}  // namespace pktlink

BOOL Isz0Error(DWORD code) noexcept { return code > 0xDFFFFFFFu ? TRUE : FALSE; }

DWORD z0ErrorToWin32Error(DWORD code) noexcept { return code & 0x1FFFFFFFu; }

void SetLogFileName(const WCHAR* path) noexcept { pktlink::SetLogFile(path); }
