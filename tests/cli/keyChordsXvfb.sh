#!/usr/bin/env bash
# Alt-chords in a real window under Xvfb: Alt with a letter reaches the
# image as a command key, so Alt-A selects all and Alt-P prints it as the
# Control chords do (tests/desktop/xvfb.sh).
set -uo pipefail
. "$(dirname "$0")/../desktop/xvfb.sh"
xprepare "$1" "$2" k.image
xstart "$work" k.image
fail() { echo "FAIL: $*"; echo "--- state"; cat "$work/state.txt" 2>/dev/null; echo "--- output"; cat "$work/morrow.out"; exit 1; }

newWorkspace 530 20
type '6 * 7'
key alt+a alt+p
probe 530 20 >/dev/null
grep -qx "6 \* 7 42" "$work/state.txt" || fail "Alt-A Alt-P did not print 42"
echo "Alt-chords: command keys"
