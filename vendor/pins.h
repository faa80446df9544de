// SPDX-License-Identifier: GPL-2.0
// The vendor modules a handler calls into stay loaded until it is done: each
// function it looks up pins the module that holds it, and the pins are given
// back when the handler lets go of the device lock. Every lookup happens
// under that lock, which also guards the list of pins.
#pragma once

// Why a function could not be called.
enum class pin_refusal {
  none,
  not_found,      // the kernel has no such symbol
  not_live,       // its module is still starting or going away
  outside_module, // the address is in no module, nor the kernel's own text
  moved,          // a module came or went, and the name now gives another address
  too_many_pins,  // the handler's list of pins is full
};

// The address of `symbol`, looked up now, with the code there pinned as
// that function: its module live and kept loaded until
// release_vendor_pins(), or the kernel's own text. 0 (and nothing kept
// pinned) otherwise, with the reason in `why`.
unsigned long find_pinned_function(const char *symbol, pin_refusal &why);

// Gives back every pin taken since the device lock was taken.
void release_vendor_pins();
