#!/usr/bin/env bash
# The desktop in a real window under Xvfb, driven by xdotool: print-it in a
# workspace, moving, resizing and closing a window, copy and paste between
# workspaces through the X clipboard, errors of do-its and the interrupt
# key, which leave the desktop working, and a snapshot saved from the
# desktop menu. The image's own state is read back through a do-it that
# writes it to a file (tests/desktop/xvfb.sh: probe).
set -uo pipefail
. "$(dirname "$0")/../desktop/xvfb.sh"
xprepare "$1" "$2" d.image
# SDL's dummy driver opens a window nobody sees: no desktop there, the
# banner as headless.
out="$(cd "$work" && SDL_VIDEODRIVER=dummy timeout 60 "$MORROW" d.image </dev/null 2>/dev/null)"
[[ "$out" == Morrow* ]] || { echo "under the dummy driver: $out"; exit 1; }
xstart "$work" d.image
fail() { echo "FAIL: $*"; echo "--- state"; cat "$work/state.txt" 2>/dev/null; echo "--- output"; cat "$work/morrow.out"; exit 1; }
# The text of the window titled $1 whose frame is $2 (or any), from the state.
textOf() { awk -v t="window $1 $2" 'index($0, t) == 1 {on = 1; next} on && /^end text/ {exit} on' "$work/state.txt"; }

# Print-it: 3 + 4 selected, Ctrl-P, and 7 follows, selected.
newWorkspace 530 20
type '3 + 4'
key ctrl+a ctrl+p
probe 530 20 >/dev/null
textOf Workspace "78@70 corner: 538@370" | grep -qx "text 7 selection 6 8" || fail "print-it selection"
textOf Workspace "78@70 corner: 538@370" | grep -qx "3 + 4 7" || fail "print-it text"

# The probe's window (at 102@90) is dragged by its title, resized by its
# handle; the first workspace is closed by its close box.
drag 300 100 350 150
drag 607 435 507 385
click 86 78
probe 530 20 >/dev/null
grep -q "^window Workspace 152@140 corner: 512@390" "$work/state.txt" || fail "move and resize"
grep -q "^3 + 4 7" "$work/state.txt" && fail "close"

# Copy in one workspace, paste in another: through the host's clipboard.
newWorkspace 530 20
type 'hello clipboard'
key ctrl+a ctrl+c
[[ "$(xclip -o -selection clipboard 2>/dev/null)" == "hello clipboard" ]] || fail "the X clipboard holds $(xclip -o -selection clipboard 2>&1)"
newWorkspace 530 20
key ctrl+v
type '!'
probe 530 20 >/dev/null
grep -qx "hello clipboard!" "$work/state.txt" || fail "paste"

# A do-it that raises an error opens a notifier; a syntax error is shown
# where it is; the desktop goes on.
newWorkspace 530 20
type '1/0'
key ctrl+d
newWorkspace 530 20
type '3 +'
key ctrl+p
probe 530 20 >/dev/null
grep -q "^window Error: " "$work/state.txt" || fail "no notifier"
grep -q "ZeroDivide\|divi" "$work/state.txt" || fail "the notifier does not show the error"
grep -q "^3 +.*->" "$work/state.txt" || fail "the syntax error is not shown in place"
kill -0 "$morrowPid" 2>/dev/null || fail "Morrow ended"

# A do-it that runs for ever stops at the interrupt key (Escape), which
# shows where it was; the desktop goes on.
newWorkspace 530 20
type '[true] whileTrue'
key ctrl+d
sleep 1
key Escape
probe 530 20 >/dev/null
grep -q "^window Interrupted" "$work/state.txt" || fail "the interrupt key"

# The host's window resized: so is the desktop.
xdotool windowsize "$wid" 800 560
sleep 1
probe 530 20 >/dev/null
grep -qx "desktop 800@560" "$work/state.txt" || fail "the desktop did not follow the window's size"

# Saved from the desktop menu, the image starts again with the same windows
# in the same places (and a new probe window in front).
windows() { grep "^window" "$work/state.txt" | sed 's/ focus$//'; }
windows >"$work/before.txt"
menuEntry 530 20 6
for _ in $(seq 200); do [[ "$work/d.image" -nt "$work/before.txt" ]] && break; sleep 0.1; done
xrestart "$work" d.image
probe 530 20 >/dev/null
windows | tail -n +2 | diff "$work/before.txt" - || fail "the windows after the snapshot"

# A command that never draws opens no window beside the desktop's.
cp "$build/morrow.image" "$work/e.image"
(cd "$work" && "$MORROW" e.image eval '(Delay forMilliseconds: 700) wait. 7' >"$work/eval.out") &
sleep 0.4
[[ "$(xdotool search --name 'Morrow! \(.*e\.image\)' | wc -l)" == 0 ]] || fail "eval opened a window"
wait $!
[[ "$(cat "$work/eval.out")" == 7 ]] || fail "eval beside the desktop: $(cat "$work/eval.out")"
exit 0
