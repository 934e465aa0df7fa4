# Helpers for driving Morrow's desktop under Xvfb with real input (sourced).
# xprepare copies the default image into a test's scratch directory;
# xstart WORKDIR IMAGE starts a private X server and Morrow on IMAGE in
# WORKDIR; xwindow finds Morrow's window; click/drag/type/key send input at
# window coordinates; probe has the image write its desktop's state (a
# do-it typed into a workspace of its own) and prints it.

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

xskip() { echo "skipped: $*"; exit 77; }

# xprepare BUILD SOURCE IMAGE sets build, source and MORROW, and copies the
# default image into a fresh scratch directory, work, as IMAGE.
xprepare() {
  build="$(cd "$1" && pwd)" source="$(cd "$2" && pwd)"
  [[ -f "$build/morrow.image" ]] || { echo "no default image"; exit 77; }
  MORROW="$build/morrow"
  work="$(mktemp -d)"
  cp "$build/morrow.image" "$work/$3"
}

xstart() {
  local work="$1" image="$2" n
  command -v Xvfb >/dev/null && command -v xdotool >/dev/null || xskip "no Xvfb or xdotool"
  for n in $(seq 91 140); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfbPid=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 || xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
    kill -0 "$xvfbPid" 2>/dev/null && break
    xvfbPid=""
  done
  [[ -n "${xvfbPid:-}" ]] || xskip "Xvfb does not start"
  (cd "$work" && exec "$MORROW" "$image" >"$work/morrow.out" 2>&1) &
  morrowPid=$!
  trap 'xstop' EXIT
  xwindow
}

# Morrow ended and started again on the same image.
xrestart() {
  kill "$morrowPid" 2>/dev/null
  wait "$morrowPid" 2>/dev/null
  (cd "$work" && exec "$MORROW" "$2" >>"$work/morrow.out" 2>&1) &
  morrowPid=$!
  xwindow
}

xstop() {
  [[ -n "${morrowPid:-}" ]] && kill "$morrowPid" 2>/dev/null
  [[ -n "${xvfbPid:-}" ]] && kill "$xvfbPid" 2>/dev/null
  wait 2>/dev/null
  [[ -n "${work:-}" ]] && rm -rf "$work"
}

xwindow() {
  local geometry=""
  # SDL may replace the window it first maps: take the one whose geometry
  # can still be read.
  for _ in $(seq 100); do
    wid="$(timeout 20 xdotool search --sync --name 'Morrow!' | tail -1)"
    [[ -n "$wid" ]] || { echo "no Morrow window"; cat "$work/morrow.out"; exit 1; }
    geometry="$(xdotool getwindowgeometry --shell "$wid" 2>/dev/null)" && break
    geometry=""
    sleep 0.1
  done
  [[ -n "$geometry" ]] || { echo "Morrow's window went away"; cat "$work/morrow.out"; exit 1; }
  eval "$geometry"
  winX=$X winY=$Y
  xdotool mousemove "$((winX + 5))" "$((winY + 5))"
  # Ready once the desktop's background shows at the top left.
  for _ in $(seq 100); do
    xwd -silent -id "$wid" >"$work/ready.xwd" 2>/dev/null &&
      [[ "$(python3 "$here/xwdToPng.py" "$work/ready.xwd" --pixel 5 5)" == 4e6e8e ]] && break
    sleep 0.2
  done
}

# At window coordinates.
at() { xdotool mousemove "$((winX + $1))" "$((winY + $2))"; sleep 0.1; }
click() { at "$1" "$2"; xdotool click "${3:-1}"; sleep 0.3; }
drag() {
  at "$1" "$2"; xdotool mousedown 1; sleep 0.1
  at "$(( ($1 + $3) / 2 ))" "$(( ($2 + $4) / 2 ))"
  at "$3" "$4"; xdotool mouseup 1; sleep 0.3
}
type() { xdotool type --delay 30 "$1"; sleep 0.3; }
key() { xdotool key "$@"; sleep 0.3; }

# The desktop menu on the background at (x, y), then its first entry
# (a new workspace): the menu opens just below and right of the mouse.
newWorkspace() { click "$1" "$2"; click "$(($1 + 20))" "$(($2 + 10))"; }

# The desktop menu's entry n (1 the first) chosen by keys.
menuEntry() { click "$1" "$2"; for _ in $(seq "$3"); do key Down; done; key Return; }

# The desktop's state as the image writes it, from a workspace opened at
# (x, y) on the background.
probe() {
  rm -f "$work/state.txt"
  newWorkspace "$1" "$2"
  type "Desktop current writeStateTo: 'state.txt'"
  key ctrl+d
  for _ in $(seq 200); do [[ -s "$work/state.txt" ]] && break; sleep 0.1; done
  [[ -s "$work/state.txt" ]] || { echo "no state written" >&2; cat "$work/morrow.out" >&2; exit 1; }
  cat "$work/state.txt"
}
