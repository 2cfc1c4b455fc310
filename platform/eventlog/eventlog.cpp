#include "platform/eventlog/eventlog.h"

#include <boost/algorithm/hex.hpp>
#include <fstream>
#include <iterator>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/base/append-whole.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/eventlog/journal.h"
#include "platform/kernel/object.h"

namespace {

// A record is: magic, body length, body, body length again, end magic. The reader
// takes a record only when both lengths and both marks agree, and after a damaged
// one it looks for the next magic, so one bad record hides no later ones.
constexpr DWORD kRecordMagic = 0x56454C4B;  // "KLEV", starts every record
constexpr DWORD kRecordEnd = 0x444E454B;    // "KEND", ends every record
constexpr std::size_t kHeadSize = 8;
constexpr std::size_t kTrailerSize = 8;

// A registered source is an object of the process's one handle table;
// DeregisterEventSource, not CloseHandle, ends it.
class CSource final : public platform::kernel::CKernelObject {
 public:
  explicit CSource(std::wstring name) : name(std::move(name)) {}
  bool ClosedByCloseHandle() const noexcept override { return false; }
  const std::wstring name;
};

void Put32(std::string& out, DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A reader over one record's bytes; false once it runs short.
struct CCursor {
  const std::string& in;
  std::size_t pos;
  std::size_t end;
  bool Get32(DWORD& v) {
    if (end - pos < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<DWORD>(static_cast<unsigned char>(in[pos + i])) << (8 * i);
    pos += 4;
    return true;
  }
};

// The record at `pos` when it is whole; `next` is where the one after it starts.
bool ParseRecord(const std::string& bytes, std::size_t pos, platform::CEventRecord& r, std::size_t& next) {
  CCursor head{bytes, pos, bytes.size()};
  DWORD magic = 0, size = 0;
  head.Get32(magic);
  head.Get32(size);
  if (magic != kRecordMagic || bytes.size() - head.pos < std::size_t{size} + kTrailerSize) return false;
  CCursor tail{bytes, head.pos + size, head.pos + size + kTrailerSize};
  DWORD size2 = 0, end = 0;
  tail.Get32(size2);
  tail.Get32(end);
  if (size2 != size || end != kRecordEnd) return false;
  CCursor c{bytes, head.pos, head.pos + size};
  DWORD type = 0, category = 0, count = 0, dataSize = 0;
  bool ok = c.Get32(r.timeGenerated.dwLowDateTime) && c.Get32(r.timeGenerated.dwHighDateTime) && c.Get32(type) &&
            c.Get32(category) && c.Get32(r.eventId) && c.Get32(r.processId) && c.Get32(count);
  for (DWORD i = 0; ok && i < count; ++i) {
    DWORD length = 0;
    ok = c.Get32(length) && (c.end - c.pos) / 4 >= length;
    std::wstring s;
    for (DWORD k = 0; ok && k < length; ++k) {
      DWORD ch = 0;
      ok = c.Get32(ch);
      s.push_back(static_cast<wchar_t>(ch));
    }
    r.strings.push_back(std::move(s));
  }
  ok = ok && c.Get32(dataSize) && c.end - c.pos == dataSize;
  if (!ok) return false;
  r.type = static_cast<WORD>(type);
  r.category = static_cast<WORD>(category);
  r.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(c.pos), bytes.begin() + static_cast<std::ptrdiff_t>(c.end));
  next = tail.end;
  return true;
}

std::string Utf8(const std::wstring& text) { return platform::Utf8FromWide(text, platform::LoneSurrogate::kReplace); }

}  // namespace

HANDLE RegisterEventSourceW(LPCWSTR uncServerName, LPCWSTR sourceName) {
  if (uncServerName && *uncServerName) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  if (!sourceName || !*sourceName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HANDLE source = platform::kernel::InsertObject(std::make_shared<CSource>(sourceName), 0);
  if (source) SetLastError(ERROR_SUCCESS);
  return source;
}

BOOL DeregisterEventSource(HANDLE eventLog) {
  if (!platform::kernel::RemoveObjectOfKind(eventLog, &platform::kernel::IsObjectOf<CSource>)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID /*userSid*/, WORD numStrings,
                  DWORD dataSize, LPCWSTR* strings, LPVOID rawData) {
  std::wstring name;
  {
    const auto source = platform::kernel::FindObjectOfKind(eventLog, &platform::kernel::IsObjectOf<CSource>);
    if (!source) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    name = static_cast<const CSource&>(*source).name;
  }
  if ((numStrings && !strings) || (dataSize && !rawData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Also in the system journal, where it is wanted (journal.h).
  {
    std::vector<std::wstring> texts;
    for (WORD i = 0; i < numStrings; ++i) texts.emplace_back(strings[i] ? strings[i] : L"");
    platform::eventlog::CopyToJournal(name, type, eventId, texts);
  }
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  std::string body;
  Put32(body, now.dwLowDateTime);
  Put32(body, now.dwHighDateTime);
  Put32(body, type);
  Put32(body, category);
  Put32(body, eventId);
  Put32(body, GetCurrentProcessId());
  Put32(body, numStrings);
  for (WORD i = 0; i < numStrings; ++i) {
    const std::wstring s = strings[i] ? strings[i] : L"";
    Put32(body, static_cast<DWORD>(s.size()));
    for (wchar_t c : s) Put32(body, static_cast<DWORD>(c));
  }
  Put32(body, dataSize);
  body.append(static_cast<const char*>(rawData), dataSize);
  std::string record;
  Put32(record, kRecordMagic);
  Put32(record, static_cast<DWORD>(body.size()));
  record += body;
  Put32(record, static_cast<DWORD>(body.size()));
  Put32(record, kRecordEnd);

  const auto path = platform::EventLogPath(name);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetLastError(platform::Win32FromErrno(errno));
    return FALSE;
  }
  // Appends of several programs are taken in turn under the file's lock, so a
  // record that cannot be written whole (a full disk) is cut back to where it
  // began without touching another program's record.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  const bool whole = platform::AppendWhole(fd, record) == platform::AppendOutcome::kWhole;
  const int err = errno;
  ::close(fd);
  if (!whole) {
    SetLastError(platform::Win32FromErrno(err));
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace platform {

std::filesystem::path EventLogPath(const std::wstring& sourceName) {
  // Source names are free text; the file name keeps letters, digits, blanks and
  // a few marks and writes every other byte as %XX, so no name can leave the folder.
  std::string file;
  const std::string utf8 = Utf8(sourceName);
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                       c == '-' || c == '_' || (c == '.' && i > 0);
    if (plain) {
      file.push_back(static_cast<char>(c));
    } else {
      const auto byte = static_cast<unsigned char>(c);
      file += '%';
      boost::algorithm::hex(&byte, &byte + 1, std::back_inserter(file));
    }
  }
  return MachineRoot() / "eventlog" / (file + ".evt");
}

std::vector<CEventRecord> ReadEventLog(const std::wstring& sourceName) {
  std::ifstream in(EventLogPath(sourceName), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<CEventRecord> out;
  std::size_t pos = 0;
  const std::string magic("KLEV", 4);  // kRecordMagic as the file holds it
  while (bytes.size() - pos >= kHeadSize + kTrailerSize) {
    CEventRecord r{};
    std::size_t next = 0;
    if (ParseRecord(bytes, pos, r, next)) {
      out.push_back(std::move(r));
      pos = next;
      continue;
    }
    // A record cut short or garbled: the next whole one starts at a later magic.
    pos = bytes.find(magic, pos + 1);
    if (pos == std::string::npos) break;
  }
  return out;
}

}  // namespace platform
