#!/usr/bin/env bash
# The window's title follows the image's name when the image renames itself
# (a do-it in the desktop under Xvfb).
set -uo pipefail
. "$(dirname "$0")/../desktop/xvfb.sh"
xprepare "$1" "$2" t.image
xstart "$work" t.image
xdotool getwindowname "$wid" | grep -q '/t\.image)$' || { echo "FAIL: first title $(xdotool getwindowname "$wid")"; exit 1; }
newWorkspace 530 20
type "Smalltalk imageName: 'renamed.image'"
key ctrl+d
for _ in $(seq 50); do xdotool getwindowname "$wid" | grep -q '/renamed\.image)$' && break; sleep 0.1; done
xdotool getwindowname "$wid" | grep -q '/renamed\.image)$' ||
  { echo "FAIL: the title is still '$(xdotool getwindowname "$wid")'"; cat "$work/morrow.out"; exit 1; }
echo "window title: follows the image name"
