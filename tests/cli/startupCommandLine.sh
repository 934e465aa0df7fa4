#!/usr/bin/env bash
# Start-up from the command line: help, version, bad options, and every way
# an image can fail to start (missing, unreadable, foreign version, already
# in use, none found) ends with a message and exit code 1.
set -u
build="$1"
morrow="$build/morrow"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

# expect CODE PATTERN STREAM -- command...: runs it, checks the exit code and
# that PATTERN occurs on STREAM (out or err).
expect() {
  local code="$1" pattern="$2" stream="$3"
  shift 4
  "$@" >"$work/out" 2>"$work/err" </dev/null
  local got=$?
  if [ "$got" -ne "$code" ] || ! grep -qF -- "$pattern" "$work/$stream"; then
    echo "FAIL: $* -> exit $got (wanted $code), $stream lacks '$pattern'"
    echo "  stdout: $(head -c 300 "$work/out")"
    echo "  stderr: $(head -c 300 "$work/err")"
    failures=$((failures + 1))
  fi
}

expect 0 "usage: morrow [options] [image [arguments...]]" out -- "$morrow" --help
expect 0 "Morrow " out -- "$morrow" --version
expect 1 "unknown option --frobnicate" err -- "$morrow" --frobnicate x.image
expect 1 "bad size for --memory" err -- "$morrow" --memory lots x.image
expect 0 "morrow --info IMAGE" out -- "$morrow" --help
expect 1 "--info takes exactly one image" err -- "$morrow" --info
expect 1 "--info takes exactly one image" err -- "$morrow" --info a.image b.image

# No image named, none in the working directory and none beside the program
# (the build directory holds the default image, so run a copy from elsewhere).
mkdir "$work/bin"
cp "$morrow" "$work/bin/morrow"
expect 1 "no image file" err -- "$work/bin/morrow"

# A missing image; a bare name is reported made absolute.
expect 1 "Could not open the Morrow image file '$work/missing.image'" err -- "$morrow" missing.image

# An unreadable image (a directory when running as root, who reads anything).
if [ "$(id -u)" -eq 0 ]; then
  mkdir unreadable.image
else
  printf '\x66\x19\x00\x00' >unreadable.image && chmod 000 unreadable.image
fi
expect 1 "Could not open the Morrow image file" err -- "$morrow" unreadable.image
rm -rf unreadable.image

# An image of another version: the loader's message, then exit 1.
printf '\xd2\x04\x00\x00' >foreign.image
head -c 200 /dev/zero >>foreign.image
expect 1 "This interpreter (vers. 6502 cannot read image file (vers. 1234" out -- "$morrow" foreign.image

# Images the loader refuses after the first word: a truncated one, and one
# too big for the heap asked for. A failure to start, said on stderr.
if [ -f "$build/morrow.image" ]; then
  head -c 1000 "$build/morrow.image" >truncated.image
  expect 1 "premature end of image file" err -- "$morrow" truncated.image
  expect 1 "Insufficient memory for this image" err -- "$morrow" --memory 64k "$build/morrow.image"
fi

# An image in use by another process (this shell holds the same lock).
printf '\x66\x19\x00\x00' >busy.image
head -c 200 /dev/zero >>busy.image
exec 9<busy.image
flock -n 9
expect 1 "already in use" err -- "$morrow" "$work/busy.image"
exec 9<&-

# A heap above the object space's limit.
expect 1 "above the object space's limit" err -- "$morrow" --memory 4g busy.image

# An answer that cannot be written is a failure, not a success.
if [ -f "$build/morrow.image" ]; then
  cp "$build/morrow.image" "$work/answer.image"
  "$morrow" --headless "$work/answer.image" run JPEGReader zigzag >/dev/full 2>"$work/err"
  got=$?
  if [ "$got" -ne 1 ] || ! grep -qF "cannot write to 'stdio'" "$work/err"; then
    echo "FAIL: run answering into a full device -> exit $got, stderr: $(head -c 300 "$work/err")"
    failures=$((failures + 1))
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures start-up case(s) failed"
  exit 1
fi
echo "start-up command line: all cases passed"
