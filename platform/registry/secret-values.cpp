/*
 * Tells whether a registry value is secret by scanning kSecretValues, with one case-blind
 * comparison behind both lookups.
 */
#include "platform/registry/secret-values.h"

#include <cwctype>

namespace platform::registry {
namespace {

bool SameText(std::wstring_view a, std::wstring_view b) {
  // Equal lengths keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towupper(static_cast<wint_t>(a[i])) != std::towupper(static_cast<wint_t>(b[i]))) return false;
  }
  return true;
}

}  // namespace

// Leading backslashes go too, as the listed keys have none.
bool IsSecretValue(std::wstring_view keyPath, std::wstring_view name) {
  while (!keyPath.empty() && keyPath.front() == L'\\') keyPath.remove_prefix(1);
  while (!keyPath.empty() && keyPath.back() == L'\\') keyPath.remove_suffix(1);
  for (const SSecretValue& secret : kSecretValues) {
    // Both must match in one row: ResetMarker under kProductKeyPath gives false, though
    // IsSecretValueName accepts it.
    if (SameText(keyPath, secret.key) && SameText(name, secret.name)) return true;
  }
  return false;
}

bool IsSecretValueName(std::wstring_view name) {
  for (const SSecretValue& secret : kSecretValues) {
    if (SameText(name, secret.name)) return true;
  }
  return false;
}

}  // namespace platform::registry
