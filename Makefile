# The two commands: `make run` plays the game, `make test` runs every test.
# Both install what a fresh Debian 12 machine lacks, then configure and build: `make run` only
# what the game needs, `make test` everything.
BUILD ?= build
PACKAGE_BUILD ?= build-package
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
WEB_BUILD ?= build-web
PORT ?= 8420
EMSCRIPTEN_ENV = NODE_PATH=/usr/share/nodejs
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVAX_WEB_SITE=$(abspath $(WEB_BUILD))/site

.PHONY: run test test-repeat setup build package test-sanitized longplay fuzz bench web web-site serve scores

setup:
	@scripts/setup.sh test

# A new build folder leaves the tests out (they need GoogleTest); one that has them keeps them.
run:
	@scripts/setup.sh run
	@$(CONFIGURE) $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DQUORVAX_TESTS=OFF) >/dev/null
	@cmake --build $(BUILD) --target quorvax -j$(JOBS)
	$(BUILD)/src/ui/quorvax

build: setup
	@$(CONFIGURE) -DQUORVAX_TESTS=ON >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

# The sanitized tests run even when a plain one failed, so one failure hides no other.
test: build web
	@status=0; \
	(cd $(BUILD) && ctest --output-on-failure -j$(JOBS)) || status=1; \
	$(MAKE) --no-print-directory test-sanitized || status=1; \
	if [ $$status -ne 0 ]; then echo "make test: some tests failed (see above)" >&2; fi; \
	exit $$status

# One label of tests N times in a row, each run whole and in parallel, stopping at the first
# failure: `make test-repeat LABEL=web N=20`. LABEL=all repeats every test of the build.
LABEL ?= all
N ?= 20
test-repeat: build web
	@scripts/test_repeat.sh $(BUILD) $(LABEL) $(N) $(JOBS)

# The Debian packages, quorvax_<version>_<arch>.deb and quorvax-scores_<version>_<arch>.deb,
# built in their own folder without the tests, with Debian's hardening flags.
package:
	@scripts/setup.sh package
	@cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVAX_TESTS=OFF >/dev/null
	@cmake --build $(PACKAGE_BUILD) -j$(JOBS)
	cd $(PACKAGE_BUILD) && cpack

# The game in the browser: `make web` builds the site (one page with the core inside, icons,
# manifest, service worker) into $(WEB_BUILD)/site with Debian's Emscripten; `make serve` serves
# it on 127.0.0.1. Emscripten's JavaScript optimizer finds Debian's acorn only through NODE_PATH
# when Node is not Debian's. Built for speed (-O3), not size: the browser compiles WebAssembly a
# function at its first call, and with more inlined the core calls fewer before its first frame.
web: setup
	@$(MAKE) --no-print-directory web-site

# The site alone, for targets that did their own set-up.
web-site:
	@$(EMSCRIPTEN_ENV) emcmake cmake -S . -B $(WEB_BUILD) -DQUORVAX_WEB=ON \
	  -DCMAKE_BUILD_TYPE=Release >/dev/null
	@$(EMSCRIPTEN_ENV) cmake --build $(WEB_BUILD) --target site -j$(JOBS)
	@echo "web: the site is in $(WEB_BUILD)/site"

serve: web
	@python3 scripts/serve_web.py --port $(PORT) $(WEB_BUILD)/site

# The score table: builds the site and the server, and serves both on 127.0.0.1 (SCORES_PORT)
# with the table in an SQLite file (SCORES_DB) that it creates once and keeps.
SCORES_PORT ?= 8430
SCORES_DB ?= quorvax-scores.sqlite
scores:
	@scripts/setup.sh scores
	@$(MAKE) --no-print-directory web-site
	@$(CONFIGURE) $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DQUORVAX_TESTS=OFF) >/dev/null
	@cmake --build $(BUILD) --target quorvax-scores -j$(JOBS)
	$(BUILD)/src/scores/quorvax-scores serve --listen 127.0.0.1:$(SCORES_PORT) \
	  --database sqlite:$(SCORES_DB) --site $(WEB_BUILD)/site

# Robustness and speed. `make test` also runs the core's tests, the runner's script engine
# and the short long play under AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZED ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_RUNS ?= 10000000
FUZZ_JOBS ?= $(JOBS)
LONGPLAY_SEEDS ?= 24
LONGPLAY_HOURS ?= 4
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 UBSAN_OPTIONS=print_stacktrace=1

test-sanitized: setup
	@cmake -S . -B $(SANITIZED) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVAX_SANITIZE=ON -DQUORVAX_GUI=OFF >/dev/null
	@cmake --build $(SANITIZED) -j$(JOBS)
	cd $(SANITIZED) && $(SANITIZER_ENV) ctest --output-on-failure -j$(JOBS)

# Hours of random play and a run through every stage to the last, every tick checked, under
# the sanitizers.
longplay: setup
	@cmake -S . -B $(SANITIZED) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVAX_SANITIZE=ON -DQUORVAX_GUI=OFF >/dev/null
	@cmake --build $(SANITIZED) --target quorvax-longplay -j$(JOBS)
	$(SANITIZER_ENV) $(SANITIZED)/tests/fuzz/quorvax-longplay --seed 1 --seeds $(LONGPLAY_SEEDS) --hours $(LONGPLAY_HOURS)
	$(SANITIZER_ENV) $(SANITIZED)/tests/fuzz/quorvax-longplay --seed 1000 --seeds 4 --hours $(LONGPLAY_HOURS) --bulk
	$(SANITIZER_ENV) $(SANITIZED)/tests/fuzz/quorvax-longplay --marathon 32800

# libFuzzer on the runner's script reader and the core, built with clang and the sanitizers.
fuzz: setup
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DQUORVAX_SANITIZE=ON -DQUORVAX_GUI=OFF \
	  -DQUORVAX_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) --target script_fuzzer -j$(JOBS)
	$(SANITIZER_ENV) scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_RUNS) $(FUZZ_JOBS)

# One table: the runner on a virtual hour, and the game in Xvfb against a bare Qt window.
bench: build web
	python3 bench/run_bench.py --build $(BUILD)
	/usr/bin/python3 bench/web_bench.py --site $(WEB_BUILD)/site
	python3 bench/scores_bench.py --build $(BUILD)
	python3 tests/scores/test_load.py --server $(BUILD)/src/scores/quorvax-scores --p99-most 0.1
