// Opens a control device from a process of its own (as another user with
// "--uid N") and prints "open <error>", then, once open, the result of one call.
#include <iostream>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/testing/run_as.h"
#include "platform/device/device.h"
#include "platform/kernel/kernel.h"

int main(int argc, char** argv) {
  if (!platform_test::TakeUidSwitch(argc, argv) || argc < 2) return 9;
  const std::string name(argv[1]);
  const std::wstring wide = L"\\\\.\\" + std::wstring(name.begin(), name.end());
  HANDLE device = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    std::cout << "open " << GetLastError() << std::endl;
    return 0;
  }
  std::uint8_t block[4] = {1, 2, 3, 4};
  DWORD bytes = 0;
  const BOOL ok = DeviceIoControl(device, 7, block, 4, block, 4, &bytes, nullptr);
  std::cout << "open 0 call " << ok << " " << GetLastError() << std::endl;
  CloseHandle(device);
  return 0;
}
