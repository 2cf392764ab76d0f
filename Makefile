# The commands of the project: `make run`, `make test` and `make portable`.
# Each installs what it needs first (scripts/setup.sh, Debian packages):
# `make run` only what the program and its demo need, `make portable` that
# and what the program file is packed with, `make test` the rest.

BUILD      ?= build
BUILD_SAN  ?= build-san
BUILD_TSAN ?= build-tsan
PORTABLE_BUILD ?= build-portable
JOBS       ?= $(shell nproc)

# The tests build the program three ways; ccache keeps the compiled objects
# between builds and clones (keyed by paths below the clone, not the clone's
# place), where setup has installed it.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
CACHED = $$(command -v ccache >/dev/null && echo -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

.PHONY: run test portable setup setup-run setup-portable build build-san build-tsan clean

setup:
	@bash scripts/setup.sh test

setup-run:
	@bash scripts/setup.sh run

setup-portable:
	@bash scripts/setup.sh portable

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMAROLL_TESTS=ON $(CACHED)
	cmake --build $(BUILD) -j$(JOBS)

build-san: setup
	cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DLUMAROLL_SANITIZE=ON $(CACHED)
	cmake --build $(BUILD_SAN) -j$(JOBS)

# ThreadSanitizer: only the test programs of threaded code that need no
# QApplication (Qt itself is not instrumented): the look-ahead's, the
# helpers that read folders for the walk, and the confinement's.
build-tsan: setup
	cmake -S . -B $(BUILD_TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CACHED) \
	  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
	cmake --build $(BUILD_TSAN) -j$(JOBS) --target test_lookahead test_scanio test_confine

# Builds only what the demo runs, the program, the sample generator and the
# window waiter that drives it without a display, configured without the
# tests (which need packages only `make test` installs); the build's output
# goes to a log that is shown only when the build fails.
RUN_LOG = $(BUILD)/make-run.log
RUN_FAILED = { cat $(RUN_LOG); echo "run: the build failed; its log is $(RUN_LOG)" >&2; exit 1; }
run: setup-run
	@mkdir -p $(BUILD)
	@echo "run: configuring the build (log: $(RUN_LOG))"
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMAROLL_TESTS=OFF >$(RUN_LOG) 2>&1 || $(RUN_FAILED)
	@echo "run: compiling lumaroll and the demo's tools"
	@cmake --build $(BUILD) -j$(JOBS) --target lumaroll lumaroll_samples wait_window >>$(RUN_LOG) 2>&1 || $(RUN_FAILED)
	@bash scripts/run-demo.sh $(BUILD)

# dist/lumaroll: the program in one file, with the libraries a desktop does
# not have, to copy into a folder of pictures on any x86-64 Linux. A build
# folder configured before (the tests') is used as it is.
portable: setup-portable
	cmake -S . -B $(PORTABLE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  $(if $(wildcard $(PORTABLE_BUILD)/CMakeCache.txt),,-DLUMAROLL_TESTS=OFF)
	cmake --build $(PORTABLE_BUILD) -j$(JOBS) --target lumaroll_portable lumaroll_launcher lumaroll_pack lumaroll_opengl
	bash scripts/portable.sh $(PORTABLE_BUILD) dist/lumaroll

# The tests run the program file too, packed from the tests' build.
test: PORTABLE_BUILD = $(BUILD)
test: build build-san build-tsan portable
	@bash scripts/test.sh $(BUILD) $(BUILD_SAN) $(BUILD_TSAN)

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_TSAN) $(PORTABLE_BUILD) dist
