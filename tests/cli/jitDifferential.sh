#!/usr/bin/env bash
# Compiled code agrees with the interpreter: random small methods (written
# by tests/jit/randomMethods.py, compiled by morrow-bootstrap) answer the
# same, leave the same objects behind and show the same stacks at their
# probes and errors, compiled at once, once hot, and with a collection
# before every allocation; the debugger's simulation of them answers the
# same too. A difference prints the seed, the lines that differ and the
# method's source; KEEP=DIR keeps the files there.
set -euo pipefail
build="$1"; src="$2"
boot="$build/morrow-bootstrap"; vm="$build/morrow"
tmp="${KEEP:-$(mktemp -d)}"; [ -n "${KEEP:-}" ] || trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
"$vm" --help | grep -q -- --jit-threshold || { echo "no compiler in this build"; exit 77; }
methods=40

# run OUTPUT OPTION...: the digests of methods $first to $last ($entry:
# resultsFrom, or simulatedFrom for the debugger's simulation).
entry=resultsFrom
run() {
  local out="$1"; shift
  # shellcheck disable=SC2086
  timeout 300 "$vm" "$@" "$tmp/diff.image" eval "JitDiff $entry: $first to: $last" > "$out" 2>&1 || true
}
methodSource() { awk -v m="m$1:" '$1 == m {p = 1} p {print} p && /^!$/ {exit}' "$tmp/diff.st"; }
compare() {
  local seed="$1" mode="$2"
  diff "$tmp/interpreted" "$tmp/compiled" > "$tmp/differences" && return 0
  head -20 "$tmp/differences"
  local k
  k="$(grep -m1 '^[<>]' "$tmp/differences" | sed -E "s/^[<>] '?([0-9]+) .*/\1/")"
  echo "--- method $k (tests/jit/randomMethods.py $seed $methods):"
  methodSource "$k"
  fail "seed $seed, $mode: compiled code differs from the interpreter"
}

for seed in 1 2 3 4 5 6; do
  python3 "$src/tests/jit/randomMethods.py" "$seed" "$methods" > "$tmp/diff.st"
  "$boot" -o "$tmp/diff.image" --kernel "$tmp/diff.st"
  first=0; last=$((methods - 1))
  run "$tmp/interpreted" --no-jit
  grep -q "^$last answers " "$tmp/interpreted" || fail "seed $seed: the interpreted run did not finish"
  modes=("--jit-threshold 0" "--jit-threshold 2")
  [ "$seed" = 1 ] && modes+=("--jit-threshold 1")
  for mode in "${modes[@]}"; do
    # shellcheck disable=SC2086
    run "$tmp/compiled" $mode
    compare "$seed" "$mode"
  done
  [ "$seed" = 1 ] || continue
  # The debugger's simulation, every bytecode stepped in Smalltalk, answers
  # as the direct run does (but where a method yields: the simulation stops
  # there), and the same interpreted and compiled.
  mv "$tmp/interpreted" "$tmp/direct"
  entry=simulatedFrom
  run "$tmp/interpreted" --no-jit
  run "$tmp/compiled" --jit-threshold 0
  compare "$seed" "simulated, --jit-threshold 0"
  entry=resultsFrom
  for k in $(seq 0 $last); do
    methodSource "$k" | grep -q 'Processor yield' && continue
    [ "$(grep -a "^'\?$k answers" "$tmp/direct")" = "$(grep -a "^'\?$k answers" "$tmp/interpreted")" ] ||
      { methodSource "$k"; fail "seed $seed: the simulation of method $k answers differently"; }
  done
done
# Under stress a few methods are enough: every allocation collects.
first=0; last=15
run "$tmp/interpreted" --no-jit
run "$tmp/compiled" --jit-threshold 0 --gc-stress 50
compare 6 "--jit-threshold 0 --gc-stress 50"

# Methods compiled while the image runs are young: collections move them
# (and free them) while they have code.
young="(1 to: 6) inject: 0 into: [:a :k | a + (Compiler evaluate: '| s | s := 0. 1 to: ', k printString,
  ' do: [:i | s := s + (Array new: i) size]. s')]"
[ "$(timeout 120 "$vm" --jit-threshold 0 --gc-stress 20 "$build/morrow.image" eval "$young")" = 56 ] ||
  fail "young compiled methods under collections"
echo "compiled code agrees with the interpreter"
