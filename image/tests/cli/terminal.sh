#!/usr/bin/env bash
# Morrow at the terminal: eval, scripts, filein and saving, the
# read-eval-print loop fed through a pipe, and a session at a
# pseudo-terminal where Ctrl-C stops a runaway evaluation.
set -u
build="$1"
vm="$build/morrow"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cp "$build/morrow.image" "$dir/default.image"
img="$dir/default.image"
if [ "$(timeout 20 "$vm" --headless "$img" eval '3 + 4' 2>/dev/null)" != "7" ]; then
  echo "FAIL: eval does not answer 7"
  exit 1
fi
fail=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then printf 'FAIL %s:\n  expected [%s]\n  got      [%s]\n' "$1" "$2" "$3"; fail=1; fi
}
run() { timeout 60 "$vm" --headless "$@"; }

# eval: the value's printString; errors on standard error with code 1.
check "eval statements" "'6 abc'" "$(run "$img" eval '| a | a := 6. a printString, '"' abc'"'')"
check "eval printNl" "$(printf '42\n$a\n42')" "$(run "$img" eval '42 printNl. $a printNl. 42')"
check "eval arguments" "#('x' 'y z')" "$(run "$img" eval 'Smalltalk arguments' x 'y z')"
out=$(run "$img" eval '#(1 2) collect: [:x | x foo]' 2>&1); code=$?
check "eval error code" 1 "$code"
check "eval error" "$(printf 'Error: 1 does not understand #foo\n  Object>>doesNotUnderstand:\n  [] in UndefinedObject>>DoIt\n  SequenceableCollection>>collect:\n  UndefinedObject>>DoIt')" "$out"
out=$(run "$img" eval '3 +' 2>&1); code=$?
check "eval syntax error" "1 eval:1:4: expected an expression" "$code $out"

# A script: #! line skipped, arguments, output, exit code from exit:.
cat >"$dir/script.st" <<'EOF'
#!/usr/bin/env morrow
| total |
total := 0.
Smalltalk arguments do: [:each | total := total + each asNumber].
Transcript show: 'sum '; show: total; cr.
(Smalltalk arguments includes: '0') ifTrue: [Smalltalk exit: 3].
'done' displayNl
EOF
check "script" "$(printf 'sum 6\ndone')" "$(run "$img" "$dir/script.st" 1 2 3)"
run "$img" "$dir/script.st" 0 >/dev/null; check "script exit:" 3 $?
# As a program: the kernel runs "morrow script.st 4 5"; the image is the
# one in the working directory.
mkdir "$dir/bin" "$dir/work"
ln -s "$(realpath "$vm")" "$dir/bin/morrow"
cp "$img" "$dir/work/only.image"
(cd "$dir/work" && chmod +x "$dir/script.st" && PATH="$dir/bin:$PATH" timeout 60 "$dir/script.st" 4 5 >"$dir/out" 2>&1)
check "#! script" "$(printf 'sum 9\ndone')" "$(cat "$dir/out")"
printf '#!/bin/sh\n1/0.\n' >"$dir/broken.st"
out=$(run "$img" "$dir/broken.st" 2>&1); code=$?
check "script error" "1 Error: division by zero" "$code $(echo "$out" | head -1)"
printf 'x := 3.\nx := x +\n' >"$dir/syntax.st"
out=$(run "$img" "$dir/syntax.st" 2>&1); code=$?
check "script syntax error names its line" "1 $dir/syntax.st:3:1: expected an expression" "$code $out"
run "$img" "$dir/missing.st" 2>/dev/null; check "missing script" 1 $?
# A script in chunks: a class, its method, a do-it that uses them.
printf "Object subclass: #Pt\n\tinstanceVariableNames: 'x'\n\tclassVariableNames: ''\n\tpoolDictionaries: ''\n\tcategory: 'Pt'!\n!Pt methodsFor: 'a'!\nx\n\t^x ifNil: [42]\n! !\nPt new x printNl!\n" >"$dir/chunks.st"
check "chunk script" 42 "$(run "$img" "$dir/chunks.st")"

# filein --save: the saved image answers the new method; --save-as leaves
# the image as it was.
cat >"$dir/greet.st" <<'EOF'
!Integer methodsFor: 'greeting'!
greet
	^'hello ', self printString
