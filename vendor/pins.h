// SPDX-License-Identifier: GPL-2.0
// The vendor modules a handler calls into stay loaded until it is done: each
// function it looks up pins the module that holds it, and the pins are given
// back when the handler lets go of the device lock. Every lookup happens
// under that lock, which also guards the list of pins.
#pragma once

// Pins the code at `address`, just found as `symbol` by a lookup that began
// at module generation `generation` (stb_module_generation()), and makes
// sure it is still that function. False (and nothing kept pinned) when no
// live code is there: its module is still starting, going away, or gone;
// the address is in no module and not the kernel's own text; or a module
// came or went since and the name no longer gives that address.
bool pin_vendor_function(const char *symbol, unsigned long address, unsigned long generation);

// Gives back every pin taken since the device lock was taken.
void release_vendor_pins();
