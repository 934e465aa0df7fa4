#!/usr/bin/env bash
# morrow --info on fixture images in every layout, and malformed images
# refused with their message and a non-zero exit (never a signal or hang).
set -uo pipefail
build="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
"$build/morrow-fixture-images" "$dir" || { echo "cannot write fixture images"; exit 1; }
fail=0
census() { sed -n '/^format/,$p' "$1"; }

"$build/morrow" --info "$dir/native.image" >"$dir/native.out" 2>&1 || { echo "native: exit $?"; fail=1; }
for want in "version          6502 (native byte order)" "format    objects" "Array" "Character" "Symbol" "Metaclass class"; do
  grep -qF "$want" "$dir/native.out" || { echo "native: missing '$want'"; cat "$dir/native.out"; fail=1; }
done
for name in swapped preamble swapped-preamble moved; do
  "$build/morrow" --info "$dir/$name.image" >"$dir/$name.out" 2>&1 || { echo "$name: exit $?"; fail=1; }
  diff <(census "$dir/native.out") <(census "$dir/$name.out") >/dev/null ||
    { echo "$name: census differs from the native image's"; diff <(census "$dir/native.out") <(census "$dir/$name.out"); fail=1; }
done
grep -qF "swapped byte order" "$dir/swapped.out" || { echo "swapped: byte order not reported"; fail=1; }
grep -qF "at offset 512" "$dir/preamble.out" || { echo "preamble: header offset not reported"; fail=1; }

# The class census is cut to 20 and says so; --all, in any position, lists
# every class. The largest objects are listed by size.
if [ -f "$build/morrow.image" ]; then
  "$build/morrow" --info "$build/morrow.image" >"$dir/cut.out" 2>&1 || { echo "info: exit $?"; fail=1; }
  for want in "classes by instances" "classes by bytes" "morrow --info --all IMAGE lists them all" "largest objects"; do
    grep -qF "$want" "$dir/cut.out" || { echo "info: missing '$want'"; fail=1; }
  done
  biggest=$(sed -n '/^largest objects/,$p' "$dir/cut.out" | sed -n 3p | awk '{print $1}')
  most=$(sed -n '/^classes by bytes/,/^$/p' "$dir/cut.out" | sed -n 3p | awk '{print $2}')
  [ -n "$biggest" ] && [ "$most" -ge "$biggest" ] || { echo "info: largest object $biggest above its class's bytes $most"; fail=1; }
  for order in "--info --all $build/morrow.image" "--all --info $build/morrow.image" "--info $build/morrow.image --all"; do
    "$build/morrow" $order >"$dir/all.out" 2>&1 || { echo "$order: exit $?"; fail=1; }
    if grep -qF "lists them all" "$dir/all.out" || [ "$(wc -l <"$dir/all.out")" -le "$(wc -l <"$dir/cut.out")" ]; then
      echo "$order: the census is still cut"; fail=1
    fi
  done
fi

check_refused() {  # image, expected message, command...
  local image="$1" message="$2"; shift 2
  timeout 20 "$@" "$dir/$image" >"$dir/out" 2>&1 </dev/null
  local code=$?
  if [ "$code" -eq 0 ] || [ "$code" -eq 124 ] || { [ "$code" -gt 128 ] && [ "$code" -ne 255 ]; }; then
    echo "$image: exit status $code from $*"; cat "$dir/out"; fail=1
  fi
  grep -qF "$message" "$dir/out" || { echo "$image: expected '$message' from $*"; cat "$dir/out"; fail=1; }
}
while IFS='|' read -r image message; do
  check_refused "$image" "$message" "$build/morrow" --info
  check_refused "$image" "$message" "$build/morrow" --headless
done <<'CASES'
bad-truncated-data.image|Read failed or premature end of image file
bad-truncated-header.image|Read failed or premature end of image file
bad-empty.image|image file
bad-version.image|cannot read image file (vers. 6504
bad-preamble.image|cannot read image file (vers. 0
bad-header-size.image|Invalid image header size 16
bad-data-size.image|Read failed or premature end of image file
bad-special-objects.image|The special objects array is not an Array of at least 49 fields
bad-reference.image|a reference points outside the object data
bad-chunk.image|Corrupt image
CASES
exit $fail
