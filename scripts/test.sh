#!/usr/bin/env bash
# Runs every test: the unit and window tests in the normal build and again
# under AddressSanitizer and UndefinedBehaviorSanitizer, the threads of the
# look-ahead, the scan and the confinement under ThreadSanitizer, and the fuzzers briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
BUILD_SAN=${2:-build-san}
BUILD_TSAN=${3:-build-tsan}
JOBS=$(nproc)

export QT_QPA_PLATFORM=offscreen:configfile=$PWD/tests/fixtures/offscreen-1024x768.json
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}

echo "== tests (build: $BUILD)"
ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS"

echo "== tests under ASan + UBSan (build: $BUILD_SAN)"
# The desktops (KWin, Xfce, sway) test placement, the real network
# clients test the clients' answers, and the portable file brings its own
# build of the program, which the sanitizers add nothing to: once, in the
# plain build.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
ctest --test-dir "$BUILD_SAN" --output-on-failure -j"$JOBS" -E '^program\.(desktop|netshare|portable)\.'

echo "== the look-ahead, the helpers reading folders and the confinement under ThreadSanitizer (build: $BUILD_TSAN)"
TSAN_OPTIONS=halt_on_error=1 "$BUILD_TSAN/tests/test_lookahead"
TSAN_OPTIONS=halt_on_error=1 "$BUILD_TSAN/tests/test_scanio"
TSAN_OPTIONS=halt_on_error=1 "$BUILD_TSAN/tests/test_confine"

echo "== fuzzing the picture readers (20 s each)"
bash scripts/fuzz.sh 20
