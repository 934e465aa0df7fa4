#!/usr/bin/env bash
# Runs the image test suite: runSuite.sh BUILD_DIR [--gc-stress N] [CLASS...]
# Fails at once when the virtual machine cannot run the kernel image at all.
set -u
build="$(cd "$1" && pwd)"; shift
vm="$build/morrow"
stress=()
if [ "${1:-}" = "--gc-stress" ]; then stress=(--gc-stress "$2"); shift 2; fi
# A private copy: the VM runs one instance per image file.
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cp "$build/morrow-test.image" "$dir/test.image"
cp "$build/morrow-test.sources" "$dir/test.sources"
image="$dir/test.image"
# Scratch files of the tests go there too, so that runs in parallel (the
# suite, its stress runs, compiled code) never share them.
cd "$dir" || exit 1
probe=$(timeout 20 "$vm" --headless "$image" run SmallInteger maxVal 2>/dev/null)
if [ "$probe" != "1073741823" ]; then
  echo "FAIL: the virtual machine cannot run the kernel image"
  exit 1
fi
classes=("$@")
"$vm" --headless "${stress[@]}" "$image" test "${classes[@]}"
