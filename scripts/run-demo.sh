#!/usr/bin/env bash
# Starts the program in a folder of sample pictures.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
DEMO=demo
mkdir -p "$DEMO"
cp "$BUILD/lumaroll" "$DEMO/lumaroll"
exec "$DEMO/lumaroll"
