#!/usr/bin/env bash
# A snapshot taken in the middle of a computation: the first run saves the
# image half-way and quits; a second run of the saved image resumes there,
# finishes the computation and prints its answer. With image writes off
# the snapshot fails and the image file is left as it was.
set -u
build="$1"
vm="$build/morrow"
[ -f "$build/morrow-test.image" ] || { echo "skipped: no test image"; exit 0; }
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cp "$build/morrow-test.image" "$dir/test.image"
img="$dir/test.image"
if [ "$(timeout 20 "$vm" --headless "$img" run SmallInteger maxVal 2>/dev/null)" != "1073741823" ]; then
  echo "skipped: this virtual machine cannot run the kernel images yet"
  exit 0
fi
fail=0

# A save killed mid-write left its temporary file: the next start removes it.
head -c 4096 /dev/zero >"$img.saving-k1LL3d"
timeout 20 "$vm" --headless "$img" run SmallInteger maxVal >/dev/null 2>&1
[ -e "$img.saving-k1LL3d" ] && { echo "FAIL a stale temporary file outlived a start"; fail=1; }

out=$(timeout 60 "$vm" --headless "$img" run SnapshotChecks sumSavingAt: 50 2>&1); code=$?
[ "$code" -eq 0 ] || { echo "FAIL saving run: exit $code: $out"; fail=1; }
[ -z "$out" ] || { echo "FAIL saving run printed [$out] (it quits right after the snapshot)"; fail=1; }
ls "$dir" | grep -v '^test.image$' && { echo "FAIL a temporary file was left beside the image"; fail=1; }

out=$(timeout 60 "$vm" --headless "$img" 2>&1); code=$?
[ "$code" -eq 0 ] || { echo "FAIL resumed run: exit $code: $out"; fail=1; }
[ "$out" = "5050" ] || { echo "FAIL resumed run printed [$out], expected [5050]"; fail=1; }

# Given a command line, the resumed image obeys it instead.
out=$(timeout 60 "$vm" --headless "$img" run SmallInteger maxVal 2>&1)
[ "$out" = "1073741823" ] || { echo "FAIL resumed run with a command printed [$out], expected [1073741823]"; fail=1; }
out=$(timeout 60 "$vm" --headless "$img" 2>&1)
[ "$out" = "5050" ] || { echo "FAIL second resumed run printed [$out], expected [5050]"; fail=1; }

# A snapshot that does not quit replaces the file; while that system runs,
# others may run the new file too but not replace it.
cp "$build/morrow-test.image" "$dir/kept.image"
timeout 60 "$vm" --headless "$dir/kept.image" run SnapshotChecks saveAndWait: 5 >/dev/null 2>&1 &
pid=$!
for _ in $(seq 50); do
  [ "$(ls "$dir" | wc -l)" -eq 2 ] && ! cmp -s "$build/morrow-test.image" "$dir/kept.image" && break
  sleep 0.1
done
out=$(timeout 20 "$vm" --headless "$dir/kept.image" run SmallInteger maxVal 2>&1); code=$?
[ "$code" -eq 0 ] && [ "$out" = "1073741823" ] ||
  { echo "FAIL a second start on a just-saved image: exit $code: $out"; fail=1; }
saved=$(sha256sum <"$dir/kept.image")
out=$(timeout 20 "$vm" --headless "$dir/kept.image" run SnapshotChecks sumSavingAt: 50 2>&1); code=$?
[ "$code" -ne 0 ] && [[ "$out" == *"in use by another Morrow"* ]] && [ "$(sha256sum <"$dir/kept.image")" = "$saved" ] ||
  { echo "FAIL a save while another Morrow runs the image: exit $code: $out"; fail=1; }
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null

# A directory the snapshot cannot write into: the primitive fails, nothing is
# left beside the image and the old image is loadable and byte-identical.
# Root writes anywhere, so as root the run drops to nobody.
as=()
if [ "$(id -u)" -eq 0 ]; then
  command -v setpriv >/dev/null && as=(setpriv --reuid=65534 --regid=65534 --clear-groups) || as=(skip)
fi
if [ "${as[0]:-}" != skip ]; then
  chmod 755 "$dir"
  mkdir "$dir/ro"
  cp "$build/morrow-test.image" "$dir/ro/test.image"
  chmod 644 "$dir/ro/test.image"
  chmod 555 "$dir/ro"
  before=$(sha256sum <"$dir/ro/test.image")
  timeout 60 "${as[@]}" env HOME="$dir" "$vm" --headless "$dir/ro/test.image" run SnapshotChecks sumSavingAt: 50 >/dev/null 2>&1
  code=$?
  [ "$code" -eq 1 ] || { echo "FAIL snapshot into a read-only directory: exit $code"; fail=1; }
  [ "$(sha256sum <"$dir/ro/test.image")" = "$before" ] || { echo "FAIL read-only directory: image changed"; fail=1; }
  [ "$(ls "$dir/ro")" = "test.image" ] || { echo "FAIL read-only directory: files left: $(ls "$dir/ro")"; fail=1; }
  out=$(timeout 60 "${as[@]}" env HOME="$dir" "$vm" --headless "$dir/ro/test.image" run SmallInteger maxVal 2>&1)
  [ "$out" = "1073741823" ] || { echo "FAIL read-only directory: old image no longer runs: [$out]"; fail=1; }
  chmod 755 "$dir/ro"
fi

cp "$build/morrow-test.image" "$dir/locked.image"
before=$(sha256sum <"$dir/locked.image")
timeout 60 "$vm" --headless --no-image-write "$dir/locked.image" run SnapshotChecks sumSavingAt: 50 >/dev/null 2>&1
code=$?
[ "$code" -ne 0 ] || { echo "FAIL snapshot with image writes off did not fail"; fail=1; }
[ "$(sha256sum <"$dir/locked.image")" = "$before" ] || { echo "FAIL image changed with image writes off"; fail=1; }
exit $fail
