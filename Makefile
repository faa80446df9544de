# SPDX-License-Identifier: GPL-2.0
# stbtree: the module's entry point for people and CI.
#   make test   builds and runs every test (installs what is missing first)
#   make run    boots a VM with the module loaded and opens a shell in it
#
# Building the module for a kernel (the objects go to build/<kernel>/):
#   make [KDIR=<kernel build dir>] [ARCH=arm CROSS_COMPILE=arm-linux-gnueabihf-]
#        [CC="<the kernel's whole CC string>"]
#   make KDIR=<kernel build dir> ARCH=arm64 CROSS_COMPILE=aarch64-linux-gnu-
#   make modules_install [INSTALL_MOD_PATH=<root>]
# KERNEL_SRC works as KDIR, so an OpenEmbedded module-class recipe builds and
# installs it unchanged. Without either, KDIR is the Debian amd64 kernel the
# VM tests use. STBSIM=y builds the stand-in vendor drivers (stbsim.ko and
# stbslow.ko) too.
# make help lists the targets and variables.

HOST_BUILD ?= build/host
VM := build/vm

KDIR ?= $(KERNEL_SRC)
# KDIR without links (empty if it does not exist): what Kbuild is given,
# since a KDIR through a link whose path has a blank builds all the same.
kdir-real := $(if $(KDIR),$(shell realpath -e -- '$(KDIR)' 2>/dev/null))
STBSIM ?= n
kbuild-vars = CONFIG_STBTREE=m CONFIG_STBTREE_SIM=$(if $(filter y m,$(STBSIM)),m)

# build/<kernel>/: a copy of the sources per kernel, named after its build
# directory (/usr/src/linux-headers-6.1.0-59-amd64 gives 6.1.0-59-amd64).
kernel-name = $(patsubst linux-headers-%,%,$(notdir $(realpath $(1))))
KBUILD_DIR = build/$(call kernel-name,$(or $(O),$(kdir-real)))

# The module's source files and their folders (sources.mk).
include sources.mk
stb-files = $(stbtree-sources) $(stbtree-glue) $(stbtree-headers) \
	$(stbsim-sources) $(stbsim-glue) $(stbsim-headers) \
	$(stbslow-glue) $(stbslow-headers)
stb-dirs = $(sort $(patsubst %/,%,$(filter-out ./,$(dir $(stb-files)))))

# A sed script that names the repository's sources instead of their staged
# copies under $(1), in compiler and Kbuild messages (objects stay staged).
empty :=
bar = $(subst $(empty) $(empty),|,$(1))
repo-paths = s\#$(1)/((($(call bar,$(stb-dirs)))/[^ :]*\.(c|cpp|h))|Kbuild|Kconfig|sources\.mk)\b\#$(CURDIR)/\1\#g

# What stops a module build before anything is staged, in one line. The
# message names the variable the user gave: KDIR, or KERNEL_SRC for it.
kdir-var = $(if $(filter file,$(origin KDIR)),KERNEL_SRC,KDIR)
kdir-problem = $(strip \
	$(if $(and $(kdir-real),$(wildcard $(kdir-real)/.)),$(if $(wildcard $(kdir-real)/Makefile), \
	$(if $(wildcard $(kconfig-file)),$(arch-problem), \
	$(or $(O),$(KDIR)) is not a configured kernel build tree (no include/config/auto.conf: run make modules_prepare there)), \
	$(kdir-var)=$(KDIR) is not a kernel build tree (no Makefile)), \
	$(kdir-var)=$(KDIR) does not exist))

# The tree's architecture (CONFIG_X86, CONFIG_ARM or CONFIG_ARM64) against
# ARCH (unset: this machine's), and a cross build needs CROSS_COMPILE:
# otherwise the compiler fails on the kernel's headers with a page of errors.
kconfig-file = $(or $(O),$(kdir-real))/include/config/auto.conf
tree-arch = $(shell sed -n 's/^CONFIG_\(X86\|ARM64\|ARM\)=y$$/\1/p' $(kconfig-file) | \
	tr A-Z a-z | head -n 1)
host-arch := $(shell uname -m | sed -e 's/^i.86$$/x86/' -e 's/^x86_64$$/x86/' \
	-e 's/^aarch64.*/arm64/' -e 's/^arm.*/arm/')
