#!/usr/bin/env bash
# Float printString answers the shortest digits that read back (python3's
# repr), and asNumber reads decimal text to the nearest double, over
# generated doubles: random bit patterns of every exponent, subnormals,
# integers, powers of two and values just below powers of ten.
set -euo pipefail
build="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
python3 - "$dir/cases" <<'PY'
import math, random, struct, sys
random.seed(29)
def bits(x):
    return struct.unpack('>Q', struct.pack('>d', x))[0]
def of(b):
    return struct.unpack('>d', struct.pack('>Q', b))[0]
xs = [95.5, 0.099, 99.0, 0.9991294812825194, 5e-324, 2.2250738585072014e-308,
      1.7976931348623157e308, 0.1, 1.0, 9.5, 999.5, 1e16, 1e15, 123456789012345680.0]
for _ in range(2500):
    b = random.getrandbits(64) & ~(1 << 63)
    if (b >> 52) != 0x7FF:
        xs.append(of(b))
for _ in range(300):
    xs.append(of(random.getrandbits(52)))                    # subnormal
for _ in range(300):
    xs.append(float(random.getrandbits(random.randint(1, 64))))
for e in range(-1074, 1024, 7):
    xs.append(math.ldexp(1.0, e))
for k in range(-320, 309):
    p = float('1e%d' % k)
    if p > 0 and not math.isinf(p):
        xs.append(math.nextafter(p, 0.0))
        xs.append(p)
for _ in range(600):
    d = random.randint(1, 17)
    xs.append(float('%de%d' % (random.randrange(10 ** (d - 1), 10 ** d), random.randint(-330, 300))))
with open(sys.argv[1], 'w') as out:
    for i, x in enumerate(x for x in xs if x != 0.0 and not math.isinf(x)):
        if i % 3 == 0:
            x = -x
        text = (repr(x), '%.17g' % x, '%.30e' % x)[i % 3].replace('e+', 'e')
        b = bits(x)
        out.write('%d %d %s\n' % (b >> 32, b & 0xFFFFFFFF, text))
PY
"$build/morrow" --headless "$build/morrow-test.image" run FloatDigits checkFile: "$dir/cases" >"$dir/answers"
python3 - "$dir/cases" "$dir/answers" <<'PY'
import re, struct, sys
from decimal import Decimal
cases = [l.split() for l in open(sys.argv[1])]
answers = [l.split() for l in open(sys.argv[2])][:len(cases)]
assert len(answers) == len(cases), 'the image answered %d of %d lines' % (len(answers), len(cases))
form = re.compile(r'^-?(\d+\.\d+|\d\.\d+e-?\d+)$')
bad = 0
for (hi, lo, text), (printed, rhi, rlo) in zip(cases, answers):
    x = struct.unpack('>d', struct.pack('>Q', int(hi) << 32 | int(lo)))[0]
    want = repr(x)
    ok = form.match(printed) and Decimal(printed) == Decimal(want)
    if not ok:
        print('printString of %s: %s' % (want, printed))
    if (int(rhi), int(rlo)) != (int(hi), int(lo)):
        ok = False
        print('%s asNumber: words %s %s, not %s %s' % (text, rhi, rlo, hi, lo))
    bad += not ok
print('%d doubles, %d wrong' % (len(cases), bad))
sys.exit(1 if bad else 0)
PY
