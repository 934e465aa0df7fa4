#!/usr/bin/env bash
# The development tools in a real window under Xvfb, driven by xdotool: a
# class defined and a method added and edited in the browser, the running
# image answering each accepted version, a syntax error installing nothing,
# a Dictionary inspected from a workspace, and the debugger opened on a
# do-it stopped by the interrupt key (tests/desktop/xvfb.sh).
set -uo pipefail
. "$(dirname "$0")/../desktop/xvfb.sh"
xprepare "$1" "$2" d.image
xstart "$work" d.image
fail() { echo "FAIL: $*"; echo "--- state"; cat "$work/state.txt" 2>/dev/null; echo "--- output"; cat "$work/morrow.out"; exit 1; }

# Room for the tools: the desktop follows the host's window.
xdotool windowsize "$wid" 1000 740
sleep 1
# The browser from the desktop menu opens at 78@70, 640@440: four lists
# across the top 40%, the code below.
menuEntry 530 20 3
# Workspaces cascade over its top left, never over its bottom right: a
# click there brings it to the front first.
front() { click 700 490; }
category() { front; click 90 99; }
protocol() { front; click 408 99; }
method() { front; click 568 99; }
code() { click 300 330; key ctrl+a; type "$1"; key ctrl+s; }
# The value of an expression, printed in a new workspace.
answer() {
  newWorkspace 760 20
  type "$1"
  key ctrl+a ctrl+p
  probe 760 40 >/dev/null
}

category
code "Object subclass: #ToolsProbe instanceVariableNames: '' classVariableNames: '' poolDictionaries: '' category: 'Tools-Probe'"
protocol
code "answer ^42"
answer "ToolsProbe new answer"
grep -qx "ToolsProbe new answer 42" "$work/state.txt" || fail "the accepted method"
grep -q "^> answer" "$work/state.txt" || fail "the browser does not show the new method"

# Edited: a syntax error changes nothing, a correct version is answered.
method
code "answer ^43 +"
answer "ToolsProbe new answer"
grep -qx "ToolsProbe new answer 42" "$work/state.txt" || fail "a syntax error installed the method"
grep -q "^answer ^43 +.*->" "$work/state.txt" || fail "the syntax error is not shown"
method
code "answer ^43"
answer "ToolsProbe new answer"
grep -qx "ToolsProbe new answer 43" "$work/state.txt" || fail "the edited method"

# Inspect-it on a Dictionary: its key listed.
newWorkspace 760 20
type "Dictionary new at: #k put: 5; yourself"
key ctrl+a ctrl+i
probe 760 40 >/dev/null
grep -q "^window Dictionary" "$work/state.txt" || fail "no inspector"
grep -qx "  #k" "$work/state.txt" || fail "the inspector does not list the key"

# Escape stops a do-it that runs long; its notifier's Debug opens the
# debugger on the frames where it was.
newWorkspace 760 20
type '[true] whileTrue'
key ctrl+d
sleep 1
key Escape
answer "((Desktop current windows detect: [:w | w title = 'Interrupted']) pane debug pane model labels includes: 'WorkspacePane>>doIt')"
grep -q "^((Desktop.* true$" "$work/state.txt" || fail "no debugger on the interrupted do-it"
kill -0 "$morrowPid" 2>/dev/null || fail "Morrow ended"
exit 0