given-arch = $(patsubst x86_64,x86,$(patsubst i386,x86,$(ARCH)))
cross-example = $(or $(filter-out %=,$(subst $(1)=,,$(filter $(1)=%, \
	arm=arm-linux-gnueabihf- arm64=aarch64-linux-gnu- x86=x86_64-linux-gnu-))),PREFIX-)
arch-problem = $(if $(tree-arch),$(or \
	$(if $(given-arch),$(if $(filter-out $(tree-arch),$(given-arch)), \
	$(kdir-var)=$(KDIR) is a kernel for ARCH=$(tree-arch) (CONFIG_$(shell echo $(tree-arch) | tr a-z A-Z)=y)$(comma) not ARCH=$(ARCH)), \
	$(if $(filter-out $(host-arch),$(tree-arch)), \
	$(kdir-var)=$(KDIR) is a kernel for ARCH=$(tree-arch) (CONFIG_$(shell echo $(tree-arch) | tr a-z A-Z)=y) and ARCH is not set: \
	build with ARCH=$(tree-arch) CROSS_COMPILE=$(call cross-example,$(tree-arch)))), \
	$(if $(filter-out $(host-arch),$(tree-arch)),$(if $(CROSS_COMPILE),, \
	ARCH=$(ARCH) is a cross build on this $(host-arch) machine and needs CROSS_COMPILE \
	(e.g. CROSS_COMPILE=$(call cross-example,$(tree-arch)))))))
comma := ,

# Kbuild splits paths at blanks, and the 6.1 kernel's Makefile refuses an M=
# with one: in a checkout whose path has a blank, build/ is a link to a
# directory without one (scripts/build-dir), and Kbuild gets the paths
# through it resolved. A kernel tree whose own path has a blank cannot build.
ifneq ($(word 2,$(CURDIR)),)
build-root := $(shell scripts/build-dir 2>&1)
ifneq ($(.SHELLSTATUS),0)
$(error $(build-root))
endif
else
build-root := $(CURDIR)/build
endif
kbuild-m = $(strip $(if $(filter build/%,$(KBUILD_DIR)), \
	$(build-root)/$(patsubst build/%,%,$(KBUILD_DIR)),$(abspath $(KBUILD_DIR))))
blank-problem = $(strip \
	$(if $(word 2,$(kdir-real)),$(kdir-var)=$(KDIR) is at "$(kdir-real)"$(comma) a path with a blank$(comma) \
	which Kbuild cannot handle: give a kernel build tree whose path has none) \
	$(if $(word 2,$(abspath $(O))),O=$(O) has a blank$(comma) which Kbuild cannot handle: \
	give a kernel output directory whose path has none))

.PHONY: all modules modules_install clean test host-test vm-test diff-test lint run run-host fuzz tsan-test \
	vm-modules-amd64 vm-modules-armhf vm-modules-arm64 initramfs-amd64 \
	initramfs-armhf initramfs-arm64 setup help kbuild-test guard-test \
	debug-kernel vm-modules-debug initramfs-debug soak \
	vm-modules-4.4 vm-modules-4.4-debug initramfs-4.4 initramfs-4.4-debug replay

all: modules

setup:
	scripts/setup

ifeq ($(KDIR),)
modules modules_install: setup
	$(MAKE) $@ KDIR=/usr/src/linux-headers-$$(cat $(VM)/abi)-amd64
