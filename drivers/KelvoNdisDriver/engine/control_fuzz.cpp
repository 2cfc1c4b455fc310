// libFuzzer entry for the engine's control dispatcher, which the control device
// hands every request block of a caller it admitted: each input is a sequence of
// requests (a code byte, the number of the driver's code modulo 32; a 16-bit
// little-endian block length; the block's bytes, zero-filled where the input
// ends) run on one engine, so tables built by one request meet the next. A
// crash, a sanitizer report, a leak or an exception out of the dispatcher is a
// fault; the results are not judged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "drivers/KelvoNdisDriver/engine/engine.h"
#include "pktlink/pktlink-records.h"
#include "platform/base/system.h"

namespace {

using kndis::Bytes;

class CStore : public kndis::ISettingsStore {
 public:
  std::optional<kndis::SValue> Read(bool, const std::string& name) override {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  void WriteDword(const std::string& name, DWORD v) override {
    values[name] = kndis::SValue{4, Bytes(reinterpret_cast<std::uint8_t*>(&v), reinterpret_cast<std::uint8_t*>(&v) + 4)};
  }
  std::map<std::string, kndis::SValue> values;
};

class COs : public kndis::IOsQueries {
 public:
  std::optional<kndis::SProcess> Process(std::uint32_t) override { return std::nullopt; }
  std::vector<std::uint32_t> LocalAddresses() override { return {0xC0A8010Au}; }
};

std::uint64_t g_now = 133000000000000000ull;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CStore& store = *new CStore;
  static COs os;
  static std::unique_ptr<kndis::CEngine> engine;
  static unsigned runs = 0;
  // A fresh engine now and then keeps the tables of a long run small.
  if (!engine || ++runs > 5000) {
    engine.reset();
    store.values.clear();
    engine = std::make_unique<kndis::CEngine>(store, os, [] { return g_now; }, platform::MachineRoot());
    runs = 0;
  }
  g_now += 10000000ull;
  for (std::size_t at = 0; at + 3 <= size;) {
    const DWORD code = pktlink::DriverControlCode(data[at] % 0x20u);
    const std::size_t length = data[at + 1] | static_cast<std::size_t>(data[at + 2]) << 8;
    at += 3;
    Bytes block(length, 0);
    const std::size_t given = std::min(length, size - at);
    std::copy(data + at, data + at + given, block.begin());
    at += given;
    DWORD bytes = 0;
    (void)engine->Control(code, block, bytes);
  }
  return 0;
}
