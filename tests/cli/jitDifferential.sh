#!/usr/bin/env bash
# Compiled code agrees with the interpreter: random small methods (written
# by tests/jit/randomMethods.py, compiled by morrow-bootstrap) answer the
# same through both, also with a collection before every allocation.
set -euo pipefail
build="$1"; src="$2"
boot="$build/morrow-bootstrap"; vm="$build/morrow"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
"$vm" --help | grep -q -- --jit-threshold || { echo "no compiler in this build"; exit 77; }

for seed in 1 2 3; do
  python3 "$src/tests/jit/randomMethods.py" "$seed" 40 > "$tmp/diff.st"
  "$boot" -o "$tmp/diff.image" --kernel "$tmp/diff.st"
  timeout 60 "$vm" --no-jit "$tmp/diff.image" eval 'JitDiff results' > "$tmp/interpreted" 2>&1 || true
  grep -q '^39 ' "$tmp/interpreted" || fail "seed $seed: the interpreted run did not finish"
  modes=("--jit-threshold 0" "--jit-threshold 1")
  [ "$seed" = 1 ] && modes+=("--jit-threshold 0 --gc-stress 50")
  for mode in "${modes[@]}"; do
    # shellcheck disable=SC2086
    timeout 120 "$vm" $mode "$tmp/diff.image" eval 'JitDiff results' > "$tmp/compiled" 2>&1 || true
    diff "$tmp/interpreted" "$tmp/compiled" > "$tmp/differences" ||
      { head -20 "$tmp/differences"; fail "seed $seed, $mode: compiled code answers differently"; }
  done
done
# Methods compiled while the image runs are young: collections move them
# (and free them) while they have code.
young="(1 to: 6) inject: 0 into: [:a :k | a + (Compiler evaluate: '| s | s := 0. 1 to: ', k printString,
  ' do: [:i | s := s + (Array new: i) size]. s')]"
[ "$(timeout 120 "$vm" --jit-threshold 0 --gc-stress 20 "$build/morrow.image" eval "$young")" = 56 ] ||
  fail "young compiled methods under collections"
echo "compiled code agrees with the interpreter"
