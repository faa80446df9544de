// SPDX-License-Identifier: GPL-2.0
#include "fuse/events.h"

#include <cstdio>
#include <mutex>

#include "host/host_model.h"

namespace stbfuse {
namespace {

std::mutex events_mutex;
std::FILE *events_file = nullptr;

// Each line whole and flushed: a reader of the file sees no half event.
void take(const char *line) {
  std::lock_guard lock(events_mutex);
  if (events_file == nullptr)
    return;
  std::fprintf(events_file, "%s\n", line);
  std::fflush(events_file);
  host::clear_events(); // every event comes here: the model need not keep it too
}

} // namespace

bool start_events(const char *file) {
  if (file == nullptr)
    return true;
  events_file = std::fopen(file, "a");
  if (events_file == nullptr)
    return false;
  host::on_event(take);
  host::want_events(true);
  return true;
}

void stop_events() {
  host::want_events(false);
  host::on_event(nullptr);
  std::lock_guard lock(events_mutex);
  if (events_file != nullptr)
    std::fclose(events_file);
  events_file = nullptr;
}

} // namespace stbfuse
