// Fuzz target: the persistent rules value as the driver's service key may hold
// it (any bytes another administrator tool or a damaged hive left there), read,
// then a rule added and removed the way the exports do.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pktlink/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DrvRuleRecord rule{};
  const std::size_t ruleBytes = std::min(size, sizeof rule);
  std::memcpy(&rule, data, ruleBytes);
  std::vector<std::uint8_t> value(data + ruleBytes, data + size);
  const pktlink::SStoredRules stored = pktlink::ReadStoredRules(value);
  const std::vector<std::uint8_t> added = pktlink::WithStoredRule(value, stored, rule);
  if (!added.empty()) {
    std::vector<std::uint8_t> again = added;
    const pktlink::SStoredRules grown = pktlink::ReadStoredRules(again);
    // What was just written reads back as usable, entries of the same size.
    if (grown.state != pktlink::EStoredRules::kUsable) __builtin_trap();
    if (stored.state == pktlink::EStoredRules::kUsable && grown.entry != stored.entry) __builtin_trap();
    (void)pktlink::WithoutStoredRule(again, grown, rule);
  }
  (void)pktlink::WithoutStoredRule(value, stored, rule);
  return 0;
}
