// SPDX-License-Identifier: GPL-2.0
// The mount's operations: each request on the module's files goes to the
// host model's VFS, one host descriptor per open file, so the module's core
// answers as it does in the kernel.
#pragma once

#include "fuse/nodes.h"

namespace stbfuse {

extern const fuse_lowlevel_ops operations;

// Where the VFS of 4.4 and 6.x differ around the module (a writev's pieces).
void follow_kernel(bool linux_6);

// Change notification: the module's wake-ups reach the clients waiting in
// poll through fuse_lowlevel_notify_poll, from a thread of its own.
void start_notifier();
void stop_notifier();

// Just before the module's unload, which wakes the clients' waits.
void before_unload();
// After it: waits (at most a second) for the clients it woke to poll again.
void after_unload();

// The files that clients still had open at the end, after the unload.
void close_files();

} // namespace stbfuse
