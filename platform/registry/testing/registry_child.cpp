// A second process for the registry tests, run with the parent's machine root.
//   registry_test_child set <subkey> <value name> <text>
//       creates HKLM\<subkey> and sets the REG_SZ value; exit code: the failing
//       call's code, or 0.
//   registry_test_child flood <subkey>
//       writes "v<i>" (4096 bytes of BinaryPattern(i)) and then "last" = i for
//       i = 0, 1, ... forever, printing i on a line after each pair commits.
//   registry_test_child read <subkey> <value name>
//       prints the REG_SZ value of HKLM\<subkey> (UTF-8), or "error <code>"
//   registry_test_child list <subkey>
//       prints the subkeys of HKLM\<subkey> and its value count, or "error <code>"
//   registry_test_child raw <file>
//       opens the file for reading: prints "opened" or "error <errno>"
//   registry_test_child delvalue <subkey> <value name>
//   registry_test_child delkey <subkey>
//       deletes the value or the key; prints "ok" or "error <code>"
//   registry_test_child fill <subkey> <size> <count>
//       sets values "f0", "f1", ... of <size> bytes each until <count> are set
//       or one fails: prints "set N" or "set N error <code>"
//   registry_test_child keys <subkey> <count>
//       makes subkeys "k0", "k1", ... of <subkey> in the same way: "made N ..."
//   registry_test_child probe <value name> <highest key id>
//       asks the broker, as a request on the caller's own hive, for the value
//       and the first value of every key number from 1 up: prints "seen <id>"
//       for the first that answers the name, or "none"
//   registry_test_child forge <op>
//       sends the broker a request frame of its own making: operation <op> (a
//       number) on the machine hive's root, with the value name "Forged" (and
//       for setting a value, data "x"); prints "status <code>" or "closed"
//   registry_test_child watch <subkey>
//       arms a notification of subkey names on HKEY_USERS\<subkey> (made when
//       missing), prints "armed" or "error <code>", and waits to be killed
//   --uid N in front of a command runs it as user N (the caller must be root);
//   then --hkcu makes the commands use HKEY_CURRENT_USER instead of HKLM.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/testing/run_as.h"
#include "platform/base/utf16.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/broker.h"
#include "platform/registry/registry.h"
#include "platform/service/protocol.h"
#include "platform/registry/testing/pattern.h"

