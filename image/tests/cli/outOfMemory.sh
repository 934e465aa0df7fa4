#!/usr/bin/env bash
# Unbounded allocation of several shapes and unbounded recursion (also
# behind ensure: blocks) end in OutOfMemory, which the program handles, twice
# in a row, and then allocates again; unhandled, it is an error exit (1),
# never the virtual machine's fatal one (255). A small heap keeps it quick.
set -uo pipefail
build="$1"
run() { timeout 120 "$build/morrow" --headless --memory 64m "$build/morrow-test.image" run OutOfMemoryChecks "$@"; }
fail=0
for probe in chainOfPairs pairsInACollection growingStrings recursion recursionBehindEnsure; do
  out=$(run handle: "$probe" 2>&1); code=$?
  expected="'out of memory, out of memory, then 100000'"
  [ "$code" -eq 0 ] && [ "$out" = "$expected" ] || { echo "FAIL $probe handled: exit $code: ${out:0:300}"; fail=1; }
done
for probe in recursion chainOfPairs; do
  out=$(run "$probe" 2>&1); code=$?
  [ "$code" -eq 1 ] && [[ "$out" == "Error: out of memory"* ]] || { echo "FAIL $probe unhandled: exit $code: ${out:0:300}"; fail=1; }
done
[ "$fail" -eq 0 ] && echo "out of memory: ok"
exit "$fail"
