/*
 * Waits for the driver's buffer-ready event and turns what the driver has queued into event-log
 * entries, log lines and one published batch. Run arms a wait; its completion calls Read and then
 * Run again, so a new wait starts only after the read before it has finished. Read fetches a
 * block, has it cut into records, asks the network publisher for each user's name, and publishes
 * to the driver publisher after the last record. Queued handlers hold Impl through weak pointers,
 * so they do not keep it alive once its owner is gone. Errors in a read are traced and do not end
 * the waiting.
 */
#include "authsvc/host/driver-notification.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <boost/asio/post.hpp>

#include "authsvc/host/object-wait.h"
#include "authsvc/rpc-stuff.h"
#include "authsvc/trace.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/registry.h"
#include "commonlib/str.h"
#include "commonlib/sys/module-info.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/eventlog/eventlog.h"
#include "platform/kernel/kernel.h"
#include "platform/memory/heap.h"
#include "platform/process/process.h"
#include "pktlink/pktlink.h"

namespace authsvc_host {

namespace {

// The extra-data length stored at offset 40 does not include these bytes: a record with 20 extra
// bytes takes 72 in the block.
constexpr std::size_t kHeadSize = 52;

// `parameter` is a message number for the event log's "%%n" strings, while `name` goes to the
// service log.
struct CResultRow {
  std::uint32_t code;
  const char* name;
  std::uint32_t parameter;
};
// The codes have gaps (5 and 6 have no row), so rows are found by searching and not by index.
constexpr CResultRow kResults[] = {{2, "POLICY_DENY", 0x80000404},
                                   {3, "POLICY_DENY_BY_PROTECT", 0x80000405},
                                   {4, "POLICY_DENY_BY_DIR_PROTECT", 0x80000406},
                                   {7, "POLICY_DEFAULT_DROP", 0x80000408},
                                   {8, "POLICY_DROP_AH", 0x80000409}};

// Null means a code without a row, and both callers have a fallback for it. A found row points
// into the constant table and stays valid.
const CResultRow* ResultRow(std::uint32_t code) {
  for (const CResultRow& r : kResults) {
    if (r.code == code) return &r;
  }
  return nullptr;
}

// The fields are packed at odd offsets such as 27, so the bytes are copied instead of read through
// a cast pointer, which would need alignment. No bytes are swapped: the value takes the host's own
// order.
template <class T>
T Le(const std::uint8_t* p) {
  T value{};
  std::memcpy(&value, p, sizeof(T));
  return value;
}

// in_addr keeps network order too, so the value goes in unconverted. The buffer starts zeroed, so
// a failed conversion gives an empty string.
std::string Dotted(std::uint32_t networkOrder) {
  in_addr a{networkOrder};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, text, sizeof(text));
  return text;
}

// The event log replaces "%%n" with message n of the source's ParameterMessageFile, which the
// constructor registers; Ref(1024) gives "%%1024".
std::wstring Ref(std::uint32_t n) { return L"%%" + std::to_wstring(n); }

// The lookup can return 0 and still find nothing, hence the test of `found` as well. An unknown
// protocol gives an empty string, and each caller puts its own placeholder there.
std::string ProtocolName(std::uint8_t protocol) {
  protoent entry{};
  protoent* found = nullptr;
  char buffer[1024];
  if (::getprotobynumber_r(protocol, &entry, buffer, sizeof(buffer), &found) == 0 && found) return found->p_name;
  return {};
}

std::string ProcessName(std::uint32_t pid) {
  return std::filesystem::path(platform::ProgramOfProcess(pid)).filename().string();
}

std::wstring Wide(const std::string& text) { return ob_str::ToWide(text, CP_UTF8); }

}  // namespace

// Walks the block with `at` on the start of the current record. Both length checks come before the
// bytes they cover are used, and a failure throws away the records already parsed. A count of zero
// gives an empty list.
std::vector<CDrvEvent> ParseDriverEvents(const std::uint8_t* data, std::size_t size, std::uint32_t count) {
  std::vector<CDrvEvent> events;
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (size - at < kHeadSize || at > size) {
      ob::ThrowError(ERROR_INVALID_DATA, "driver event record cut short", OB_WHERE);
    }
    const std::uint8_t* p = data + at;
    CDrvEvent e;
    // Addresses stay in network order, as Dotted needs them, whereas the ports below are used as
    // plain numbers.
    std::memcpy(&e.sourceAddress, p, 4);
    std::memcpy(&e.destinationAddress, p + 4, 4);
    e.protocol = p[8];
    e.sourcePort = Le<std::uint16_t>(p + 10);
    e.destinationPort = Le<std::uint16_t>(p + 12);
    e.user = Le<std::int32_t>(p + 14);
    e.processId = Le<std::uint32_t>(p + 18);
    e.result = Le<std::uint32_t>(p + 22);
    e.isSigned = p[26];
    e.timeStamp = Le<std::uint64_t>(p + 27);
    e.reserved = p[35];
    e.session = Le<std::uint32_t>(p + 36);
    const std::uint32_t extra = Le<std::uint32_t>(p + 40);
    // The head check above guarantees that this subtraction cannot wrap. With 60 bytes left and 20
    // extra declared, only 8 follow the head, so the record is refused.
    if (extra > size - at - kHeadSize) {
      ob::ThrowError(ERROR_INVALID_DATA, "driver event record cut short", OB_WHERE);
    }
    at += kHeadSize + extra;
    events.push_back(e);
  }
  return events;
}

