#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0
"""The table test's row of a whole Python program: shutil.copy of the
chipset file to COPY, and the copy's text, printed as stbtable --copy-row
prints the text that read(2) reads (the VMs have no Python)."""
import shutil
import sys


def shown(data):
    out = ""
    for byte in data:
        if byte == 0x0A:
            out += "\\n"
        elif byte in (0x22, 0x5C):
            out += "\\" + chr(byte)
        elif byte < 32 or byte > 126:
            out += "\\x%02x" % byte
        else:
            out += chr(byte)
    return out


try:
    shutil.copy("/proc/stb/info/chipset", sys.argv[1])
    with open(sys.argv[1], "rb") as copy:
        print('shutil.copy(chipset, copy) => 0 | text "%s"' % shown(copy.read()))
except OSError as error:
    print("shutil.copy(chipset, copy) => -1 %s" % error.__class__.__name__)