! !
EOF
run "$img" filein "$dir/greet.st" --save-as "$dir/copy.image"; check "filein --save-as" 0 $?
check "the copy has the method" "'hello 5'" "$(run "$dir/copy.image" eval '5 greet')"
check "the original has not" "false" "$(run "$img" eval '5 respondsTo: #greet')"
run "$img" filein "$dir/greet.st" --save; check "filein --save" 0 $?
check "the saved image obeys its new command line" "'hello 7'" "$(run "$img" eval '7 greet')"
run "$img" filein "$dir/nothing.st" 2>/dev/null; check "filein of a missing file" 1 $?
printf '!Integer methodsFor: %s!\nbad\n\t^1 +\n! !\n' "'x'" >"$dir/bad.st"
out=$(run "$img" filein "$dir/bad.st" --save 2>&1); code=$?
check "filein error: where, exit 1, not saved" "1 $dir/bad.st:4: expected an expression false" \
  "$code $(echo "$out" | head -1 | sed 's/ (.*//') $(run "$img" eval '3 respondsTo: #bad')"

# The loop through a pipe: no prompts, statements over several lines,
# bindings that persist, an error that does not end it, the end of input.
out=$(printf '%s\n' 'x := 3 + 4.' '[:a |' '  a * x] value: 2' '1/0' "'it''s" "ok'" 'x' 'Transcript show: 5' | run "$img" repl 2>&1)
check "piped repl" "$(printf "7\n14\nError: division by zero\n  Integer>>/\n  SmallInteger>>/\n  UndefinedObject>>DoIt\n'it''s\nok'\n7\n5\nTranscript")" "$out"
check "echo 3 + 4 | repl" 7 "$(echo '3 + 4' | run "$img" repl)"

# Text is UTF-8 at standard input and output and in scripts: image
# characters one each, other characters and stray bytes through unchanged;
# a ByteArray goes out as its bytes.
check "utf-8 repl" "$(printf "1\n'\316\261\316\262'\n'\303\251'\n'\342\202\254'")" \
  "$(printf "'\303\251' size\n'\316\261\316\262'\nString with: (Character value: 142)\n(Character value: 219) asString\n" | run "$img" repl 2>&1)"
printf 'h\303\251\377\316\261\r\nz\360\237\230\200\n' >"$dir/bytes.txt"
run "$img" eval '| in | in := FileStream stdin. [in atEnd] whileFalse: [FileStream stdout nextPutAll: in nextLine; nextPut: Character lf]. FileStream stdout nextPutAll: #[255 10]. 0' \
  <"$dir/bytes.txt" >"$dir/copied.txt"
check "stdin to stdout byte for byte" "$(printf 'h\303\251\377\316\261\nz\360\237\230\200\n\377\n0\n' | od -An -tx1)" "$(od -An -tx1 <"$dir/copied.txt")"
printf "Transcript show: 'caf\303\251 '; show: 'caf\303\251' size; cr\n" >"$dir/utf8.st"
check "utf-8 script" "$(printf 'caf\303\251 4')" "$(run "$img" "$dir/utf8.st")"
# morrow-bootstrap reads sources the same way: the method's literals and its
# source as the image reads it back agree.
printf "Object subclass: #Mine\n\tinstanceVariableNames: ''\n\tclassVariableNames: ''\n\tpoolDictionaries: ''\n\tcategory: 'Mine'!\n!Mine methodsFor: 'a'!\nhello\n\t^'caf\303\251 \316\261'\n! !\n" >"$dir/mine.st"
"$build/morrow-bootstrap" -o "$dir/mine.image" --kernel "$dir/mine.st"
check "bootstrap reads UTF-8" "$(printf "'caf\303\251 \316\261' 11 true")" \
  "$(run "$dir/mine.image" eval '| m | m := Mine >> #hello. Transcript show: Mine new hello printString; space; show: Mine new hello size; space. (Compiler new compile: m getSource in: Mine ifFail: [nil]) literals = m literals')"

# A name only read and bound nowhere is an error before anything runs; one
# assigned becomes a variable of the loop.
out=$(run "$img" eval 'foo + 1' 2>&1); code=$?
check "eval undefined variable" "1 eval:1:1: undefined variable 'foo'" "$code $out"
printf 'x := 1.\ny := x + zork.\n' >"$dir/typo.st"
out=$(run "$img" "$dir/typo.st" 2>&1); code=$?
check "script undefined variable" "1 $dir/typo.st:2:10: undefined variable 'zork'" "$code $out"
check "repl undefined variable" "$(printf "1\ninput:1:1: undefined variable 'b'\n2\n2")" \
  "$(printf 'a := 1\nb + a\nb := a + 1\nb\n' | run "$img" repl 2>&1)"
