#!/usr/bin/env bash
# The images' command line: run, unhandled errors, the test command's
# report and exit code, the default image's banner; big results are
# checked against python3.
set -u
build="$1"
vm="$build/morrow"
# Private copies: the VM runs one instance per image file.
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cp "$build/morrow.image" "$dir/default.image"
cp "$build/morrow-test.image" "$dir/test.image"
img="$dir/default.image"
timg="$dir/test.image"
if [ "$(timeout 20 "$vm" --headless "$img" run SmallInteger maxVal 2>/dev/null)" != "1073741823" ]; then
  echo "FAIL: the virtual machine cannot run the kernel image"
  exit 1
fi
fail=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then echo "FAIL $1: expected [$2] got [$3]"; fail=1; fi
}
check "maxVal" 1073741823 "$("$vm" --headless "$img" run SmallInteger maxVal)"
check "100 factorial" "$(python3 -c 'import math; print(math.factorial(100))')" \
  "$("$vm" --headless "$timg" run KernelChecks factorial100)"
check "2^100 // 3^40" "$(python3 -c 'print(2**100 // 3**40)')" \
  "$("$vm" --headless "$timg" run KernelChecks bigQuotient)"
check "7^45" "$(python3 -c 'print(7**45)')" \
  "$("$vm" --headless "$timg" run KernelChecks bigPower:exponent: 7 45)"
check "-3^41" "$(python3 -c 'print((-3)**41)')" \
  "$("$vm" --headless "$timg" run KernelChecks bigPower:exponent: -3 41)"

# A snapshot: the saving run answers false; the saved image starts up
# again (without initialising the classes twice) and obeys its own command.
check "snapshot answer" false "$("$vm" --headless "$timg" run KernelChecks snapshotAndAnswer)"
check "resumed snapshot" 1073741823 "$("$vm" --headless "$timg" run SmallInteger maxVal)"
check "classes initialised once" 1 "$("$vm" --headless "$timg" run KernelChecks initCount)"

# An unhandled error: exit code 1, the error and its stack on stderr.
err=$("$vm" --headless "$timg" run KernelChecks failDeeply 2>&1 >/dev/null); code=$?
check "error exit code" 1 "$code"
case "$err" in *"Error: nil does not understand #foo"*"KernelChecks class>>failIn:"*"KernelChecks class>>failDeeply"*) ;;
  *) echo "FAIL error report: [$err]"; fail=1 ;; esac
"$vm" --headless "$img" run NoSuchClass foo >/dev/null 2>&1; check "unknown class exit code" 1 "$?"
"$vm" --headless "$img" frobnicate >/dev/null 2>&1; check "unknown command exit code" 2 "$?"

# The test command: failures named, one closing line, the exit code.
out=$("$vm" --headless "$timg" test NoSuchTestClass); code=$?
check "missing test class exit code" 1 "$code"
check "missing test class report" "NoSuchTestClass: no test class of that name
0 passed, 1 failed" "$out"
out=$("$vm" --headless "$timg" test KernelObjectTest); code=$?
check "passing class exit code" 0 "$code"
case "$out" in *" passed, 0 failed") ;; *) echo "FAIL passing class report: [$out]"; fail=1 ;; esac

# The default image: banner and benchmark figures.
out=$("$vm" --headless "$img"); code=$?
check "default exit code" 0 "$code"
case "$out" in "Morrow "*"bytecodes/sec; "*"sends/sec"*) ;; *) echo "FAIL banner: [$out]"; fail=1 ;; esac
exit $fail
