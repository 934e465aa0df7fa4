#!/usr/bin/env bash
# gzip files written by the image are read by gzip -d, and files written by
# gzip are read by the image.
set -euo pipefail
build="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
run() { "$build/morrow" --headless "$build/morrow-test.image" run GZip "$@"; }
python3 -c "
import random
random.seed(5)
words = ['object', 'memory', 'image', 'method', 'class', 'stream', 'the', 'of']
open('$dir/text', 'w').write(' '.join(random.choice(words) for _ in range(40000)))
open('$dir/binary', 'wb').write(bytes(random.getrandbits(8) if i % 3 else i % 251 for i in range(90000)))
"
for f in text binary; do
  run compressFile:to: "$dir/$f" "$dir/$f.gz" >/dev/null
  gzip -dc "$dir/$f.gz" | cmp - "$dir/$f"
  for level in 1 6 9; do
    gzip -c -$level "$dir/$f" >"$dir/$f.$level.gz"
    run decompressFile:to: "$dir/$f.$level.gz" "$dir/$f.$level" >/dev/null
    cmp "$dir/$f.$level" "$dir/$f"
  done
done
echo "gzip files: ok"
