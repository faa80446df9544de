// SPDX-License-Identifier: GPL-2.0
// Scoped holders of the module's two locks, so that every path out of a
// handler lets go.
#pragma once

#include "platform/stb_platform.h"
#include "vendor/pins.h"

// The short lock around every text update and every show. Nothing may sleep
// while it is held; it keeps a reader from ever seeing half of a new text.
class text_guard {
public:
  text_guard() : flags_(stb_text_lock()) {}
  ~text_guard() { stb_text_unlock(flags_); }
  text_guard(const text_guard &) = delete;
  text_guard &operator=(const text_guard &) = delete;

private:
  unsigned long flags_;
};

// The sleeping lock that serialises a device handler's whole driver sequence
// and the records it shares with the drivers. A writer killed while it waits
// does not get it: its handler must then refuse the write and change nothing. The
// vendor modules pinned by the handler's lookups are let go with it.
class device_guard {
public:
  device_guard() : held_(stb_device_lock() == 0) {}
  ~device_guard() {
    if (held_) {
      release_vendor_pins();
      stb_device_unlock();
    }
  }
  device_guard(const device_guard &) = delete;
  device_guard &operator=(const device_guard &) = delete;

  bool held() const { return held_; }

private:
  bool held_;
};