std::string DriverResultName(std::uint32_t result) {
  const CResultRow* row = ResultRow(result);
  return row ? row->name : "<unknown>";
}

// The order is fixed: the event's message text refers to these strings by position. Values that
// cannot be named become references to message 1035, except an empty user name, which stays empty.
// Result 3 gives "%%2147484677", which is 0x80000405 in decimal.
std::vector<std::wstring> DriverEventStrings(const CDrvEvent& e, const std::string& userName,
                                             const std::string& processName) {
  const std::string protocol = ProtocolName(e.protocol);
  const CResultRow* row = ResultRow(e.result);
  return {Wide(userName),
          std::to_wstring(static_cast<std::uint32_t>(e.user)),
          Wide(Dotted(e.sourceAddress)),
          std::to_wstring(e.sourcePort),
          Wide(Dotted(e.destinationAddress)),
          std::to_wstring(e.destinationPort),
          protocol.empty() ? Ref(1035) : Wide(protocol),
          processName.empty() ? Ref(1035) : Wide(processName),
          std::to_wstring(e.processId),
          Ref(e.isSigned ? 1024 : 1025),
          Ref(row ? row->parameter : 1035)};
}

// Held by shared_ptr because Run needs weak_from_this. The provider and both publishers are kept
// by reference and must outlive it.
struct DriverNotification::Impl : std::enable_shared_from_this<Impl> {
  Impl(IoServiceProvider& io, IPublisher& driverPublisher, IPublisher& networkPublisher)
      : io(io), driverPublisher(driverPublisher), networkPublisher(networkPublisher) {}

  // One try block covers the whole read, so an exception at one record also drops the batch;
  // event-log entries written before it remain.
  void Read() {
    try {
      BYTE* block = nullptr;
      DWORD count = 0;
      if (const DWORD code = ProxyQueryBuffer(&block, &count); code != 0) {
        ob::ThrowCode(code, OB_WHERE);
      }
      struct CFree {
        void operator()(BYTE* b) const { HeapFree(GetProcessHeap(), 0, b); }
      };
      // Takes ownership before the early return and before anything that can throw, so the block
      // is freed on every path. A null block never reaches HeapFree.
      std::unique_ptr<BYTE, CFree> owned(block);
      // An empty queue ends here, so subscribers never get an empty batch.
      if (count == 0 || !block) return;
      // The block's size is not returned: the records say how far they go.
      const auto* bytes = static_cast<const std::uint8_t*>(block);
      std::size_t size = 0;
      // Each step reads the length of the record that starts at the current sum: with extras of 20
      // and 0, the size grows to 72 and then to 124.
      for (std::uint32_t i = 0; i < count; ++i) size += kHeadSize + Le<std::uint32_t>(bytes + size + 40);
      const std::vector<CDrvEvent> events = ParseDriverEvents(bytes, size, count);
      auto batch = std::make_shared<DriverMessageBatch>();
      for (const CDrvEvent& e : events) {
        // The query carries its own answer: a subscriber fills in `principal` during Publish, and
        // it is read right afterwards. Without an answer the name stays empty.
        auto query = std::make_shared<authsvc::PrincipalQuery>(static_cast<std::uint32_t>(e.user));
        networkPublisher.Publish(query);
        const std::string name = query->principal;
        const std::vector<std::wstring> strings = DriverEventStrings(e, name, ProcessName(e.processId));
        // These pointers borrow from `strings`, which must stay unchanged until ReportEventW
        // returns.
        std::vector<LPCWSTR> pointers;
        for (const auto& s : strings) pointers.push_back(s.c_str());
        // A failed write is only logged; the event still goes into the batch.
        if (!ReportEventW(source, EVENTLOG_WARNING_TYPE, 0, kDriverEventId, nullptr,
                          static_cast<WORD>(pointers.size()), 0, pointers.data(), nullptr)) {
          ob_log::Print(ob_log::WARNING_LEVEL, "** [EVENTLOG] [REPORT] 0x%x", static_cast<unsigned>(GetLastError()));
        }
        // The message's fields are signed, so the casts keep the bits and not the number: port
        // 40000 travels as -25536 and has to be cast back to unsigned by its reader.
        authsvc_rpc::SDriverEvent m;
        m.sourceAddress = static_cast<std::int32_t>(e.sourceAddress);
        m.destinationAddress = static_cast<std::int32_t>(e.destinationAddress);
        m.protocol = static_cast<std::int8_t>(e.protocol);
        m.sourcePort = static_cast<std::int16_t>(e.sourcePort);
        m.destinationPort = static_cast<std::int16_t>(e.destinationPort);
        m.user = e.user;
        m.userName = authsvc::DupRpcString(name);
        m.processId = static_cast<std::int32_t>(e.processId);
        m.result = static_cast<std::int32_t>(e.result);
        m.isSigned = static_cast<std::int8_t>(e.isSigned);
        m.timeStamp = static_cast<std::int64_t>(e.timeStamp);
        m.reserved = static_cast<std::int8_t>(e.reserved);
        m.session = static_cast<std::int32_t>(e.session);
        batch->events.push_back(std::move(m));
        const std::string protocol = ProtocolName(e.protocol);
        ob_log::Print(ob_log::DEBUG_LEVEL, "** [DRIVER_NOTIFICATION] %s %s:%d => %s:%d %s %sSIGNED %s id:%d PID %d",
                      protocol.empty() ? "<unknown>" : protocol.c_str(), Dotted(e.sourceAddress).c_str(),
                      e.sourcePort, Dotted(e.destinationAddress).c_str(), e.destinationPort,
                      DriverResultName(e.result).c_str(), e.isSigned ? "" : "UN", name.c_str(), e.user,
                      static_cast<int>(e.processId));
      }
      driverPublisher.Publish(batch);
    } catch (const std::exception& e) {
      authsvc::TraceException("** [DRIVER_NOTIFICATION]", e);
    }
  }

