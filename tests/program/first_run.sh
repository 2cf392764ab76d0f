#!/usr/bin/env bash
# The README's first command as a new user meets it: a fresh clone of
# COMMIT (default HEAD) of this repository, then `make run` without a
# display, with its own build folder and none of the tests' variables; then
# `make portable` there and the same demo with the program file it made.
# Fails unless each ends with status 0 having stepped through the demo's
# pictures (names and sizes in the captions) and saved every screenshot as
# tests/fixtures/demo_run.txt lists.
#   first_run.sh [COMMIT]
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
EXPECTED=$ROOT/tests/fixtures/demo_run.txt
COMMIT=$(git rev-parse --verify "${1:-HEAD}^{commit}") || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/lumaroll-first-run.XXXXXX") || exit 1
trap 'rm -rf "$WORK"' EXIT
CLONE=$WORK/lumaroll
git clone -q --no-checkout "$ROOT" "$CLONE" && git -C "$CLONE" checkout -q "$COMMIT" || fail "cannot clone $COMMIT"

# as_new_user CMD...: runs CMD in the clone with only what a login shell has.
as_new_user()
{
    (cd "$CLONE" && env -i HOME="$HOME" PATH="$PATH" USER="${USER:-root}" LOGNAME="${LOGNAME:-root}" \
        ${LANG:+LANG="$LANG"} TERM=dumb "$@")
}

# demo_checked WHAT CMD...: runs CMD, which runs the demo, and compares what
# it says it showed and saved with the demo's list; each screenshot must be
# a PNG of the virtual screen's 1024 x 768.
demo_checked()
{
    local what=$1 log=$WORK/$1.log rc shot size
    shift
    echo "first-run: $what"
    as_new_user "$@" >"$log" 2>&1
    rc=$?
    cat "$log"
    [ "$rc" -eq 0 ] || fail "$what ended with status $rc"
    # The clone's place and the windows' places are this run's own.
    grep -E '^(-- |   |screenshots: )' "$log" | sed -e "s|$CLONE/||g" -e 's/ (window [^)]*)$//' >"$WORK/$what.seen"
    diff -u "$EXPECTED" "$WORK/$what.seen" || fail "$what did not show and save what the demo shows and saves (- expected, + seen)"
    for shot in $(sed -n 's|^   \(shots/.*\)|\1|p' "$EXPECTED"); do
        [ -s "$CLONE/$shot" ] || fail "$what saved no $shot"
        size=$(od -An -tx1 -j16 -N8 "$CLONE/$shot" | tr -d ' \n')
        [ "$(head -c8 "$CLONE/$shot" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] &&
            [ "$size" = 0000040000000300 ] || fail "$what: $shot is not a PNG of 1024 x 768"
    done
}

demo_checked make-run make run
# The program file, made alone in a build folder of its own, in the same demo.
as_new_user make portable >"$WORK/make-portable.log" 2>&1 || { cat "$WORK/make-portable.log"; fail "make portable failed"; }
[ -x "$CLONE/dist/lumaroll" ] || fail "make portable made no dist/lumaroll"
demo_checked portable-run bash scripts/run-demo.sh build dist/lumaroll
echo "first-run: make run and the portable file work in a fresh clone of $COMMIT"
