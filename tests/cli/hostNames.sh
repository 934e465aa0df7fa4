#!/usr/bin/env bash
# Host names through the image: a directory (its own name given on the
# command line) holding names in Latin, Greek, emoji and invalid UTF-8 is
# listed, every entry opened by its listed name, renamed and deleted; the
# host sees exactly its own bytes again each time. An image whose file name
# is UTF-8 sees its name in its own characters.
set -uo pipefail
build="$(cd "$1" && pwd)"
[[ -f "$build/morrow.image" ]] || { echo "no default image"; exit 77; }
morrow="$build/morrow"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The image writes names with its characters above 127 as <code>.
cat >"$work/names.st" <<'EOF'
| args dir show |
args := Smalltalk arguments.
show := [:name | | s |
	s := WriteStream on: String new.
	name do: [:c | c asInteger < 128
		ifTrue: [s nextPut: c]
		ifFalse: [s nextPutAll: '<', c asInteger printString, '>']].
	s contents].
args first = 'image' ifTrue: [Transcript show: (show value: (Smalltalk imageName last: 13)); cr. Smalltalk quit: 0].
dir := FileDirectory on: args first.
(args at: 2) = 'list' ifTrue: [
	dir entries do: [:e | | f |
		e isDirectory
			ifTrue: [Transcript show: 'dir ', e asFileDirectory fileNames size printString]
			ifFalse: [f := dir readOnlyFileNamed: e name. Transcript show: f upToEnd. f close].
		Transcript show: ' '; show: (show value: e name); cr]].
(args at: 2) = 'rename' ifTrue: [
	dir entries do: [:e | dir rename: e name toBe: 'r-', e name]].
(args at: 2) = 'delete' ifTrue: [
	dir entries do: [:e |
		e isDirectory
			ifTrue: [e asFileDirectory fileNames do: [:n | e asFileDirectory deleteFileNamed: n].
				dir deleteDirectory: e name]
			ifFalse: [dir deleteFileNamed: e name]]].
Smalltalk quit: 0
EOF

names=(plain.txt $'caf\xc3\xa9.txt' $'\xce\xb1\xce\xb2.txt' $'\xf0\x9f\x98\x80.txt' $'bad\xff\xfe.txt'
       $'\xe2\x97\x8a41.txt')
dir="$work/names-"$'\xc3\xa9'
mkdir "$dir" "$dir/"$'\xce\xa9\xce\xbc'
echo -n inner >"$dir/"$'\xce\xa9\xce\xbc'/$'x\xff'
for i in "${!names[@]}"; do echo -n "t$i" >"$dir/${names[$i]}"; done
run() { (cd "$work" && timeout 60 "$morrow" "$build/morrow.image" names.st "$@" 2>&1); }

listed="$(run "$dir" list)" || fail "list: $listed"
expected="t4 bad<215>FF<215>FE.txt
t1 caf<142>.txt
t0 plain.txt
dir 1 <189><215>CE<215>BC
t2 <215>CE<215>B1<215>CE<215>B2.txt
t5 <215>E2<215>97<215>8A41.txt
t3 <215>F0<215>9F<215>98<215>80.txt"
[[ "$listed" == "$expected" ]] || fail "listed:"$'\n'"$listed"$'\n'"wanted:"$'\n'"$expected"

out="$(run "$dir" rename)" || fail "rename: $out"
for i in "${!names[@]}"; do
  [[ "$(cat "$dir/r-${names[$i]}" 2>/dev/null)" == "t$i" ]] || fail "renamed ${names[$i]}: $(ls "$dir" | od -c | head)"
done
[[ "$(cat "$dir/r-"$'\xce\xa9\xce\xbc'/$'x\xff')" == inner ]] || fail "renamed directory"

out="$(run "$dir" delete)" || fail "delete: $out"
[[ -z "$(ls -A "$dir")" ]] || fail "left after delete: $(ls -A "$dir" | od -c | head)"

cp "$build/morrow.image" "$work/imag"$'\xc3\xa9\xe2\x80\x94'"1.image"
out="$(cd "$work" && timeout 60 "$morrow" "imag"$'\xc3\xa9\xe2\x80\x94'"1.image" names.st image 2>&1)"
[[ "$out" == "imag<142><209>1.image" ]] || fail "image name: $out"
echo "host names: listed, opened, renamed and deleted as the host has them"
