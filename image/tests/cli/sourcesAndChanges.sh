#!/usr/bin/env bash
# Sources and changes across saved images: a class defined, extended and
# redefined with a live instance at run time, saved, and read back after a
# resume (sources from the changes file); methods compiled, the system
# killed with kill -9, and the lost methods listed and recovered from the
# changes file into the saved image; the class removed; saveAs: copying the
# changes. All of it once normally and once under the collector's stress
# mode.
set -u
build="$1"
vm="$build/morrow"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
fail=0
mode=""
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then echo "FAIL $mode $1: expected [$2] got [$3]"; fail=1; fi
}
fresh() {  # fresh NAME: a private copy of the test image and its sources
  cp "$build/morrow-test.image" "$dir/$1.image"
  cp "$build/morrow-test.sources" "$dir/$1.sources"
}
run() {  # run [VM OPTIONS] IMAGE PHASE
  local args=("${@:1:$#-2}") img="${@: -2:1}" phase="${@: -1}"
  timeout 600 "$vm" --headless "${args[@]}" "$img" run SourcesChecks "$phase" 2>&1
}

sequence() {  # sequence NAME [VM OPTIONS]
  local name="$1"; shift
  mode="$name"
  fresh "$name"
  local img="$dir/$name.image" changes="$dir/$name.changes"
  check "define" "" "$(run "$@" "$img" define)"
  check "check" "double
	^a * 2
b
	^b
#('b' 'a')
1 nil 2
#(#a #a: #b)
#checked" "$(run "$@" "$img" check)"

  # Compile, then die without saving: the changes file has the lost methods.
  local before
  before=$(stat -c %s "$changes")
  cp "$changes" "$dir/prefix"
  local out="$dir/$name.hang"
  : >"$out"  # empty before the run starts, so no earlier output is read
  "$vm" --headless "$@" "$img" run SourcesChecks compileAndHang >"$out" 2>&1 &
  local pid=$!
  for _ in $(seq 600); do grep -q compiled "$out" && break; sleep 0.1; done
  kill -9 "$pid"; wait "$pid" 2>/dev/null
  [ "$(stat -c %s "$changes")" -gt "$before" ] || { echo "FAIL $mode the killed run appended nothing"; fail=1; }
  check "listed" "method lost
method lostToo
#listed" "$(run "$@" "$img" listLost)"
  check "recovered" "" "$(run "$@" "$img" recover)"
  check "after recovery" "#lost #lostToo
lost
	^#lost
recovered
#recovered" "$(run "$@" "$img" checkRecovered)"
  # Recovery saved the image: nothing is lost any more.
  check "nothing lost" "#listed" "$(run "$@" "$img" listLost)"

  check "remove" "false" "$(run "$@" "$img" remove)"
  check "removed" "false
Smalltalk removeClassNamed: #SourcesCheckShape
#removed" "$(run "$@" "$img" checkRemoved)"

  # saveAs: copies the changes; the copy reads its sources from them, the
  # original's changes stay as they were.
  cp "$changes" "$dir/kept"
  check "saveAs" "" "$(run "$@" "$img" saveAs)"
  cmp -s "$dir/kept" "$changes" || { echo "FAIL $mode saveAs: the old changes changed"; fail=1; }
  cmp -s "$changes" <(head -c "$(stat -c %s "$changes")" "$dir/other.changes") ||
    { echo "FAIL $mode saveAs: other.changes is no copy"; fail=1; }
  check "other image" "false
Smalltalk removeClassNamed: #SourcesCheckShape
#removed" "$(run "$@" "$dir/other.image" checkRemoved)"
  check "other image's kernel sources" "true" \
    "$(timeout 600 "$vm" --headless "$@" "$dir/other.image" run Compiler evaluate: "((Object >> #printString) getSource) beginsWith: 'printString'")"
  rm -f "$dir/other.image" "$dir/other.changes"

  # The changes file only grew.
  cmp -s "$dir/prefix" <(head -c "$before" "$changes") || { echo "FAIL $mode the changes file was rewritten"; fail=1; }
}

sequence plain
sequence stressed --gc-stress 200
exit $fail
