#!/usr/bin/env bash
# Scheduling seen from outside: an idle image uses (almost) no processor,
# delays span the clock's wrap, signals from a host thread and the interrupt
# key arrive (through morrow-test-vm), and quit:'s exit code reaches the shell.
set -u
build="$1"
vm="$build/morrow"
# A private copy: the VM runs one instance per image file.
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cp "$build/morrow-test.image" "$dir/test.image"
timg="$dir/test.image"
if [ "$(timeout 20 "$vm" --headless "$timg" run SmallInteger maxVal 2>/dev/null)" != "1073741823" ]; then
  echo "FAIL: the virtual machine cannot run the kernel image"
  exit 1
fi
fail=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then echo "FAIL $1: expected [$2] got [$3]"; fail=1; fi
}

# Idle: every process waits on a delay of a minute. Ten seconds of it may
# cost at most 1% of one core (100 ms) of the process's own CPU time.
"$vm" --headless "$timg" run SchedulingChecks waitAMinute >/dev/null &
pid=$!
sleep 1
cpuTicks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
before=$(cpuTicks)
sleep 10
after=$(cpuTicks)
kill "$pid"
wait "$pid" 2>/dev/null
hz=$(getconf CLK_TCK)
used=$(( (after - before) * 1000 / hz ))
if [ "$used" -ge 100 ]; then echo "FAIL idle: $used ms of CPU time in 10 s"; fail=1; fi
echo "idle: $used ms of CPU time in 10 s"

# The clock starts 3 s before its 29-bit wrap.
check "delays across the wrap" "#wrapped" \
  "$(MORROW_CLOCK_OFFSET=$(( (1 << 29) - 3000 )) timeout 60 "$vm" --headless "$timg" run SchedulingChecks delaysAcrossTheClockWrap)"

# Host-side events through the test VM's MorrowTestSupport module.
check "host-thread signals" "#(500 2)" \
  "$(timeout 20 "$build/morrow-test-vm" --headless "$timg" run SchedulingChecks externalSignals)"
check "interrupt key" "true" \
  "$(timeout 20 "$build/morrow-test-vm" --headless "$timg" run SchedulingChecks interruptKey)"

for code in 0 3 113; do
  timeout 20 "$vm" --headless "$timg" run SchedulingChecks quitWith: "$code" >/dev/null
  check "quit: $code" "$code" "$?"
done

[ "$fail" = 0 ] && echo "scheduling: all checks passed"
exit "$fail"