namespace {

HKEY g_root = HKEY_LOCAL_MACHINE;

int Set(const char* subKey, const char* name, const char* text) {
  HKEY key = nullptr;
  LSTATUS e = RegCreateKeyExA(g_root, subKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (e != ERROR_SUCCESS) return static_cast<int>(e);
  const auto wide = std::wstring(text, text + std::strlen(text));
  const auto bytes = platform::utf16::ToBytesLE(wide, true);
  const std::wstring wideName(name, name + std::strlen(name));
  e = RegSetValueExW(key, wideName.c_str(), 0, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
  RegCloseKey(key);
  return static_cast<int>(e);
}

int Flood(const char* subKey) {
  HKEY key = nullptr;
  LSTATUS e = RegCreateKeyExA(g_root, subKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (e != ERROR_SUCCESS) return static_cast<int>(e);
  for (DWORD i = 0;; ++i) {
    const auto data = registry_testing::BinaryPattern(i);
    const std::string name = "v" + std::to_string(i);
    e = RegSetValueExA(key, name.c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
    if (e == ERROR_SUCCESS) e = RegSetValueExA(key, "last", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4);
    if (e != ERROR_SUCCESS) return static_cast<int>(e);
    std::printf("%u\n", i);
    std::fflush(stdout);
  }
}

int Watch(const char* subKey) {
  HKEY key = nullptr;
  LSTATUS e = RegCreateKeyExA(HKEY_USERS, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (e == ERROR_SUCCESS) e = RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_NAME, event, TRUE);
  if (e != ERROR_SUCCESS) {
    std::printf("error %ld\n", static_cast<long>(e));
    return 0;
  }
  std::printf("armed\n");
  std::fflush(stdout);
  for (;;) ::pause();
}

int Read(const char* subKey, const char* name) {
  HKEY key = nullptr;
  LSTATUS e = RegOpenKeyExA(g_root, subKey, 0, KEY_READ, &key);
  char data[512] = {};
  DWORD size = sizeof data - 1;
  DWORD type = 0;
  if (e == ERROR_SUCCESS) e = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  if (key) RegCloseKey(key);
  if (e != ERROR_SUCCESS) {
    std::printf("error %ld\n", static_cast<long>(e));
  } else {
    std::printf("%s\n", data);
  }
  return 0;
}

// The names a key lists (its subkeys or its values) in order, then its value
// count from the key's information under `countLabel`.
template <typename TEnumerate>
int ListNames(const char* subKey, TEnumerate enumerate, const char* countLabel) {
  HKEY key = nullptr;
  LSTATUS e = RegOpenKeyExA(g_root, subKey, 0, KEY_READ, &key);
  std::string out;
  DWORD values = 0;
  if (e == ERROR_SUCCESS) {
    e = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                         nullptr);
  }
  for (DWORD i = 0; e == ERROR_SUCCESS; ++i) {
    char name[256];
    DWORD size = sizeof name;
    const LSTATUS r = enumerate(key, i, name, &size);
    if (r == ERROR_NO_MORE_ITEMS) break;
    e = r;
    if (e == ERROR_SUCCESS) out += std::string(name) + ",";
  }
  if (key) RegCloseKey(key);
  if (e != ERROR_SUCCESS) {
    std::printf("error %ld\n", static_cast<long>(e));
  } else {
    std::printf("%s%s=%u\n", out.c_str(), countLabel, static_cast<unsigned>(values));
  }
  return 0;
}

int List(const char* subKey) {
  return ListNames(
      subKey,
      [](HKEY key, DWORD i, char* name, DWORD* size) {
        return RegEnumKeyExA(key, i, name, size, nullptr, nullptr, nullptr, nullptr);
      },
      "values");
}

// A value of any size: "size N sum S" (S: the sum of its bytes), or the error.
int Big(const char* subKey, const char* name) {
  HKEY key = nullptr;
  LSTATUS e = RegOpenKeyExA(g_root, subKey, 0, KEY_READ, &key);
  DWORD size = 0;
  DWORD type = 0;
  if (e == ERROR_SUCCESS) e = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
  std::string data(size, '\0');
  if (e == ERROR_SUCCESS) e = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  if (key) RegCloseKey(key);
  if (e != ERROR_SUCCESS) {
    std::printf("error %ld\n", static_cast<long>(e));
    return 0;
  }
  unsigned long long sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum += static_cast<unsigned char>(data[i]);
  std::printf("size %u sum %llu\n", static_cast<unsigned>(size), sum);
  return 0;
}

// The names of a key's values, in order, and their count from the key's information.
int Values(const char* subKey) {
  return ListNames(
      subKey,
      [](HKEY key, DWORD i, char* name, DWORD* size) {
        return RegEnumValueA(key, i, name, size, nullptr, nullptr, nullptr, nullptr);
      },
      "count");
}

int Raw(const char* file) {
  const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::printf("error %d\n", errno);
  } else {
    std::printf("opened\n");
    ::close(fd);
  }
  return 0;
}

int PrintStatus(LSTATUS e) {
  if (e == ERROR_SUCCESS) {
    std::printf("ok\n");
  } else {
    std::printf("error %ld\n", static_cast<long>(e));
  }
  return 0;
}

int DeleteValue(const char* subKey, const char* name) {
  HKEY key = nullptr;
  LSTATUS e = RegOpenKeyExA(g_root, subKey, 0, KEY_SET_VALUE, &key);
  if (e == ERROR_SUCCESS) e = RegDeleteValueA(key, name);
  if (key) RegCloseKey(key);
  return PrintStatus(e);
}

int DeleteKey(const char* subKey) { return PrintStatus(RegDeleteKeyA(g_root, subKey)); }

// Makes `count` things one after the other with `make(i)`; prints how many
// were made and the first failure.
template <typename TMake>
int Repeat(const char* label, unsigned long count, TMake make) {
  unsigned long done = 0;
  LSTATUS e = ERROR_SUCCESS;
  while (done < count && (e = make(done)) == ERROR_SUCCESS) ++done;
  if (e == ERROR_SUCCESS) {
    std::printf("%s %lu\n", label, done);
  } else {
    std::printf("%s %lu error %ld\n", label, done, static_cast<long>(e));
  }
  return 0;
}

int Fill(const char* subKey, unsigned long size, unsigned long count) {
  HKEY key = nullptr;
  LSTATUS e = RegCreateKeyExA(g_root, subKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (e != ERROR_SUCCESS) return PrintStatus(e);
  const std::vector<BYTE> data(size, 0x5A);
  Repeat("set", count, [&](unsigned long i) {
    const std::string name = "f" + std::to_string(i);
    return RegSetValueExA(key, name.c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
  });
  RegCloseKey(key);
  return 0;
}

int Keys(const char* subKey, unsigned long count) {
  return Repeat("made", count, [&](unsigned long i) {
    const std::string path = std::string(subKey) + "\\k" + std::to_string(i);
    HKEY key = nullptr;
    const LSTATUS e = RegCreateKeyExA(g_root, path.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr);
    if (key) RegCloseKey(key);
    return e;
  });
}

int Probe(const char* name, unsigned long highest) {
  platform::registry::CBrokerClient broker(platform::registry::BrokerSocketPath(), true);
  const std::wstring wide(name, name + std::strlen(name));
  for (unsigned long id = 1; id <= highest; ++id) {
    platform::registry::ValueRow value;
    const auto key = static_cast<platform::registry::KeyId>(id);
    if (broker.QueryValue(key, wide, &value) == ERROR_SUCCESS ||
        (broker.EnumValue(key, 0, &value) == ERROR_SUCCESS && value.name == wide)) {
      std::printf("seen %lu\n", id);
      return 0;
    }
  }
  std::printf("none\n");
  return 0;
}

// The request's fields as the broker reads them: operation, key (high, low
// words), index (the type for a value), name, then the data.
int Forge(unsigned long op) {
  const std::string path = platform::registry::BrokerSocketPath();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path - 1));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::printf("closed\n");
    return 0;
  }
  platform::svc::CWireWriter w;
  w(static_cast<DWORD>(op)), w(DWORD{0}), w(DWORD{1}), w(DWORD{REG_BINARY}), w(std::wstring(L"Forged"));
  if ((op & 0xFF) == 7) w(std::string("x"));  // a value's data
  std::string answer;
  if (!platform::svc::SendFrame(fd, w.Bytes()) || !platform::svc::ReceiveFrame(fd, answer) || answer.size() < 5) {
    std::printf("closed\n");
  } else {
    DWORD status = 0;
    const std::string reply = answer.substr(1);  // after the byte that tells whether more frames follow
    platform::svc::CWireReader r(reply);
    r(status);
    std::printf("status %u\n", static_cast<unsigned>(status));
  }
  ::close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!platform_test::TakeUidSwitch(argc, argv)) return 101;
  if (argc > 2 && std::strcmp(argv[1], "--hkcu") == 0) {
    g_root = HKEY_CURRENT_USER;
    --argc;
    ++argv;
  }
  if (argc == 4 && std::strcmp(argv[1], "read") == 0) return Read(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "list") == 0) return List(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "big") == 0) return Big(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "values") == 0) return Values(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "raw") == 0) return Raw(argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "set") == 0) return Set(argv[2], argv[3], argv[4]);
  if (argc == 3 && std::strcmp(argv[1], "flood") == 0) return Flood(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "watch") == 0) return Watch(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "delvalue") == 0) return DeleteValue(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "delkey") == 0) return DeleteKey(argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "fill") == 0) {
    return Fill(argv[2], std::stoul(argv[3]), std::stoul(argv[4]));
  }
  if (argc == 4 && std::strcmp(argv[1], "keys") == 0) return Keys(argv[2], std::stoul(argv[3]));
  if (argc == 3 && std::strcmp(argv[1], "forge") == 0) return Forge(std::stoul(argv[2]));
  if (argc == 4 && std::strcmp(argv[1], "probe") == 0) return Probe(argv[2], std::stoul(argv[3]));
  std::fprintf(stderr, "usage: registry_test_child set <subkey> <name> <text> | flood <subkey>\n");
  return 87;
}
