// The daemon's part of a wizard's connection, made after its connection dialog
// has made the calling thread a window thread: that thread never waits on a
// daemon, so the work goes to a thread of its own while this one goes on
// handling its messages.
#pragma once

#include <functional>

namespace ob_wzd {

// Runs `work` on a thread of its own, in the multithreaded apartment as the
// wizards' main threads are, and handles this thread's messages until it is
// done; a WM_QUIT that comes meanwhile is kept and posted again after it.
// Rethrows what `work` threw.
void RunOffWindowThread(const std::function<void()>& work);

}  // namespace ob_wzd
