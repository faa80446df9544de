#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
# vm-smp: 4
# Sixteen processes write, set and read the tree at once while another keeps
# changing the list of failing driver functions: every read is one whole
# text the file held, and the kernel reports nothing (vm-run checks that).
# `stbstress PROCESSES COUNT` (in `make run`'s shell) runs a longer storm.
set -eu
. ./lib.sh

echo "# $(grep -c ^processor /proc/cpuinfo) CPUs"
out=$(stbstress 16 400) && status=0 || status=$?
echo "$out" | sed 's/^/# /'
if [ "$status" -eq 0 ]; then
	ok "16 processes with failures toggled read only whole texts"
else
	fail "16 processes with failures toggled read only whole texts"
fi
finish