else
# Kbuild's own checks plus one: a symbol that modpost cannot resolve fails
# the build (older kernels only warn, and link the .ko anyway: it goes). The output streams as it comes, with
# the staged copies' paths turned back into the repository's files.
modules:
	$(if $(blank-problem),$(error $(blank-problem)))
	$(if $(kdir-problem),$(error $(kdir-problem)))
	scripts/stage-sources $(KBUILD_DIR)
	@log=$(KBUILD_DIR)/kbuild.log; \
	{ $(MAKE) -C $(kdir-real) M=$(kbuild-m) \
		$(kbuild-vars) modules 2>&1; echo $$? >$$log.status; } | \
		sed -u -E '$(call repo-paths,$(kbuild-m))' | tee $$log; \
	status=$$(cat $$log.status); \
	if grep -q 'undefined!' $$log; then \
		rm -f $(KBUILD_DIR)/*.ko; \
		echo "error: undefined symbols in the modules (no .ko kept)" >&2; exit 1; fi; \
	exit $$status

modules_install: modules
	$(MAKE) -C $(kdir-real) M=$(kbuild-m) \
		$(kbuild-vars) modules_install
endif

# The VM test kernels (scripts/setup fetches them): Debian's amd64 kernel and
# its armhf armmp kernel, each with both modules and a busybox initramfs.
vm-modules-amd64: setup
	$(MAKE) modules STBSIM=y \
		KDIR=/usr/src/linux-headers-$$(cat $(VM)/abi)-amd64

vm-modules-armhf: setup
	$(MAKE) modules STBSIM=y KDIR=$(VM)/armhf/headers \
		ARCH=arm CROSS_COMPILE=arm-linux-gnueabihf-

vm-modules-arm64: setup
	$(MAKE) modules STBSIM=y KDIR=$(VM)/arm64/headers \
		ARCH=arm64 CROSS_COMPILE=aarch64-linux-gnu-

# The VM tests' static tools, one per arch: stbwrite (one write(2) and its
# result), stbdiff (the differential test's executor, tests/diff/), stbbad
# (bad input to every file, badinput.sh) and stbstress (many processes at
# once, failures toggled, stress.sh), stbwait (readers that wait for a
# change, poll.sh). The arch is the target's directory.
vm-cc-amd64 = gcc-12
vm-cc-armhf = arm-linux-gnueabihf-gcc-12
vm-cc-arm64 = aarch64-linux-gnu-gcc-12
vm-tool-cc = $(vm-cc-$(notdir $(@D))) -static -O2 -Wall -Wextra -Werror

$(VM)/%/stbwrite: tests/vm/stbwrite.c
	mkdir -p $(@D)
	$(vm-tool-cc) -o $@ $<

diff-sources = tests/diff/vm_diff.c tests/diff/diff_run.c
$(VM)/%/stbdiff: $(diff-sources) tests/diff/diff_run.h tests/vm/seeded_random.h \
		tests/fuse/home_log.h
	mkdir -p $(@D)
	$(vm-tool-cc) -I. -o $@ $(diff-sources)

# The files' kinds, initial texts and device rules that stbbad and
# stbstress check against (shared with the host tests and the fuzzer).
oracle-headers = tests/oracle/tree_fixture.h tests/oracle/device_rules.h

$(VM)/%/stbbad: tests/vm/stbbad.c tests/vm/seeded_random.h $(oracle-headers) \
		tests/fuse/home_log.h
	mkdir -p $(@D)
	$(vm-tool-cc) -I. -o $@ $<

$(VM)/%/stbstress: tests/vm/stbstress.c $(oracle-headers)
	mkdir -p $(@D)
	$(vm-tool-cc) -I. -o $@ $<

$(VM)/%/stbwait: tests/vm/stbwait.c
	mkdir -p $(@D)
	$(vm-tool-cc) -o $@ $<

vm-tools = $(addprefix $(VM)/$(1)/,stbwrite stbdiff stbbad stbstress stbwait)

# The table test's programs (tests/table/), which tests/table/run adds to
# the VM's /opt: the calls of ordinary programs, one row each, and a C++
# program with static libstdc++. Built as Debian builds programs
# (_FORTIFY_SOURCE), as their dynamic builds for the FUSE home are.
vm-cxx-amd64 = g++-12
vm-cxx-armhf = arm-linux-gnueabihf-g++-12
table-flags = -static -O2 -D_FORTIFY_SOURCE=2 -Wall -Wextra -Werror
$(VM)/%/stbtable: tests/table/stbtable.c
	mkdir -p $(@D)
	$(vm-cc-$(notdir $(@D))) $(table-flags) -o $@ $< -lpthread

$(VM)/%/stbtable-ofstream: tests/table/ofstream.cpp
	mkdir -p $(@D)
	$(vm-cxx-$(notdir $(@D))) $(table-flags) -o $@ $<

initramfs-amd64: vm-modules-amd64 $(call vm-tools,amd64)
	scripts/mkinitramfs /bin/busybox build/$$(cat $(VM)/abi)-amd64 \
		$(VM)/amd64/initramfs.cpio.gz $(call vm-tools,amd64)

initramfs-armhf: vm-modules-armhf $(call vm-tools,armhf)
	scripts/mkinitramfs $(VM)/armhf/busybox build/$$(cat $(VM)/abi)-armmp \
		$(VM)/armhf/initramfs.cpio.gz $(call vm-tools,armhf)

initramfs-arm64: vm-modules-arm64 $(call vm-tools,arm64)
	scripts/mkinitramfs $(VM)/arm64/busybox build/$$(cat $(VM)/abi)-arm64 \
		$(VM)/arm64/initramfs.cpio.gz $(call vm-tools,arm64)

# The debug kernel (KASAN, UBSAN, lockdep, kmemleak, KFENCE; built once per
# machine into a cache by scripts/debug-kernel) and its initramfs: the amd64
# one with the modules built for this kernel.
DEBUG_KDIR = $(shell scripts/debug-kernel --dir)

debug-kernel: setup
	scripts/debug-kernel >/dev/null

# (CC as the kernel names its compiler in CONFIG_CC_VERSION_TEXT, so that
# Kbuild finds the compiler the same)
vm-modules-debug: debug-kernel
	$(MAKE) modules STBSIM=y KDIR=$(DEBUG_KDIR) CC=gcc-12

initramfs-debug: initramfs-amd64 vm-modules-debug
	scripts/debug-initramfs $(VM)/amd64/initramfs.cpio.gz \
		build/$(notdir $(DEBUG_KDIR)) $(VM)/debug/initramfs.cpio.gz

# The box's kernel generation: the 4.4.178 ARMv7 plain and debug kernels
# (scripts/box-kernel; STB_KERNELS names their directory), each with both
# modules built against its own tree with the kernel's whole CC string, and
# the armhf initramfs with those modules in place of the 6.1 ones.
box-cc = arm-linux-gnueabihf-gcc-12 -mfloat-abi=soft
box-modules = kdir=$$(scripts/box-kernel $(1) --kdir) && \
	$(MAKE) modules STBSIM=y KDIR="$$kdir" \
	ARCH=arm CROSS_COMPILE=arm-linux-gnueabihf- CC="$(box-cc)"
box-initramfs = scripts/debug-initramfs $(VM)/armhf/initramfs.cpio.gz \
	build/4.4.178-$(1) $(VM)/$(2)/initramfs.cpio.gz

vm-modules-4.4: setup
	$(call box-modules,plain)

vm-modules-4.4-debug: setup
	$(call box-modules,debug)

initramfs-4.4: initramfs-armhf vm-modules-4.4
	$(call box-initramfs,plain,4.4)

initramfs-4.4-debug: initramfs-armhf vm-modules-4.4-debug
	$(call box-initramfs,debug,4.4-debug)

# The load and unload soak: SOAK_CYCLES (default 1000) rmmod/insmod cycles
# with a reader and a writer, on the debug and the amd64 kernel.
SOAK_CYCLES ?= 1000
soak: initramfs-amd64 initramfs-debug
	scripts/soak $(SOAK_CYCLES)

# make test: lint; then the VMs, and beside them at the lowest priority
# (scripts/beside, its output at the end) the builds of the host tests and
# the checks whose time does not depend on the CPUs they get; last the host
# tests, alone, as their waiters have bounds (and also when a VM failed).
test: setup
	$(MAKE) lint
	status=0; \
	scripts/beside build/test-beside.log $(MAKE) test-beside -- $(MAKE) test-vms || status=$$?; \
	$(MAKE) host-test && $(MAKE) tsan-test && $(MAKE) fuse-test && exit $$status

.PHONY: test-beside test-vms host-build tsan-build
# (with BUILD_JOBS compilers at a time: a flood of them, even at nice 19,
# slowed a VM of four vCPUs on two CPUs by 40 %, one at a time did not)
beside-jobs = $(shell echo $$(( ($$(nproc) + 3) / 4 )))
test-beside: export BUILD_JOBS = $(beside-jobs)
test-beside: setup
	$(MAKE) host-build
	$(MAKE) tsan-build
	$(MAKE) kbuild-test
	[ "$$(id -u)" -ne 0 ] || $(MAKE) unprivileged-test
	$(MAKE) guard-test
	$(MAKE) fuzz FUZZ_TIME=10
	$(MAKE) bench-host

test-vms: setup
	$(MAKE) vm-test
	$(MAKE) run-test
	$(MAKE) diff-test
	$(MAKE) table-vm
	$(MAKE) bench-smoke

# checkpatch, sparse and clang-format on the C glue, clang-format on the
# C++, shellcheck on the scripts (scripts/lint).
lint: setup
	scripts/lint
	tests/lint_files.sh
	tests/docs.sh

# The builds outside this Makefile (plain Kbuild, DKMS) and a box build;
# and the builds for kernels without tracepoints (tests/notrace.sh).
# The build refuses static constructors and undefined symbols, against each
# test kernel's headers (tests/build_guards.sh).
guard-test: setup
	tests/build_guards.sh amd64 /usr/src/linux-headers-$$(cat $(VM)/abi)-amd64
	tests/build_guards.sh armhf $(VM)/armhf/headers \
		ARCH=arm CROSS_COMPILE=arm-linux-gnueabihf-
	tests/build_guards.sh arm64 $(VM)/arm64/headers \
		ARCH=arm64 CROSS_COMPILE=aarch64-linux-gnu-
	$(if $(box-missing),@echo "skip build guards on 4.4: $(box-missing)", \
		kdir=$$(scripts/box-kernel plain --kdir) && \
		tests/build_guards.sh 4.4 "$$kdir" ARCH=arm \
		CROSS_COMPILE=arm-linux-gnueabihf- CC="$(box-cc)")

kbuild-test: setup
	$(if $(box-missing),@echo "skip the box build on 4.4: $(box-missing)")
	box=$(if $(box-missing),,$$(scripts/box-kernel plain --kdir)) && \
	tests/kbuild.sh /usr/src/linux-headers-$$(cat $(VM)/abi)-amd64 \
		$(VM)/armhf/headers $$box
	tests/notrace.sh /usr/src/linux-headers-$$(cat $(VM)/abi)-amd64
	$(if $(box-missing),@echo "skip the build without tracepoints on 4.4: $(box-missing)", \
		kdir=$$(scripts/box-kernel plain --kdir) && \
		tests/notrace.sh "$$kdir" ARCH=arm CROSS_COMPILE=arm-linux-gnueabihf- CC="$(box-cc)")

# As root: the build checks once more as the uid nobody, with a normal
# user's PATH and HOME, in a copy of the checkout (tests/unprivileged.sh).
.PHONY: unprivileged-test
unprivileged-test: setup
	tests/unprivileged.sh

# Benchmarks, no tests: stbtree against the reference module stbref.ko
# (bench/ref, built for them only and never installed) in the test VMs, and
# the core's instruction counts through the host model. bench counts guest
# instructions (on amd64, armhf and the box's 4.4 kernel), bench-time takes
# wall time on the emulator; bench-smoke is the short count that `make test`
# makes, so that the tool cannot rot.
.PHONY: bench bench-time bench-smoke bench-host
bench: initramfs-amd64 initramfs-armhf $(if $(box-missing),,initramfs-4.4)
	$(if $(box-missing),@echo "skip the bench on 4.4: $(box-missing)")
	bench/run amd64 armhf $(if $(box-missing),,4.4)

bench-time: initramfs-amd64 initramfs-armhf
	bench/run --time amd64 armhf

bench-smoke: initramfs-amd64
	bench/run --smoke amd64

bench-host: setup
	bench/host-run

# The same costs through the FUSE home, beside the VMs' (bench/host-home-run).
.PHONY: bench-host-home
bench-host-home: setup
	bench/host-home-run

# The box's 4.4 kernels come from STB_KERNELS (scripts/box-kernel): without
# them, their jobs are skipped with a line that says why; under CI=true they
# must be there.
box-missing = $(if $(filter true,$(CI)),,$(shell scripts/box-kernel --check 2>&1))

# make run with the user's own static program (ADD=, RUN=) in the amd64
# and the armhf VM (tests/run_add.sh), and scripts/vm-run with several
# scripts in one boot (tests/vm_batch.sh).
.PHONY: run-test
run-test: setup
	tests/run_add.sh amd64 armhf
	tests/vm_batch.sh

# (the kernels with the longest VMs first, so that on many CPUs theirs do
# not end last; scripts/vm-test builds each kernel's modules and initramfs
# beside the VMs before it)
vm-test: setup debug-kernel
	scripts/vm-test debug 4.4-debug armhf 4.4 amd64 arm64

# The differential test: the host model against the amd64 kernel and, in
# 4.4 read mode, the box's plain 4.4 kernel (scripts/diff-test; DIFF_SEED
# picks another seed, DIFF_COUNT_4_4 the number of sequences there).
DIFF_COUNT_4_4 ?= 300
diff-test: initramfs-amd64 $(if $(box-missing),,initramfs-4.4)
	$(host-lock) sh -c 'cmake -S . -B $(HOST_BUILD) -DCMAKE_BUILD_TYPE=Debug >/dev/null && \
		cmake --build $(HOST_BUILD) --target diff_host $(if $(fuse-missing),,$(fuse-targets))'
	scripts/diff-test
	$(if $(box-missing),@echo "skip diff-test on 4.4: $(box-missing)", \
		scripts/diff-test --kernel 4.4 $${DIFF_SEED:-1} $(DIFF_COUNT_4_4))

# The FUSE home (fuse/, preload/; CMake builds them when libfuse3 is
# there): the VM scripts that apply run against it, a C and a Python client
# under the preload, and bad input through it (tests/fuse/); as root, with
# a run as the user nobody. Its waiters have bounds: make test runs it
# after the host tests, alone.
.PHONY: fuse-test fuse-build
fuse-targets = stbtree-fuse stbtree-preload fuse-tools table-tools
fuse-missing = $(shell pkg-config --exists fuse3 2>/dev/null || \
	echo "no libfuse3 (pkg-config fuse3): apt-get install libfuse3-dev fuse3")
fuse-build: setup
	$(if $(fuse-missing),@echo "skip the FUSE home: $(fuse-missing)", \
		$(host-lock) sh -c 'cmake -S . -B $(HOST_BUILD) -DCMAKE_BUILD_TYPE=Debug >/dev/null && \
		cmake --build $(HOST_BUILD) -j $(BUILD_JOBS) --target $(fuse-targets)')

fuse-test: fuse-build
	$(if $(fuse-missing),@echo "skip fuse-test: $(fuse-missing)", \
		if ! [ -r /dev/fuse ] || ! [ -w /dev/fuse ]; then \
			echo "skip fuse-test: /dev/fuse ($$(stat -c '%a %U' /dev/fuse 2>/dev/null || echo missing)) does not let $$(id -un) mount: run it as root, or have root make /dev/fuse 0666 as Debian does"; \
			exit 0; fi; \
		status=0; \
		tests/fuse/run-vm-scripts || status=1; \
		tests/fuse/clients.sh || status=1; \
		tests/fuse/faults.py || status=1; \
		tests/table/run --home 6 4.4 || status=1; \
		exit $$status)

# The table test of the FUSE home's answers beside the kernel's
# (tests/table/): the same rows of calls in the amd64 6.1 and the plain 4.4
# VM and under the preload in the home. make test runs the VMs' side with
# the other VMs (table-vm, the rows kept in build/table/) and the home's in
# fuse-test; table-test runs both.
.PHONY: table-vm table-test
table-programs = $(foreach a,amd64 $(if $(box-missing),,armhf),$(VM)/$(a)/stbtable $(VM)/$(a)/stbtable-ofstream)
table-vm: initramfs-amd64 $(if $(box-missing),,initramfs-4.4) $(table-programs)
	tests/table/run --vm 6 4.4

table-test: fuse-build table-vm
	tests/table/run --home 6 4.4

# The host tests once more under ThreadSanitizer, in a build of their own;
# the first report fails the test that made it.
TSAN_BUILD ?= build/tsan
tsan-build:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSTB_SANITIZE=thread
	cmake --build $(TSAN_BUILD) -j $(BUILD_JOBS)

tsan-test: tsan-build
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(TSAN_BUILD) --output-on-failure -j4

# libFuzzer on the host model (scripts/fuzz): each target for FUZZ_TIME
# seconds with FUZZ_JOBS workers; make test runs each for 10 s.
FUZZ_TIME ?= 60
FUZZ_JOBS ?= 1
fuzz: setup
	scripts/fuzz $(FUZZ_TIME) $(FUZZ_JOBS)

# The test VM with both modules loaded, VM_ARCH (amd64, armhf or arm64)
# its arch; ADD="PATH..." puts files and directories into its /opt (static
# programs for that arch), RUN="COMMAND" runs a command from there at boot.
# The VM's shell reads the terminal: without one (and without RUN, whose
# output then comes back as a script's), say so before building.
VM_ARCH ?= amd64
run: export VM_ADD := $(ADD)
run: export VM_RUN := $(RUN)
run:
	$(if $(filter amd64 armhf arm64,$(VM_ARCH)),,$(error make run: VM_ARCH=$(VM_ARCH) is not amd64, armhf or arm64))
	$(if $(filter command line,$(origin ARCH)),$(error make run: the VM's arch is VM_ARCH=amd64, armhf or arm64 (ARCH=$(ARCH) is for the module build)))
	$(if $(RUN),,$(if $(shell [ -t 0 ] || echo no),$(error make run: the VM's shell needs a terminal (for commands from a file: scripts/vm-run SCRIPT, or RUN="COMMAND"))))
	$(MAKE) initramfs-$(VM_ARCH)
	scripts/vm-run --arch $(VM_ARCH)

# The module's tree on this machine, over FUSE (scripts/run-host): RUN's
# command, or an interactive shell, with its /proc/stb paths sent there;
# KERNEL=6 for the 6.x read. No VM and no root where /dev/fuse allows.
# RUN as given ($ and all), in the directory make was called from (the
# shell's PWD, also with make -C).
run-host: export RUN_HOST_COMMAND = $(value RUN)
run-host: export RUN_HOST_DIR := $(or $(PWD),$(CURDIR))
run-host:
	@cd "$$RUN_HOST_DIR" 2>/dev/null || cd "$(CURDIR)"; \
	if [ -n "$$RUN_HOST_COMMAND" ]; then \
		exec "$(CURDIR)/scripts/run-host" $(if $(KERNEL),--kernel $(KERNEL)) sh -c "$$RUN_HOST_COMMAND"; \
	else exec "$(CURDIR)/scripts/run-host" $(if $(KERNEL),--kernel $(KERNEL)); fi

# A box's record (stbtree-record) replayed against the stand-in drivers
# (scripts/stbtree-replay): in the FUSE home, or with VM_ARCH=ARCH given (also
# debug, 4.4 or 4.4-debug) in that test VM.
replay:
	$(if $(RECORD),,$(error make replay: RECORD=FILE names the record (stbtree-record wrote it on the box)))
	scripts/stbtree-replay $(if $(filter command line environment,$(origin VM_ARCH)),--vm $(VM_ARCH)) \
		$(RECORD)

# (diff-test builds in the same tree, maybe at the same time: make test
# builds the host tests beside the VMs)
host-lock = mkdir -p $(dir $(HOST_BUILD)) && flock $(HOST_BUILD).lock
host-build:
	$(host-lock) sh -c 'cmake -S . -B $(HOST_BUILD) -DCMAKE_BUILD_TYPE=Debug && \
		cmake --build $(HOST_BUILD) -j $(BUILD_JOBS)'

host-test: host-build
	ctest --test-dir $(HOST_BUILD) --output-on-failure -j4

# Keeps the fetched kernels (build/vm/abi, the images and ARM headers).
clean:
	rm -rf $(filter-out $(VM),$(wildcard build/*)) $(VM)/*/initramfs.cpio.gz \
		$(VM)/*/stbwrite $(VM)/*/stbdiff $(VM)/*/stbbad $(VM)/*/stbstress $(VM)/*/stbwait \
		$(VM)/*/bench-initramfs.cpio.gz

