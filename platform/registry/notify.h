// Change notifications of the registry calls (see registry.h for the mechanism).
// Used by registry.cpp only; any thread may call.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/types.h"
#include "platform/registry/store.h"

namespace platform::registry {

// Arms a notification for the key `key` of `store`, reached through the handle
// value `handle`. Asynchronous: returns at once and sets `event` later.
// Synchronous: returns when the change happened or the handle was closed.
LSTATUS ArmNotification(const std::shared_ptr<Store>& store, KeyId key, std::uintptr_t handle, bool subtree,
                        DWORD filter, HANDLE event, bool asynchronous);

// The handle was closed: its pending notifications fire now.
void ReleaseNotifications(std::uintptr_t handle);

}  // namespace platform::registry
