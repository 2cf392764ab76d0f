# The two commands of the project: `make run` and `make test`.
# Each installs what it needs first (scripts/setup.sh, Debian packages):
# `make run` only what the program and its demo need, `make test` the rest.

BUILD      ?= build
BUILD_SAN  ?= build-san
BUILD_TSAN ?= build-tsan
JOBS       ?= $(shell nproc)

.PHONY: run test setup setup-run build build-san build-tsan clean

setup:
	@bash scripts/setup.sh test

setup-run:
	@bash scripts/setup.sh run

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMAROLL_TESTS=ON
	cmake --build $(BUILD) -j$(JOBS)

build-san: setup
	cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DLUMAROLL_SANITIZE=ON
	cmake --build $(BUILD_SAN) -j$(JOBS)

# ThreadSanitizer: only the test programs of threaded code that need no
# QApplication (Qt itself is not instrumented): the look-ahead's, the
# helpers that read folders for the walk, and the confinement's.
build-tsan: setup
	cmake -S . -B $(BUILD_TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
	cmake --build $(BUILD_TSAN) -j$(JOBS) --target test_lookahead test_scanio test_confine

# Builds only what the demo runs, the program and the sample generator,
# configured without the tests (which need packages only `make test`
# installs); the build's output goes to a log that is shown only when the
# build fails.
RUN_LOG = $(BUILD)/make-run.log
run: setup-run
	@mkdir -p $(BUILD)
	@echo "run: building lumaroll (log: $(RUN_LOG))"
	@{ cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMAROLL_TESTS=OFF && \
	   cmake --build $(BUILD) -j$(JOBS) --target lumaroll lumaroll_samples; } >$(RUN_LOG) 2>&1 || \
	 { cat $(RUN_LOG); echo "run: the build failed; its log is $(RUN_LOG)" >&2; exit 1; }
	@bash scripts/run-demo.sh $(BUILD)

# The portable program file too: tests run it in minimal Debian systems.
test: build build-san build-tsan portable
	@bash scripts/test.sh $(BUILD) $(BUILD_SAN) $(BUILD_TSAN)

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_TSAN)
