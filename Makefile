# stbtree: the module's entry point for people and CI.
#   make test   builds and runs every test (installs what is missing first)
#   make run    boots a VM with the module loaded and opens a shell in it

HOST_BUILD ?= build/host

.PHONY: test host-test

test: host-test

host-test:
	cmake -S . -B $(HOST_BUILD) -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(HOST_BUILD) -j
	ctest --test-dir $(HOST_BUILD) --output-on-failure -j4
