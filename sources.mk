# SPDX-License-Identifier: GPL-2.0
#
# The module's sources, one file a line, grouped by module. Kbuild, the
# Makefile, CMake, scripts/stage-sources (and through it DKMS and the VM
# builds) and scripts/vm-run all read this list: adding, moving or removing
# a source is one line here. The source folders are the folders of these
# files; no other file names them.
#
# Only lines "GROUP += FOLDER/FILE" (or comments): scripts/sources parses
# this file too, checks that every listed file exists and that every .c, .cpp
# and .h file in these folders is listed, and names the file when one is not.
# No source stands at the top of the checkout, where Kbuild links the
# modules: the entry points are in module/stbtree.cpp.

# ---- stbtree.ko: the C++ core (the entry points and metadata first)
stbtree-sources += module/stbtree.cpp
stbtree-sources += tree/build.cpp
stbtree-sources += tree/events.cpp
stbtree-sources += tree/file_operations.cpp
stbtree-sources += tree/generic.cpp
stbtree-sources += tree/paths.cpp
stbtree-sources += tree/poll.cpp
stbtree-sources += tree/set_value.cpp
stbtree-sources += tree/table.cpp
stbtree-sources += tree/value.cpp
stbtree-sources += tree/write_intake.cpp
stbtree-sources += devices/video_mode.cpp
stbtree-sources += devices/aspect_hdr.cpp
stbtree-sources += devices/hdmi_audio_output.cpp
stbtree-sources += devices/video_window.cpp
stbtree-sources += vendor/pins.cpp

# ---- stbtree.ko: its C glue
stbtree-glue += kernel/procfs.c
stbtree-glue += kernel/poll.c
stbtree-glue += kernel/scratch.c
stbtree-glue += kernel/pins.c
stbtree-glue += kernel/module_generation.c
stbtree-glue += kernel/locks.c
stbtree-glue += kernel/library.c
stbtree-glue += kernel/events.c

# ---- stbtree.ko: headers
stbtree-headers += platform/stb_platform.h
stbtree-headers += platform/types.h
stbtree-headers += kernel/glue.h
stbtree-headers += kernel/stb_compat.h
stbtree-headers += kernel/stb_lookup.h
stbtree-headers += kernel/stbtree_trace.h
stbtree-headers += tree/build.h
stbtree-headers += tree/events.h
stbtree-headers += tree/generic.h
stbtree-headers += tree/locks.h
stbtree-headers += tree/paths.h
stbtree-headers += tree/poll.h
stbtree-headers += tree/table.h
stbtree-headers += tree/text.h
stbtree-headers += tree/tree_entry.h
stbtree-headers += tree/value.h
stbtree-headers += tree/write_intake.h
stbtree-headers += devices/device_write.h
stbtree-headers += devices/handlers.h
stbtree-headers += devices/shared_records.h
stbtree-headers += vendor/pins.h
stbtree-headers += vendor/vendor_functions.h

# ---- stbsim.ko, the stand-in vendor drivers (test kernels only): C++
stbsim-sources += sim/stbsim_state.cpp
stbsim-sources += sim/vendor_sim.cpp

# ---- stbsim.ko: its C glue
stbsim-glue += sim/stbsim_glue.c

# ---- stbsim.ko: headers
stbsim-headers += sim/call_hook.h
stbsim-headers += sim/stbsim_state.h
stbsim-headers += sim/vendor_sim.h

# ---- stbslow.ko, a stand-in driver slow to start (test kernels only): C
stbslow-glue += sim/stbslow.c
stbslow-headers += sim/stbslow.h
