#!/usr/bin/env bash
# Runs the image test suite: runSuite.sh BUILD_DIR [--gc-stress N] [CLASS...]
# Skips (exit 77) while the virtual machine cannot run kernel images yet:
# they need quit, the system attributes, perform and the FilePlugin's
# standard handles. Without process switching ProcessTest is left out.
set -u
build="$1"; shift
vm="$build/morrow"
stress=()
if [ "${1:-}" = "--gc-stress" ]; then stress=(--gc-stress "$2"); shift 2; fi
# A private copy: the VM runs one instance per image file.
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cp "$build/morrow-test.image" "$dir/test.image"
image="$dir/test.image"
probe=$(timeout 20 "$vm" --headless "$image" run SmallInteger maxVal 2>/dev/null)
if [ "$probe" != "1073741823" ]; then
  echo "skipped: this virtual machine cannot run the kernel images yet"
  exit 77
fi
classes=("$@")
if [ "$(timeout 20 "$vm" --headless "$image" run KernelChecks canSwitchProcesses 2>/dev/null)" != "true" ]; then
  echo "note: no process switching in this virtual machine: ProcessTest is left out"
  if [ ${#classes[@]} -eq 0 ]; then
    classes=(KernelObjectTest NumberTest CollectionTest ExceptionTest SystemTest LargeWorkloadTest ZipTest)
  else
    kept=(); for c in "${classes[@]}"; do [ "$c" = ProcessTest ] || kept+=("$c"); done; classes=("${kept[@]}")
  fi
fi
"$vm" --headless "${stress[@]}" "$image" test "${classes[@]}"
