// The console's process-wide objects, each held by ob::TSingleton with
// AfterExit::kThrow: made on first use, destroyed at exit in the reverse order,
// and a use after that throws std::logic_error "Dead Reference Detected".
#pragma once

#include "cmid/cmid.h"

namespace admin {

class CVcCredentials;

// The task-status subscriber of the management library.
CTaskStatusSubscriberImpl& GetTaskStatusSubscriber();

struct CVcCredsStore {
  static CVcCredentials& Instance();
};

}  // namespace admin
