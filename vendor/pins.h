// SPDX-License-Identifier: GPL-2.0
// The vendor modules a handler calls into stay loaded until it is done: each
// function it looks up pins the module that holds it, and the pins are given
// back when the handler lets go of the device lock. Every lookup happens
// under that lock, which also guards the list of pins.
#pragma once

// Gives back every pin taken since the device lock was taken.
void release_vendor_pins();
