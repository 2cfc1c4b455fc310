// A value of an open key as the store keeps it: for the registry tool, which
// shows a value under its stored name without enumerating the key for it.
#pragma once

#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace platform::registry {

// The value `name` (case-insensitive) of an open key with its name as stored,
// its type and its data, in one read; the codes of RegQueryValueExW.
LSTATUS QueryValueAsStored(HKEY key, const std::wstring& name, std::wstring* storedName, DWORD* type,
                           std::vector<BYTE>* data);

}  // namespace platform::registry
