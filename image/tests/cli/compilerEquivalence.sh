#!/usr/bin/env bash
# Every kernel and test method compiled in the image from its source has
# the bytes morrow-bootstrap gave it; with --gc-stress, a part of the kernel
# under the collector's stress mode instead (a test of its own, which the
# sanitizer build leaves to the release build as it does the suite's).
set -u
build="$1"
source="$2"
stress="${3:-}"
vm="$build/morrow"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cp "$build/morrow-test.image" "$dir/test.image"
sources="$(tr '\n' ' ' <"$build/morrow-kernel.list")"
fail=0
if [ "$stress" = "--gc-stress" ]; then
  part="$(echo "$sources" | tr ' ' '\n' | grep -E '/(Behavior|Streams)\.st$' | tr '\n' ' ')"
  out="$("$vm" --headless --gc-stress 50 "$dir/test.image" run CompilerCheck equivalenceOf: "$part" 2>&1)" ||
    { echo "under stress:"; echo "$out" | tail -40; fail=1; }
  exit $fail
fi
tests="$(LC_ALL=C ls "$source"/image/tests/*.st | tr '\n' ' ')"
out="$("$vm" --headless "$dir/test.image" run CompilerCheck equivalenceOf: "$sources $tests" 2>&1)" || fail=1
echo "$out" | grep -q " methods compiled, 0 differ" || fail=1
[ $fail -eq 0 ] || echo "$out" | tail -40
exit $fail
