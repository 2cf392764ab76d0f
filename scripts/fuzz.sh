#!/usr/bin/env bash
# Fuzzes the picture readers with libFuzzer under ASan and UBSan.
# Usage: scripts/fuzz.sh [seconds-per-target, default 60]
# Builds in build-fuzz/ beside the sources; each target runs on a copy of its
# committed seed corpus in a temporary folder. Exits non-zero on any crash,
# leak, timeout or out-of-memory report.
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"

CC=clang CXX=clang++ cmake -S "$root/tests/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

status=0
for target in bmp jpeg; do
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  cp "$root/tests/fuzz/corpus/$target/." "$work/$target/corpus/" -r
  echo "fuzz_$target: ${seconds}s"
  # Inputs of at most 4096 bytes claim at most 134 megapixels (32768 per
  # byte). The slowest of those, a progressive picture through the 8-bit
  # display's two-pass palette, takes about 7 s on a 2-core machine, so a
  # timeout of 30 s reports only a real hang. libjpeg's memory is capped at
  # 1 GiB and a BMP keeps only its display size, so an OOM report means a
  # bound is missing.
  if ! "$build/fuzz_$target" "$work/$target/corpus" \
      -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -timeout=30 \
      -artifact_prefix="$work/$target/artifacts/" -print_final_stats=1 \
      >"$work/$target/log" 2>&1; then
    status=1
    echo "fuzz_$target FAILED:"
    grep -E "ERROR|SUMMARY|Test unit written|==[0-9]+==" "$work/$target/log" | head -20 || true
    keep="$build/artifacts-$target"
    mkdir -p "$keep"
    cp "$work/$target/artifacts/"* "$keep/" 2>/dev/null || true
    cp "$work/$target/log" "$keep/log"
    echo "  artifacts and log kept in $keep"
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$work/$target/log" | sed "s/^/  /" || true
done
exit "$status"
