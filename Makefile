# The two commands: `make run` plays the game, `make test` runs every test.
# Both install what a fresh Debian 12 machine lacks, then configure and build.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: run test setup build

setup:
	@scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	$(BUILD)/src/ui/quorvax

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)
