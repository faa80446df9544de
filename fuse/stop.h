// SPDX-License-Identifier: GPL-2.0
// The server's stop, as rmmod is the module's: at SIGTERM, SIGINT or SIGHUP
// the module unloads while the mount still serves, so that every client
// waiting in poll, select or epoll is woken and polls once more while the
// tree is going (POLLPRI | POLLERR, as the kernel's waiters see); only then
// does the loop end and the mount go.
#pragma once

#include "fuse/nodes.h" // (libfuse, at the version the server uses)

namespace stbfuse {

// Takes the three signals (SIGPIPE ignored) for the session's loop, which
// runs on this thread; false with errno when a handler cannot be set.
bool take_stop_signals(fuse_session *se);
// After the loop: the stopper ended (once it has unloaded, if it began).
void end_stopper();
// True once a stop has begun: a held driver call is let go then.
bool stop_begun();
// The module's unload (the held call let go first), once, whichever comes
// first: the stop by a signal, or the end of the loop at an unmount.
void unload_module();

} // namespace stbfuse
