#!/usr/bin/env bash
# The SDL window path without a display: SDL's dummy video driver opens a
# window that shows nothing; the image makes a display, shows it, sets a
# cursor, resizes the window and reads the screen size through it.
set -uo pipefail
build="$1"
[[ -f "$build/morrow-test.image" ]] || { echo "no test image"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$build/morrow-test.image" "$work/t.image"
out="$(cd "$work" && SDL_VIDEODRIVER=dummy DISPLAY= timeout 60 "$build/morrow" t.image run DisplayTest showPattern 2>&1)"
rc=$?
if [[ $rc -ne 0 || "$out" != "'shown 320@240'" ]]; then
  echo "the window run failed: exit $rc"
  echo "$out"
  exit 1
fi
# Headless, the same program shows into the in-memory display and the
# screen is the headless one.
out="$(cd "$work" && timeout 60 "$build/morrow" --headless t.image run DisplayTest showPattern 2>&1)"
[[ "$out" == "'shown 640@480'" ]] || { echo "headless run: $out"; exit 1; }
exit 0
