// Independent check of the registry's read paths: RegQueryValueExW of one named
// value, and a key enumerated whole with RegEnumValueW, through the public calls
// only, on a machine root of the run's own, with the allocator pinned.
//
//   indep-registry [calls (5000)] [repetitions (7)]
#include <cstdio>
#include <string>
#include <vector>

#include "indep.h"
#include "platform/registry/registry.h"

namespace {

void Check(LSTATUS status, const char* what) {
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "%s: status %ld\n", what, static_cast<long>(status));
    std::exit(1);
  }
}

std::wstring Name(int i) {
  wchar_t buffer[32];
  std::swprintf(buffer, 32, L"Value%05d", i);
  return buffer;
}

HKEY MakeKey(const wchar_t* path, int values, std::size_t bytes) {
  HKEY key = nullptr;
  Check(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), "create");
  std::vector<BYTE> data(bytes);
  for (int i = 0; i < values; ++i) {
    for (std::size_t b = 0; b < bytes; ++b) data[b] = static_cast<BYTE>(i * 7 + b);
    Check(RegSetValueExW(key, Name(i).c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(bytes)), "set");
  }
  return key;
}

// Reads every value with its data; returns the number read.
int Enumerate(HKEY key, std::vector<BYTE>& data) {
  wchar_t name[256];
  int count = 0;
  for (DWORD index = 0;; ++index) {
    DWORD nameSize = 256;
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(data.size());
    const LSTATUS status = RegEnumValueW(key, index, name, &nameSize, nullptr, &type, data.data(), &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    Check(status, "enumerate");
    ++count;
  }
  return count;
}

// Rewrites one value (outside any timing), so the next read of the key is not
// the repeat of the one before.
void Touch(HKEY key, int round, std::size_t bytes) {
  std::vector<BYTE> data(bytes, static_cast<BYTE>(round));
  Check(RegSetValueExW(key, Name(0).c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(bytes)), "touch");
}

}  // namespace

int main(int argc, char** argv) {
  indep::Usage(argc, argv, "indep-registry [calls (5000)] [repetitions (7)]");
  const long calls = indep::Arg(argc, argv, 1, 5000);
  const long repetitions = indep::Arg(argc, argv, 2, 7);
  indep::PinAllocator(argv);
  indep::CMachineRoot root;

  HKEY small = MakeKey(L"Software\\IndepCheck\\Small", 1000, 64);
  HKEY many = MakeKey(L"Software\\IndepCheck\\Many", 10000, 64);
  HKEY large = MakeKey(L"Software\\IndepCheck\\Large", 300, 60 * 1024);
  std::vector<BYTE> buffer(64 * 1024);

  // Warm-up: each key read once.
  Enumerate(small, buffer);
  Enumerate(many, buffer);
  Enumerate(large, buffer);

  std::vector<double> querySmall, queryLarge, enum1k, enum10k, enum300, enum10kRepeat;
  const std::wstring smallName = Name(4321);
  const std::wstring largeName = Name(150);
  for (long r = 0; r < repetitions; ++r) {
    // Named reads: a 64-byte value in the key of 10,000, a 60 KB value in the key of 300.
    double start = indep::Seconds();
    for (long i = 0; i < calls; ++i) {
      DWORD type = 0, size = static_cast<DWORD>(buffer.size());
      Check(RegQueryValueExW(many, smallName.c_str(), nullptr, &type, buffer.data(), &size), "query");
    }
    querySmall.push_back(calls / (indep::Seconds() - start));
    start = indep::Seconds();
    for (long i = 0; i < calls; ++i) {
      DWORD type = 0, size = static_cast<DWORD>(buffer.size());
      Check(RegQueryValueExW(large, largeName.c_str(), nullptr, &type, buffer.data(), &size), "query");
    }
    queryLarge.push_back(calls / (indep::Seconds() - start));

    struct {
      HKEY key;
      std::size_t bytes;
      int values;
      std::vector<double>* out;
    } keys[] = {{small, 64, 1000, &enum1k}, {many, 64, 10000, &enum10k}, {large, 60 * 1024, 300, &enum300}};
    for (auto& k : keys) {
      Touch(k.key, static_cast<int>(r), k.bytes);
      start = indep::Seconds();
      const int n = Enumerate(k.key, buffer);
      k.out->push_back(indep::Seconds() - start);
      if (n != k.values) {
        std::fprintf(stderr, "enumerated %d of %d\n", n, k.values);
        return 1;
      }
    }
    // The same key again with no change between.
    start = indep::Seconds();
    Enumerate(many, buffer);
    enum10kRepeat.push_back(indep::Seconds() - start);
  }
  // The same keys again, each key's repetitions back to back (the order a
  // benchmark that loops key by key reads them in), to see what the order does.
  std::vector<double> grouped[3];
  {
    struct {
      HKEY key;
      std::size_t bytes;
    } keys[] = {{small, 64}, {many, 64}, {large, 60 * 1024}};
    for (int k = 0; k < 3; ++k) {
      for (long r = 0; r < repetitions; ++r) {
        Touch(keys[k].key, static_cast<int>(r + 100), keys[k].bytes);
        const double start = indep::Seconds();
        Enumerate(keys[k].key, buffer);
        grouped[k].push_back(indep::Seconds() - start);
      }
    }
  }
  indep::Print("RegQueryValueExW, 64 B in a key of 10,000", querySmall, "/s");
  indep::Print("RegQueryValueExW, 60 KB in a key of 300", queryLarge, "/s");
  indep::Print("enumerate 1,000 x 64 B after a change", enum1k, "ms", 1e3);
  indep::Print("enumerate 10,000 x 64 B after a change", enum10k, "ms", 1e3);
  indep::Print("enumerate 300 x 60 KB after a change", enum300, "ms", 1e3);
  indep::Print("enumerate 10,000 x 64 B, repeat, no change", enum10kRepeat, "ms", 1e3);
  indep::Print("grouped: enumerate 1,000 x 64 B after a change", grouped[0], "ms", 1e3);
  indep::Print("grouped: enumerate 10,000 x 64 B after a change", grouped[1], "ms", 1e3);
  indep::Print("grouped: enumerate 300 x 60 KB after a change", grouped[2], "ms", 1e3);
  RegCloseKey(small);
  RegCloseKey(many);
  RegCloseKey(large);
  return 0;
}
