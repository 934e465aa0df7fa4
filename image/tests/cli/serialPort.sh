#!/usr/bin/env bash
# The image talks to a pseudo-terminal through serial port 3, which the
# environment maps to it: what the image writes arrives at the other end,
# and the answer comes back.
set -euo pipefail
build="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cp "$build/morrow-test.image" "$dir/test.image"
python3 - "$build/morrow" "$dir/test.image" <<'PY'
import os, pty, select, subprocess, sys, time
master, slave = pty.openpty()
env = dict(os.environ, MORROW_SERIAL_PORTS="3=" + os.ttyname(slave))
vm = subprocess.Popen([sys.argv[1], "--headless", sys.argv[2], "run", "SerialPort", "exchangeOn:send:", "3", "ping\r"],
                      env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
got = b""
deadline = time.time() + 10
while b"ping\r" not in got and time.time() < deadline:
    if select.select([master], [], [], 0.1)[0]:
        got += os.read(master, 100)
if got != b"ping\r":
    vm.kill()
    sys.exit("FAIL: the port wrote %r" % got)
os.write(master, b"po\x03ng\r\n")
out, _ = vm.communicate(timeout=20)
if vm.returncode != 0 or out.decode() != "'po\x03ng\r'\n":
    sys.exit("FAIL: the image answered %r (exit %d)" % (out, vm.returncode))
print("serial port: ok")
PY
