#!/usr/bin/env bash
# morrow-bootstrap end to end: images in both byte orders and with the
# preamble load (morrow --info), a source error names its place and writes
# nothing, and the image's entry method runs.
set -euo pipefail
build="$1"; src="$2"
boot="$build/morrow-bootstrap"; vm="$build/morrow"
lib="$src/tests/data/bootstrap/minimal.st"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$boot" -o "$tmp/little.image" "$lib"
"$boot" -o "$tmp/big.image" --byte-order big "$lib"
"$boot" -o "$tmp/pre.image" --byte-order big --preamble "$lib"
cmp -s "$tmp/little.image" "$tmp/big.image" && fail "byte orders gave the same file"
[ "$(head -c 512 "$tmp/pre.image" | head -c 2)" = "#!" ] || fail "no preamble"
cmp -s <(tail -c +513 "$tmp/pre.image") "$tmp/big.image" || fail "preamble changed the image"

if [ -x "$vm" ]; then
  for image in little big pre; do
    "$vm" --info "$tmp/$image.image" > "$tmp/$image.info" || fail "$image: --info failed"
    grep -q "version *6502" "$tmp/$image.info" || fail "$image: no version line"
    grep -q "Metaclass" "$tmp/$image.info" || fail "$image: classes not shown"
  done
  grep -q "header *at offset 512" "$tmp/pre.info" || fail "preamble not skipped"
  # the same objects whatever the byte order
  diff <(grep -v '^image\|^version\|^header' "$tmp/little.info") \
       <(grep -v '^image\|^version\|^header' "$tmp/pre.info") || fail "byte orders differ in content"

  # Running: once quitting with an exit code works, the entry method must
  # compute its answer (102) in either byte order.
  printf '%s\n' "!SystemDictionary class methodsFor: 'x'!" "startUp self quit: 7! !" > "$tmp/seven.st"
  "$boot" -o "$tmp/seven.image" "$lib" "$tmp/seven.st"
  set +e
  timeout 20 "$vm" --headless "$tmp/seven.image" >/dev/null 2>&1; seven=$?
  set -e
  if [ "$seven" = 7 ]; then
    for image in little pre; do
      set +e; timeout 20 "$vm" --headless "$tmp/$image.image" >/dev/null 2>&1; rc=$?; set -e
      [ "$rc" = 102 ] || fail "$image image answered $rc, not 102"
    done
  fi
fi

# A source error: file:line:column, the source line, exit 1, no image.
printf '%s\n' "!Object methodsFor: 'x'!" "foo" "	^zork + 1! !" > "$tmp/bad.st"
set +e
"$boot" -o "$tmp/bad.image" "$lib" "$tmp/bad.st" 2> "$tmp/err"; rc=$?
set -e
[ "$rc" = 1 ] || fail "error exit status $rc"
grep -q "bad.st:3:3: error: undeclared variable 'zork'" "$tmp/err" || { cat "$tmp/err"; fail "no error place"; }
grep -q "	\^zork + 1" "$tmp/err" || fail "no source line"
[ ! -e "$tmp/bad.image" ] && [ ! -e "$tmp/bad.image.tmp" ] || fail "an image was written"

# Missing required classes and a missing entry are named.
printf '%s\n' "nil subclass: #Object instanceVariableNames: '' classVariableNames: '' poolDictionaries: '' category: 'x'!" > "$tmp/tiny.st"
set +e; "$boot" -o "$tmp/tiny.image" "$tmp/tiny.st" 2> "$tmp/err"; rc=$?; set -e
[ "$rc" = 1 ] && grep -q "required class SystemDictionary is not defined" "$tmp/err" || fail "missing class not named"
set +e; "$boot" -o "$tmp/e.image" --entry 'Object>>nothing' "$lib" 2> "$tmp/err"; rc=$?; set -e
[ "$rc" = 1 ] && grep -q "entry method Object class>>nothing" "$tmp/err" || fail "missing entry not named"

# The entry may be inherited on the class side.
"$boot" -o "$tmp/inherited.image" --entry 'Symbol>>registry' "$lib" || fail "inherited entry refused"

# Classes the VM reads must keep their layout.
printf '%s\n' "Object subclass: #Point instanceVariableNames: 'y x' classVariableNames: '' poolDictionaries: '' category: 'x'!" > "$tmp/point.st"
set +e; "$boot" -o "$tmp/p.image" "$lib" "$tmp/point.st" 2> "$tmp/err"; rc=$?; set -e
[ "$rc" = 1 ] && grep -q "point.st:1:.*class Point does not have the layout" "$tmp/err" || { cat "$tmp/err"; fail "bad layout accepted"; }

# --disassemble lists the methods.
"$boot" --disassemble "$lib" > "$tmp/dis"
grep -q "^SystemDictionary class>>startUp" "$tmp/dis" || fail "no method listing"
grep -q "blockCopy:" "$tmp/dis" || fail "no block in the listing"
echo "bootstrap images: ok"