# An error nobody handles in a forked process stops that process only (the
# error goes to stderr, so the lines are compared sorted).
check "forked error" "$(printf "5\n6\nError in a Process: nil does not understand #foo")" \
  "$(printf '[nil foo] fork. 5\n6\n' | run "$img" repl 2>&1 | grep -v '^  ' | LC_ALL=C sort)"
printf 'Smalltalk at: #Kept put: 41.\n:save\n' | run "$img" repl >/dev/null
check ":save keeps the loop's work" 42 "$(run "$img" eval 'Kept + 1')"
check "quit ends the loop" "1" "$(printf '1\nquit\n2\n' | run "$img" repl)"

# A session at a pseudo-terminal: prompts and editing (by characters over
# UTF-8), Ctrl-C stopping [true] whileTrue, the loop answering afterwards,
# Ctrl-D ending it.
MORROW_HISTORY="$dir/history" python3 - "$vm" "$img" <<'EOF' || fail=1
import os, pty, select, sys, time
vm, image = sys.argv[1], sys.argv[2]
pid, fd = pty.fork()
if pid == 0:
    os.execv(vm, [vm, "--headless", image])
seen = b""
def reap(pid, timeout=30):
    """The child's status; a child that does not end in time is killed."""
    end = time.time() + timeout
    while time.time() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return status
        time.sleep(0.05)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    sys.exit("pty: morrow did not end")
def expect(text, timeout=20):
    global seen
    end = time.time() + timeout
    while text.encode() not in seen:
        left = end - time.time()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            sys.exit("pty: no %r in %r" % (text, seen[-400:]))
        try:
            seen += os.read(fd, 4096)
        except OSError:
            sys.exit("pty: ended before %r in %r" % (text, seen[-400:]))
    seen = seen[seen.index(text.encode()) + len(text):]
expect("st> ")
os.write(fd, b"y := 6 * 7\r")
expect("42")
expect("st> ")
os.write(fd, b"y + 10\x1b[D\x7f2\r")   # left, backspace, 2: y + 20
expect("62")
expect("st> ")
os.write(fd, b"[true] whileTrue\r")
expect("whileTrue\x1b[K\r\n")   # the line taken: the terminal back in its own mode
time.sleep(1)
os.write(fd, b"\x03")
expect("Interrupted")
expect("st> ")
os.write(fd, b"\x1b[A\x1b[A\x1b[A\r")   # the history: y := 6 * 7
expect("42")
expect("st> ")
os.write(fd, b"y - 2\r")
expect("40")
expect("st> ")
# UTF-8 typed: seven characters left of the end is just after the e-acute,
# which one backspace takes whole.
os.write(fd, "'a\u00e9z' size".encode() + b"\x1b[D" * 7)
expect("\x1b[7D")
os.write(fd, b"\x7f\r")
expect("\r\n2\r\n")
expect("st> ")
# Typed UTF-8 is the image's characters, printed back as UTF-8.
os.write(fd, "'\u00e9' size printString, '\u00e9\u20ac'\r".encode())
expect("'1\u00e9\u20ac'")
os.write(fd, b"\x04")
status = reap(pid)
if os.WEXITSTATUS(status) != 0:
    sys.exit("pty: exit status %d" % os.WEXITSTATUS(status))
history = open(os.environ["MORROW_HISTORY"]).read().split("\n")
if history[:3] != ["y := 6 * 7", "y + 20", "[true] whileTrue"]:
    sys.exit("pty: history file %r" % history)
# The interpreter stuck in a read takes no interrupt: a second Ctrl-C,
# later than a second, ends Morrow.
pid, fd = pty.fork()
if pid == 0:
    os.execv(vm, [vm, "--headless", image, "eval", "FileStream stdin next"])
time.sleep(1)
os.write(fd, b"\x03")
time.sleep(1.5)
os.write(fd, b"\x03")
expect("morrow: interrupted")
status = reap(pid)
if os.WEXITSTATUS(status) != 130:
    sys.exit("pty: exit status %d after the second Ctrl-C" % os.WEXITSTATUS(status))
print("pty session: ok")
EOF

[ "$fail" = 0 ] && echo "terminal: ok"
exit "$fail"
