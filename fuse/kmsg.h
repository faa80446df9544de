// SPDX-License-Identifier: GPL-2.0
// The module's log: every record as it is made goes to stderr and, when
// asked, to a file; the records since the last clear are the mount's kmsg,
// in the form `dmesg -r` prints.
#pragma once

#include <string>

namespace stbfuse {

// Starts taking the records; `file` (null for none) gets each appended.
// False, with errno, when the file cannot be opened.
bool start_log(const char *file);
void stop_log();
std::string kmsg_text();
void clear_kmsg();

} // namespace stbfuse
