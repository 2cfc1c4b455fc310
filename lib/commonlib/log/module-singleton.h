// A module-private object of the log, made on first use and destroyed at the
// module's exit: the one process-wide form (commonlib/singleton.h). After the
// module's static objects are destroyed, a call throws std::logic_error "Dead
// Reference Detected" instead of handing out a destroyed object. Internal to
// commonlib/log.
#pragma once

#include "commonlib/singleton.h"

namespace ob_log::detail {

template <typename T>
using TModuleSingleton = ob::TSingleton<T, ob::AfterExit::kThrow>;

}  // namespace ob_log::detail
