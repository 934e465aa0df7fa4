#!/usr/bin/env bash
# The debugger and the file tools in a real window under Xvfb, driven by
# xdotool: a class filed in through the file list; its method's ZeroDivide,
# printed in a workspace, debugged: Restart and Over move the highlighted
# send, an edited method accepted and proceeded gives the workspace the new
# answer; then Morrow killed with -9 and the lost changes filed in again
# from the change list (tests/desktop/xvfb.sh).
set -uo pipefail
. "$(dirname "$0")/../desktop/xvfb.sh"
xprepare "$1" "$2" d.image
mkdir "$work/src"
cat >"$work/src/probe.st" <<'EOF'
Object subclass: #DebugProbe
	instanceVariableNames: ''
	classVariableNames: ''
	poolDictionaries: ''
	category: 'Tools-Probe'!

!DebugProbe methodsFor: 'probing'!
ratio
	| a b |
	a := 3 + 4.
	b := a * 2.
	^a + b / 0
! !
EOF
xstart "$work" d.image
fail() { echo "FAIL: $*"; echo "--- state"; cat "$work/state.txt" 2>/dev/null; echo "--- output"; cat "$work/morrow.out"; exit 1; }

xdotool windowsize "$wid" 1000 740
sleep 1
# The origin "X Y" of the window whose title begins with $1, from the last state.
origin() { sed -n "s|^window $1.* \([0-9]*\)@\([0-9]*\) corner: .*|\1 \2|p" "$work/state.txt" | head -1; }
# A click at (dx, dy) in the window at origin $wx $wy.
inWindow() { click "$((wx + $1))" "$((wy + $2))" "${3:-1}"; }
# The state, written by a workspace that closes itself again.
look() {
  rm -f "$work/state.txt"
  newWorkspace 760 20
  type "Desktop current writeStateTo: 'state.txt'. Desktop current windows first close"
  key ctrl+d
  for _ in $(seq 200); do [[ -s "$work/state.txt" ]] && break; sleep 0.1; done
  [[ -s "$work/state.txt" ]] || fail "no state written" >&2
  cat "$work/state.txt"
}
find() { look >/dev/null; read -r wx wy <<<"$(origin "$1")"; [[ -n "$wx" ]] || fail "no window $1"; }
# Lines of a list at the top of a window: the n-th one's centre.
line() { echo $((29 + 15 * ($1 - 1))); }
# A right click at (dx, dy), then the menu's n-th entry (just below and right).
menu() { inWindow "$1" "$2" 3; inWindow "$(($1 + 30))" "$(($2 + 13 + 19 * ($3 - 1)))"; }

# The file list (the desktop menu's fourth entry): into src/, probe.st filed in.
menuEntry 530 20 4
find /
inWindow 60 "$(line 2)"
inWindow 60 "$(line 2)"
menu 60 "$(line 2)" 1
key Return

# printed: the notifier, then its Debug.
newWorkspace 760 20
type "DebugProbe new ratio"
key ctrl+a ctrl+p
find "Error: division by zero"
menu 200 100 1

# The debugger (600 x 480) opens where the notifier was: moved down left,
# clear of where the state is asked for. Buttons across its top, then the
# frames; the fifth is DebugProbe>>ratio, under the error's and the division's.
drag $((wx + 300)) $((wy + 8)) 310 158
wx=10 wy=150
front() { inWindow 300 8; }
button() { front; inWindow $((51 + 99 * ($1 - 1))) 34; }
selection() { awk '/^window Error/ {f = 1} f && /^text [0-9]+ selection/ {print $4; exit}' "$work/state.txt"; }
front
inWindow 100 $((57 + 15 * 4))
grep -q "^> DebugProbe>>ratio" <(look) || fail "the method's frame is not selected"
button 2
find "Error: division by zero"
first="$(selection)"
button 4
button 4
find "Error: division by zero"
second="$(selection)"
# The sends of 3 + 4, then (after a * 2) of a + b.
[[ "$first" == 24 && "$second" == 46 ]] || fail "the highlight is at $first then $second, not 24 then 46"

# A new version accepted restarts the frame; Proceed answers in the workspace.
front
inWindow 300 290
key ctrl+a
type "ratio ^1 / 2"
key ctrl+s
button 1
grep -qx "DebugProbe new ratio (1/2)" <(look) || fail "proceeding does not answer the new version"

# Killed: the changes since the image was saved come back from the change list.
kill -9 "$morrowPid"
xrestart "$work" d.image
xdotool windowsize "$wid" 1000 740
sleep 1
menuEntry 530 20 5
find "Changes"
menu 60 "$(line 1)" 2
menu 60 "$(line 1)" 3
newWorkspace 760 20
type "DebugProbe new ratio"
key ctrl+a ctrl+p
grep -qx "DebugProbe new ratio (1/2)" <(look) || fail "the change list does not recover the method"
kill -0 "$morrowPid" 2>/dev/null || fail "Morrow ended"
exit 0
