// SPDX-License-Identifier: GPL-2.0
// The module's trace events in the FUSE home: with --events=FILE, every
// event is wanted from the load on, and each is appended to FILE as one
// line, "NAME: TEXT", in the kernel's format (docs/interface.md).
#pragma once

namespace stbfuse {

// Starts the events; `file` null: none are wanted. False, with errno, when
// the file cannot be opened.
bool start_events(const char *file);
void stop_events();

} // namespace stbfuse
