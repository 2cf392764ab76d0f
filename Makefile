# The two commands of the project: `make run` and `make test`.
# Both install what they need first (scripts/setup.sh, Debian packages).

BUILD      ?= build
BUILD_SAN  ?= build-san
JOBS       ?= $(shell nproc)

.PHONY: run test setup build build-san clean

setup:
	@bash scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

build-san: setup
	cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DLUMAROLL_SANITIZE=ON
	cmake --build $(BUILD_SAN) -j$(JOBS)

run: build
	@bash scripts/run-demo.sh $(BUILD)

test: build build-san
	@bash scripts/test.sh $(BUILD) $(BUILD_SAN)

clean:
	rm -rf $(BUILD) $(BUILD_SAN)