  // One wait for the buffer-ready event; its completion reads and waits again.
  void Run() {
    if (cancelled) return;
    wait->AsyncWait([weak = weak_from_this()](const boost::system::error_code& error) {
      // The lock keeps Impl alive for the whole read, even if the owner lets go of it meanwhile.
      auto self = weak.lock();
      if (!self || IsAborted(error)) return;
      self->Read();
      try {
        self->Run();
      } catch (const std::exception& e) {
        authsvc::TraceException("** [DRIVER_NOTIFICATION]", e);
      }
    });
  }

  IoServiceProvider& io;
  IPublisher& driverPublisher;
  IPublisher& networkPublisher;
  std::unique_ptr<CObjectWait> wait;
  // Set by the stop: a completion already queued does not wait again.
  std::atomic<bool> cancelled{false};
  HANDLE source = nullptr;
};

DriverNotification::DriverNotification(IoServiceProvider& io, IPublisher& driverPublisher,
                                       IPublisher& networkPublisher)
    : m_impl(std::make_shared<Impl>(io, driverPublisher, networkPublisher)) {
  // Auto-reset and initially unsignalled: one signal releases one wait. A signal that comes during
  // a read stays set, so the next wait completes at once; several such signals count as one.
  HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, L"Global\\KelvoNdisDriverBufferReady");
  if (!ready) ob::ThrowCode(GetLastError(), OB_WHERE);
  m_impl->wait = std::make_unique<CObjectWait>(io.IoService(), ready);
  ob_log::CTextTrace trace("[DRIVER_NOTIFICATION]");
  // A failure to set up the event log is traced and not passed on, so the batches still reach
  // subscribers; `source` then stays null.
  try {
    CRegistryKey key(
        L"SYSTEM\\CurrentControlSet\\services\\eventlog\\Kelvo\\Client Authentication Service", HKEY_LOCAL_MACHINE,
        KEY_ALL_ACCESS, true);
    const std::wstring file = ob_sys::GetCurrentModule().GetFolder<wchar_t>() + L"/kelvo-res.dll";
    // One resource file serves both purposes: the text of the event itself and the texts behind
    // the "%%n" strings.
    key.SetValue(std::wstring(L"EventMessageFile"), file);
    key.SetValue(std::wstring(L"ParameterMessageFile"), file);
    m_impl->source = RegisterEventSourceW(nullptr, kDriverEventSource);
    if (!m_impl->source) {
      ob::ThrowCode(GetLastError(), OB_WHERE);
    }
  } catch (const std::exception& e) {
    authsvc::TraceException("** [EVENTLOG]", e);
  }
  // The first wait starts on the working thread.
  boost::asio::post(io.IoService(), [weak = std::weak_ptr<Impl>(m_impl)] {
    auto self = weak.lock();
    if (!self) return;
    try {
      self->Run();
    } catch (const std::exception& e) {
      authsvc::TraceException("** [DRIVER_NOTIFICATION]", e);
    }
  });
}

DriverNotification::~DriverNotification() {
  // Cancel may have run before; a repeat only sets the flag and cancels the wait again.
  Cancel();
  if (m_impl->source) DeregisterEventSource(m_impl->source);
}

void DriverNotification::Cancel() {
  // The flag is set before the wait is cancelled. The other way round, a completion running in
  // between could start a new wait that nothing cancels.
  m_impl->cancelled = true;
  try {
    m_impl->wait->Cancel();
  } catch (const std::exception& e) {
    authsvc::TraceException("** [DRIVER_NOTIFICATION]", e);
  }
}

// Reads on the caller's thread, without a signal and without touching the pending wait.
void DriverNotification::ReadEvents() { m_impl->Read(); }

}  // namespace authsvc_host
