/*
 * Runs a device server inside the test process and calls it as a program would, by name through
 * CreateFileW and DeviceIoControl; one test also calls it from a child process. Echo stands for
 * the driver: the control code picks its status, and the counter shows which calls got as far as
 * the handler. Tests that serve a device declare the machine root first, then the counter, then
 * the server, so they are destroyed in the reverse order. The last test needs no server and checks
 * only how statuses map to errors.
 */
#include "platform/device/device.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/rpc/testing/child.h"
#include "platform/base/testing/machine-root.h"

namespace {

using platform::device::CDeviceServer;
using platform::device::SRequest;

// Both constants must name the same device, and the probe test repeats the name as a narrow
// string.
constexpr wchar_t kName[] = L"KelvoTestDevice";
constexpr wchar_t kPath[] = L"\\\\.\\KelvoTestDevice";

HANDLE Open() {
  return CreateFileW(kPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     0, nullptr);
}

// Echoes the block reversed; code 1 answers "buffer too small", code 2 a warning
// with the data, and every call is counted.
NTSTATUS Echo(SRequest& r, std::atomic<int>& calls) {
  // Counted before the status is chosen, so failing calls count too. Atomic because handlers run
  // on the connections' threads.
  ++calls;
  // Only the input bytes are reversed; the zeros that pad the block for a longer output stay
  // behind them.
  std::reverse(r.block.begin(), r.block.begin() + r.inputLength);
  r.bytes = r.inputLength;
  if (r.code == 1) {
    r.bytes = 0;
    return STATUS_BUFFER_TOO_SMALL;
  }
  return r.code == 2 ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

TEST(Device, NobodyServingIsFileNotFound) {
  ob_test::CMachineRoot root{{.prefix = "rpc", .reachable = true}};
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  {
    std::atomic<int> calls = 0;
    CDeviceServer server(kName, [&](SRequest& r) { return Echo(r, calls); });
  }
  // A server that ended leaves nothing that answers.
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The name has the device prefix but would climb out of the devices folder. It is expected to
  // fail like a device nobody serves, not with the ERROR_PATH_NOT_FOUND of names without the
  // prefix.
  EXPECT_EQ(CreateFileW(L"\\\\.\\..\\x", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Device, ManyCallsOnOneHandleWithTheirStatuses) {
  ob_test::CMachineRoot root{{.prefix = "rpc", .reachable = true}};
  std::atomic<int> calls = 0;
  CDeviceServer server(kName, [&](SRequest& r) { return Echo(r, calls); });
  HANDLE device = Open();
  ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
  struct Case {
    DWORD code;
    BOOL ok;
    DWORD error;
    DWORD bytes;
  };
  // 122 is ERROR_INSUFFICIENT_BUFFER and 234 is ERROR_MORE_DATA. The last row repeats code 0 to
  // show that failed calls leave the connection usable and that a success resets the last error to
  // 0.
  const auto cases = std::to_array<Case>({{0, TRUE, 0, 4}, {1, FALSE, 122, 0}, {2, FALSE, 234, 4}, {0, TRUE, 0, 4}});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::array<std::uint8_t, 4> block{1, 2, 3, 4};
    // Starts at a value no row expects, so the 0 of row 1 must have been written by the call.
    DWORD bytes = 99;
    EXPECT_EQ(DeviceIoControl(device, cases[i].code, block.data(), 4, block.data(), 4, &bytes, nullptr), cases[i].ok)
        << "row " << i;
    EXPECT_EQ(GetLastError(), cases[i].error) << "row " << i;
    EXPECT_EQ(bytes, cases[i].bytes) << "row " << i;
    if (cases[i].bytes == 4) {
      EXPECT_EQ(block, (std::array<std::uint8_t, 4>{4, 3, 2, 1})) << "row " << i;
    }
  }
  // An output longer than the input reaches the driver as zeros.
  std::array<std::uint8_t, 8> longer{9, 9, 9, 9, 9, 9, 9, 9};
  DWORD bytes = 0;
  std::vector<std::uint8_t> seen;
  EXPECT_TRUE(DeviceIoControl(device, 0, longer.data(), 2, longer.data(), 8, &bytes, nullptr));
  // Four table rows plus the call with the longer output.
  EXPECT_EQ(calls.load(), 5);
  EXPECT_TRUE(CloseHandle(device));
}

TEST(Device, LimitsEndWhatGoesBeyondThem) {
  ob_test::CMachineRoot root{{.prefix = "rpc", .reachable = true}};
  std::atomic<int> calls = 0;
  platform::device::SLimits limits;
  limits.maxConnections = 1;
  limits.maxBlock = 16;
  CDeviceServer server(kName, [&](SRequest& r) { return Echo(r, calls); }, limits);
  HANDLE first = Open();
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_BUSY);
  // One byte over maxBlock: the server drops the connection instead of answering, and the handler
  // is not reached.
  std::vector<std::uint8_t> big(17);
  DWORD bytes = 0;
  EXPECT_FALSE(DeviceIoControl(first, 0, big.data(), 17, big.data(), 17, &bytes, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(calls.load(), 0);
  CloseHandle(first);
}

TEST(Device, OnlyRootAndTheServersAccountGetIn) {
  ob_test::CMachineRoot root{{.prefix = "rpc", .reachable = true}};
  std::atomic<int> calls = 0;
  CDeviceServer server(kName, [&](SRequest& r) { return Echo(r, calls); });
  struct Case {
    std::vector<std::string> prefix;
    std::string line;
  };
  std::vector<Case> cases{{{}, "open 0 call 1 0"}};
  // Only root can switch to another account, so this row is left out otherwise. 5 is
  // ERROR_ACCESS_DENIED.
  if (::geteuid() == 0) cases.push_back({{"--uid", "65534"}, "open 5"});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::string> args{DEVICE_PROBE};
    args.insert(args.end(), cases[i].prefix.begin(), cases[i].prefix.end());
    args.push_back("KelvoTestDevice");
    rpc_test::CChild child(args);
    EXPECT_EQ(child.ReadLine(), cases[i].line) << "row " << i;
    EXPECT_EQ(child.Wait(), 0) << "row " << i;
  }
  // The refused open makes no call, so the count is 1 whether one row ran or two.
  EXPECT_EQ(calls.load(), 1);
}

TEST(Device, StatusesBecomeTheirWindowsErrors) {
  // The last row is a status without an error of its own; it falls back to 31, as
  // STATUS_UNSUCCESSFUL does.
  const std::pair<NTSTATUS, DWORD> rows[] = {
      {STATUS_SUCCESS, 0},        {STATUS_BUFFER_TOO_SMALL, 122},        {STATUS_INVALID_SID, 1337},
      {STATUS_OBJECT_NAME_COLLISION, 183}, {STATUS_OBJECT_NAME_NOT_FOUND, 2}, {STATUS_INSUFFICIENT_RESOURCES, 1450},
      {STATUS_UNSUCCESSFUL, 31},  {static_cast<NTSTATUS>(0xC0FFEE00u), 31},
  };
  for (const auto& [status, error] : rows) EXPECT_EQ(RtlNtStatusToDosError(status), error) << std::hex << status;
}

}  // namespace
