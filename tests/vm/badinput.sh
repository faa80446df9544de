#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
# Bad input to every file: random bytes, bad buffers, one-byte reads, files
# held open across rmmod and insmod, and a log that holds only the module's
# lines. stbbad makes the checks; it prints its seed, and `stbbad SEED
# ROUNDS` (in `make run`'s shell) replays or widens a run.
set -eu
stbbad 1 40
