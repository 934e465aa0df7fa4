#!/usr/bin/env python3
"""Writes a chunk-format class of random small methods for the compiled-code
differential test: randomMethods.py SEED COUNT > file.st. Each method mixes
SmallInteger and Float arithmetic near the overflow edges, comparisons and
jumps, loops, blocks with non-local returns, instance variable and array
stores; JitDiff results answers one line per method."""
import random
import sys

seed, count = int(sys.argv[1]), int(sys.argv[2])
rnd = random.Random(seed)
CONSTS = ["0", "1", "2", "-1", "7", "3", "100", "1073741823", "-1073741824", "536870912",
          "2.5", "-0.5", "(2 raisedTo: 40)", "$a asInteger", "nil", "true"]
VARS = ["a", "b", "t1", "t2", "x", "(arr at: 2)"]
BINOPS = ["+", "-", "*", "//", "\\\\", "bitAnd:", "bitOr:", "max:", "min:", "bitShift:"]
CMPS = ["<", ">", "<=", ">=", "=", "~=", "=="]


def atom(depth):
    r = rnd.random()
    if r < 0.45:
        return rnd.choice(VARS)
    if r < 0.75 or depth > 2:
        return rnd.choice(CONSTS[:13])
    return "(" + expr(depth + 1) + ")"


def expr(depth=0):
    r = rnd.random()
    if depth > 2 or r < 0.2:
        return atom(depth)
    if r < 0.75:
        op = rnd.choice(BINOPS)
        right = atom(depth + 1)
        if op == "bitShift:":
            right = "(" + right + " \\\\ 9)"
        if op in ("//", "\\\\"):
            right = "(" + right + " abs max: 1)"
        return atom(depth + 1) + " " + op + " " + right
    if r < 0.85:
        return "(" + atom(depth + 1) + " " + rnd.choice(CMPS) + " " + atom(depth + 1) + ")"
    if r < 0.92:
        return "[:e | e + " + atom(depth + 1) + "] value: " + atom(depth + 1)
    return "(" + atom(depth + 1) + " " + rnd.choice(CMPS) + " " + atom(depth + 1) + \
        " ifTrue: [" + atom(depth + 1) + "] ifFalse: [" + atom(depth + 1) + "])"


def statement(depth=0):
    r = rnd.random()
    target = rnd.choice(["t1", "t2", "x"])
    if r < 0.35 or depth > 1:
        return target + " := " + expr() + "."
    if r < 0.45:
        return "arr at: " + str(rnd.randint(1, 3)) + " put: " + expr() + "."
    if r < 0.6:
        return "(" + expr() + ") " + rnd.choice(CMPS[:6]) + " (" + expr() + ") ifTrue: [" + \
            statement(depth + 1) + "] ifFalse: [" + statement(depth + 1) + "]."
    if r < 0.72:
        return "1 to: " + str(rnd.randint(0, 12)) + " do: [:i | t1 := t1 + (i * " + atom(2) + "). " + \
            statement(depth + 1) + "]."
    if r < 0.82:
        n = "n%d" % depth
        return n + " := 0. [" + n + " < " + str(rnd.randint(0, 9)) + "] whileTrue: [" + n + " := " + n + " + 1. " + \
            statement(depth + 1) + "]."
    if r < 0.9:
        return "#(3 1 4 1 5) do: [:e | e = " + str(rnd.randint(0, 6)) + " ifTrue: [^ " + expr() + "]]."
    return "t2 := (1 to: " + str(rnd.randint(1, 6)) + ") inject: 0 into: [:s :e | s + (e * " + atom(2) + ")]."


print('"Random small methods, the same through the interpreter and compiled."\n')
print("Object subclass: #JitDiff\n  instanceVariableNames: 'x arr'\n  classVariableNames: ''\n"
      "  poolDictionaries: ''\n  category: 'JitDiff'!\n")
print("!JitDiff methodsFor: 'running'!")
for k in range(count):
    body = " ".join(statement() for _ in range(rnd.randint(2, 6)))
    print("m%d: a with: b\n  | t1 t2 n0 n1 n2 |\n  t1 := a. t2 := b. x := 0. arr := Array new: 3. "
          "arr at: 1 put: 1; at: 2 put: 2; at: 3 put: 3.\n  %s\n  ^ Array with: t1 with: t2 with: x with: arr\n!" % (k, body))
print("!\n")
print("!JitDiff class methodsFor: 'running'!")
print("results\n  | s |\n  s := WriteStream on: String new.\n"
      "  0 to: %d do: [:k | #(#(3 4) #(-7 1073741823) #(2.5 -1)) do: [:args |\n"
      "    s nextPutAll: k printString; nextPutAll: ' '; nextPutAll: ([(self new perform: ('m', k printString, ':with:') asSymbol\n"
      "      with: args first with: args last) printString] on: Error do: [:e | e class name]); nextPut: Character lf]].\n"
      "  ^ s contents\n!\n!" % (count - 1))