help:
	@echo 'Targets:'
	@echo '  all, modules     build stbtree.ko (and stbsim.ko, stbslow.ko with STBSIM=y) into build/<kernel>/'
	@echo '  modules_install  install them into the kernel'"'"'s module directory (INSTALL_MOD_PATH)'
	@echo '  test             lint, host tests (also under TSan), Kbuild and DKMS checks, 10 s of'
	@echo '                   each fuzz target, VM tests, the differential test, the FUSE home'"'"'s tests'
	@echo '  host-test        the host tests only (CMake, GoogleTest)'
	@echo '  tsan-test        the host tests under ThreadSanitizer (build/tsan)'
	@echo '  fuzz             the libFuzzer targets, FUZZ_TIME seconds each (build/fuzz)'
	@echo '  kbuild-test      plain Kbuild, DKMS and a box build (amd64, armhf and 4.4 trees)'
	@echo '  unprivileged-test  (as root) kbuild-test and the debug kernel as the uid nobody'
	@echo '  guard-test       builds with a static constructor or an undefined symbol fail'
	@echo '  vm-test          the VM tests only, on amd64, armhf, arm64, the debug kernel and 4.4 (STB_KERNELS)'
	@echo '  run-test         make run ADD= RUN= with a static program (amd64, armhf); vm-run with several scripts'
	@echo '  soak             1,000 rmmod/insmod cycles with a reader and a writer (SOAK_CYCLES=N)'
	@echo '  debug-kernel     build the KASAN/UBSAN/lockdep/kmemleak kernel once per machine'
	@echo '  diff-test        the host model and the FUSE home against the amd64 and the 4.4 kernel (DIFF_SEED=N)'
	@echo '  fuse-test        the VM scripts, a C and a Python client and bad input through the FUSE home (root)'
	@echo '  table-test       rows of calls in the amd64 and the 4.4 VM beside the FUSE home'"'"'s, row by row (root)'
	@echo '  lint             checkpatch, sparse, clang-format on the C glue and the C++; shellcheck; SPDX lines'
	@echo '  bench            stbtree against the reference module stbref.ko in guest instructions'
	@echo '                   (amd64, armhf and 4.4 VMs under QEMU'"'"'s icount, one CPU each)'
	@echo '  bench-time       the same in wall time on the emulator (amd64 and armhf, two CPUs each)'
	@echo '  bench-host       instruction counts of the core'"'"'s paths (callgrind)'
	@echo '  bench-host-home  open+read+close, writes and a wake-up through the FUSE home'
	@echo '  run-host         RUN= (or a shell) against the module'"'"'s tree over FUSE on this machine:'
	@echo '                   dynamically linked programs, no VM, no root (docs/host-home.md)'
	@echo '  run              boot the test VM with both modules loaded and open its shell'
	@echo '  replay           RECORD=FILE, a box'"'"'s record, against the stand-in drivers: the FUSE home,'
	@echo '                   or the test VM of VM_ARCH= (docs/host-home.md)'
	@echo '  setup            install the packages and fetch the test kernels (scripts/setup)'
	@echo '  clean            remove the builds (keeps the fetched kernels)'
	@echo 'Variables:'
	@echo '  KDIR=DIR         the kernel build directory (KERNEL_SRC works too; default:'
	@echo '                   the Debian amd64 kernel of the VM tests)'
	@echo '  O=DIR            the kernel'"'"'s separate output directory, if it has one'
	@echo '  ARCH=arm|arm64 CROSS_COMPILE=PREFIX  a cross build'
	@echo '  CC="..."         the compiler the kernel was built with, as its whole string'
	@echo '  KCXX="..."       the C++ compiler (default: the g++ beside CC)'
	@echo '  STBSIM=y         build the stand-in vendor drivers (test kernels only)'
	@echo '  INSTALL_MOD_PATH=DIR  the root that modules_install installs into'
	@echo '  VM_ARCH=amd64|armhf|arm64  the arch of make run'"'"'s VM (default amd64)'
	@echo '  ADD="PATH..."    make run: files and directories for the VM'"'"'s /opt (static programs)'
	@echo '  RUN="COMMAND"    make run: a command to run in /opt at boot; make run-host: the command'
	@echo '  KERNEL=4.4|6     make run-host: the sequential-file read of the box'"'"'s 4.4 (default) or 6.x'
	@echo '  VM_TIMEOUT=S     seconds a VM test may run (default 180, debug kernel 600)'
	@echo '  STB_JOBS=N       VMs that vm-test runs at once (default: half the CPUs)'
	@echo '  STB_BATCHES=N    VMs per kernel that share its VM scripts (default: STB_JOBS)'
	@echo '  STB_KERNELS=DIR  the box'"'"'s 4.4 test kernels (default: ../shared/kernels)'
	@echo '  FUZZ_TIME=S FUZZ_JOBS=N  seconds per fuzz target (default 60), its workers (1)'
	@echo '  BUILD_JOBS=N     compilers at a time in the host builds (default: no limit)'
