// The remote transport over the sandbox folders of the machine root
// (platform/remote/remote.h): a host is <machine root>/remote-hosts/<host>, its
// processes run here. Tests use it where no SSH server is wanted.
#pragma once

#include <memory>

#include "cmid/local/remote-session.h"

namespace cmid_local {

std::shared_ptr<IRemoteTransport> MakeFolderTransport();

}  // namespace cmid_local
