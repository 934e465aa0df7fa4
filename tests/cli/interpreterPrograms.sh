#!/usr/bin/env bash
# Smalltalk test programs for the interpreter, compiled by morrow-bootstrap
# and run by morrow: exit code 0 when every check holds; a failed check ends
# with the fatal error and the context stack naming the test. Run plainly
# and under the collector's stress mode. Skipped (77) without the compiler.
set -uo pipefail
build="$1"
source="$2"
data="$source/tests/data/interpreter"
[[ -x "$build/morrow-bootstrap" ]] || { echo "morrow-bootstrap not built"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
image="$work/interpreterTests.image"
"$build/morrow-bootstrap" -o "$image" --entry 'InterpreterTests>>run' "$data/kernel.st" "$data/interpreterTests.st" || exit 1
fail=0
for mode in "" "--gc-stress 7"; do
  # shellcheck disable=SC2086
  out="$(cd "$work" && timeout 120 "$build/morrow" --headless $mode "$image" 2>&1)"
  rc=$?
  if [[ $rc -ne 0 ]]; then
    echo "interpreter test programs failed ($mode): exit $rc"
    echo "$out"
    fail=1
  fi
done
exit $fail
