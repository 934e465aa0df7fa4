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
expect 0 "usage: morrow [options] [image [arguments...]]" out -- "$morrow" -h
expect 0 "Morrow " out -- "$morrow" --version
# The image's version is the VM's, from the same string.
expect 0 "'$("$morrow" --version)'" out -- "$morrow" "$build/morrow.image" eval 'Smalltalk version'
expect 1 "unknown option --frobnicate" err -- "$morrow" --frobnicate x.image
expect 1 "bad size for --memory" err -- "$morrow" --memory lots x.image
for count in lots 0 -3 +5 " 5" 5k 99999999999; do
  expect 1 "--gc-stress needs a count from 1 to 4294967295, not '$count'" err -- "$morrow" --gc-stress "$count" x.image
done
expect 0 "morrow --info [--all] IMAGE" out -- "$morrow" --help
expect 1 "--info takes exactly one image" err -- "$morrow" --info
expect 1 "--info takes exactly one image" err -- "$morrow" --info a.image b.image
expect 1 "--info takes exactly one image" err -- "$morrow" --info --all
expect 1 "--all goes with --info" err -- "$morrow" --all x.image

# No image named, none in the working directory and none beside the program
# (the build directory holds the default image, so run a copy from elsewhere).
mkdir "$work/bin"
cp "$morrow" "$work/bin/morrow"
expect 1 "no image file" err -- "$work/bin/morrow"
expect 1 "no image file" err -- "$work/bin/morrow" eval 3

# Files that are not images: each named, with its reason. A bare name is
# reported made absolute.
expect 1 "morrow: cannot open the image file '$work/missing.image': No such file or directory" err -- "$morrow" missing.image
mkdir directory.image
expect 1 "morrow: cannot open the image file '$work/directory.image': Is a directory" err -- "$morrow" directory.image
if [ "$(id -u)" -ne 0 ]; then
  printf '\x66\x19\x00\x00' >unreadable.image && chmod 000 unreadable.image
  expect 1 "morrow: cannot open the image file '$work/unreadable.image': Permission denied" err -- "$morrow" unreadable.image
fi
: >empty.image
expect 1 "morrow: the image file '$work/empty.image' is empty" err -- "$morrow" empty.image
printf 'Object subclass: #Point2!\n' >kernel.txt
expect 1 "morrow: '$work/kernel.txt' looks like Smalltalk source, not an image: build an image from it with 'morrow-bootstrap -o NAME.image $work/kernel.txt'" err -- "$morrow" kernel.txt
printf 'just words\n' >notes.txt
expect 1 "morrow: '$work/notes.txt' is a text file, not an image" err -- "$morrow" notes.txt
printf '\x01\x02' >short.image
expect 1 "is too short to be an image (2 bytes)" err -- "$morrow" short.image

# An image of another version: the numbers in balanced parentheses, and no
# "Hit CR" when nobody is asked to press it.
printf '\xd2\x04\x00\x00' >foreign.image
head -c 200 /dev/zero >>foreign.image
expect 1 "morrow: '$work/foreign.image': This interpreter (vers. 6502) cannot read image file (vers. 1234)" err -- "$morrow" foreign.image
if grep -q "Hit CR" "$work/out" "$work/err"; then
  echo "FAIL: the version message asks for a key it will not wait for"
  failures=$((failures + 1))
fi

# --info refuses the same files the same way, before loading anything.
expect 1 "morrow: the image file 'empty.image' is empty" err -- "$morrow" --info empty.image
expect 1 "looks like Smalltalk source" err -- "$morrow" --info kernel.txt

# Images the loader refuses after the first word: a truncated one, and one
# too big for the heap asked for. A failure to start, said on stderr.
if [ -f "$build/morrow.image" ]; then
  head -c 1000 "$build/morrow.image" >truncated.image
  expect 1 "morrow: '$work/truncated.image': Read failed or premature end of image file" err -- "$morrow" truncated.image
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
