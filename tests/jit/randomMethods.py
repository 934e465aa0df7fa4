#!/usr/bin/env python3
"""Writes chunk-format classes of random small methods for the compiled-code
differential test: randomMethods.py SEED COUNT > file.st. JitDiff results
answers, for each method and argument pair, lines that start with the
method's number: the answer and the receiver as a digest of every object
they reach (classes, values, the bits of Floats, shared objects by visit
order, never addresses or hashes), then what the method logged: the stack
(each frame's method, pc, stack pointer and slots) at probes and at every
error, with the error's class and text.

The methods mix SmallInteger arithmetic near the overflow edges, Float
chains through NaN, infinities, signed zeros and denormals, comparisons and
jumps, loops, sends of every arity at sites that see one to five or ten
receiver classes (quick methods, setters, inherited and ordinary methods),
at:/at:put:/size on Array, String, ByteArray, WordArray and objects that
are not indexable or not writable, in and out of bounds and with wrong
values, non-local returns through ensure: and ifCurtailed: and into dead
contexts, deep recursion, thisContext, become:, process switches and
collections."""
import random
import sys

seed, count = int(sys.argv[1]), int(sys.argv[2])
rnd = random.Random(seed)
CONSTS = ["0", "1", "2", "-1", "7", "3", "100", "1073741823", "-1073741824", "536870912",
          "2.5", "-0.5", "(2 raisedTo: 40)", "$a asInteger", "nil", "true"]
VARS = ["a", "b", "t1", "t2", "x", "(arr at: 2)"]
BINOPS = ["+", "-", "*", "//", "\\\\", "bitAnd:", "bitOr:", "max:", "min:", "bitShift:"]
CMPS = ["<", ">", "<=", ">=", "=", "~=", "=="]
FLOATS = ["Float nan", "Float infinity", "Float negativeInfinity", "0.0", "(Float fromHigh: 16r80000000 low: 0)",
          "Float fminDenormalized", "Float fmax", "2.5", "-0.5", "1.0e-310", "1073741823", "-1073741824", "3"]
FLOAT_BINOPS = ["+", "-", "*", "/", "max:", "min:", "<", ">", "<=", ">=", "=", "~="]
FLOAT_UNOPS = ["abs", "negated", "sqrt", "truncated", "isNaN", "sign", "floor", "reciprocal"]
COLLECTIONS = ["arr", "str", "bytes", "words"]
INDICES = ["0", "1", "2", "3", "4", "5", "-1", "nil", "2.5", "'x'", "1073741823", "(2 raisedTo: 40)"]
VALUES = ["0", "255", "256", "-1", "$a", "$z", "'x'", "nil", "2.5", "1073741823", "(2 raisedTo: 32)",
          "16rFFFFFFFF", "t1", "a"]
# Receiver sets of 1 to 5 and of 10 classes: one site sees them in turn.
RECEIVER_SETS = ["1", "2", "3", "4", "5", "10"]
ARITIES = {0: "p0", 1: "p1: ", 2: "p2: %s with: %s", 3: "p3: %s with: %s with: %s",
           4: "p4: %s with: %s with: %s with: %s", 6: "p6: %s with: %s with: %s with: %s with: %s with: %s"}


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
            right = "(" + right + " \\\\ 9) truncated"
        if op in ("//", "\\\\"):
            right = "(" + right + " abs max: 1)"
        return atom(depth + 1) + " " + op + " " + right
    if r < 0.85:
        return "(" + atom(depth + 1) + " " + rnd.choice(CMPS) + " " + atom(depth + 1) + ")"
    if r < 0.92:
        return "[:e | e + " + atom(depth + 1) + "] value: " + atom(depth + 1)
    return "(" + atom(depth + 1) + " " + rnd.choice(CMPS) + " " + atom(depth + 1) + \
        " ifTrue: [" + atom(depth + 1) + "] ifFalse: [" + atom(depth + 1) + "])"


def float_chain():
    chain = rnd.choice(FLOATS + ["t1"])
    for _ in range(rnd.randint(1, 4)):
        if rnd.random() < 0.25:
            chain = "(" + chain + ") " + rnd.choice(FLOAT_UNOPS)
        else:
            chain = "(" + chain + ") " + rnd.choice(FLOAT_BINOPS) + " " + rnd.choice(FLOATS)
    return chain


def send(arity):
    args = [rnd.choice(["t1", "t2", "a", "b", "x", "3", "nil", "2.5"]) for _ in range(arity)]
    if arity == 1:
        return "p1: " + args[0]
    return ARITIES[arity] % tuple(args)


def statement(depth=0):
    target = rnd.choice(["t1", "t2", "x"])
    kind = rnd.choice(["assign", "assign", "atput", "if", "to", "while", "nlr", "inject", "poly", "polyBody",
                       "setter", "indexed", "indexed", "float", "float", "ensure", "curtailed", "block",
                       "deep", "context", "become", "gc", "probe", "process", "dead"])
    if depth > 1 and kind in ("if", "to", "while", "ensure", "curtailed", "poly"):
        kind = "assign"
    if kind == "assign":
        return target + " := " + expr() + "."
    if kind == "atput":
        return "arr at: " + str(rnd.randint(1, 3)) + " put: (" + expr() + ")."
    if kind == "if":
        return "(" + expr() + ") " + rnd.choice(CMPS[:6]) + " (" + expr() + ") ifTrue: [" + \
            statement(depth + 1) + "] ifFalse: [" + statement(depth + 1) + "]."
    if kind == "to":
        return "1 to: " + str(rnd.randint(0, 12)) + " do: [:i | t1 := t1 + (i * " + atom(2) + "). " + \
            statement(depth + 1) + "]."
    if kind == "while":
        n = "n%d" % depth
        return n + " := 0. [" + n + " < " + str(rnd.randint(0, 9)) + "] whileTrue: [" + n + " := " + n + " + 1. " + \
            statement(depth + 1) + "]."
    if kind == "nlr":
        return "#(3 1 4 1 5) do: [:e | e = " + str(rnd.randint(0, 6)) + " ifTrue: [^ " + expr() + "]]."
    if kind == "inject":
        return "t2 := (1 to: " + str(rnd.randint(1, 6)) + ") inject: 0 into: [:s :e | s + (e * " + atom(2) + ")]."
    if kind == "poly":
        # A site in a block, every receiver of a set in turn.
        return "(self receivers: " + rnd.choice(RECEIVER_SETS) + ") do: [:r | " + target + " := r " + \
            send(rnd.choice(list(ARITIES))) + "]."
    if kind == "polyBody":
        # A site in the method's own loop.
        return "rs := self receivers: " + rnd.choice(RECEIVER_SETS) + ". 1 to: rs size do: [:i | " + target + \
            " := (rs at: i) " + send(rnd.choice(list(ARITIES))) + "]."
    if kind == "setter":
        return "rs := self receivers: " + rnd.choice(RECEIVER_SETS) + ". 1 to: rs size do: [:i | (rs at: i) p1: " + \
            rnd.choice(["i", "t1", "a"]) + ". " + target + " := (rs at: i) p0]."
    if kind == "indexed":
        c = rnd.choice(COLLECTIONS + ["3", "nil", "#sym", "(1 to: 4)", "log", "(2 raisedTo: 40)", "(JitDiff >> #probe)"])
        r = rnd.random()
        if c.startswith("(JitDiff"):
            r = rnd.choice([0, 0.9])  # read only: a store would edit the method's code
        if r < 0.4:
            return target + " := self try: [" + c + " at: " + rnd.choice(INDICES) + "]."
        if r < 0.8:
            return "self try: [" + c + " at: " + rnd.choice(INDICES) + " put: " + rnd.choice(VALUES) + "]."
        return target + " := self try: [" + c + " size]."
    if kind == "float":
        return target + " := self try: [" + float_chain() + "]."
    if kind == "ensure":
        return target + " := [" + statement(depth + 1) + " " + expr() + "] ensure: [log add: #ensured]."
    if kind == "curtailed":
        return target + " := [(" + expr() + ") " + rnd.choice(CMPS[:6]) + " " + atom(2) + " ifTrue: [^ " + expr() + \
            "]. " + expr() + "] ifCurtailed: [log add: #curtailed]."
    if kind == "block":
        # Through each receiver's pv:, which evaluates the block inside
        # ensure:, ifCurtailed:, another send or directly.
        body = rnd.choice(["^ " + expr(), expr(), "t1 := " + expr() + ". " + rnd.choice(["t2", "^ t1"])])
        return "(self receivers: " + rnd.choice(RECEIVER_SETS) + ") do: [:r | " + target + " := r pv: [" + body + "]]."
    if kind == "deep":
        n = rnd.choice(["10", "200", "1000"])
        r = rnd.random()
        if r < 0.4:
            return target + " := self deep: " + n + " acc: " + atom(2) + "."
        if r < 0.7:
            return target + " := self deep: " + n + " block: [^ " + expr() + "]."
        return target + " := self try: [self deep: " + rnd.choice(["10", "30"]) + " block: [nil foo: " + atom(2) + "]]."
    if kind == "context":
        # The active context's own pc and stack pointer are only as fresh as
        # its last suspension, which caches decide; its home's temporaries
        # and its sender's frame are exact.
        r = rnd.random()
        if r < 0.4:
            return "thisContext home tempAt: " + str(rnd.randint(3, 4)) + " put: (" + expr() + ")."
        if r < 0.7:
            return "log add: thisContext sender pc; add: thisContext sender stackp; add: (thisContext home tempAt: " + \
                str(rnd.randint(1, 4)) + ")."
        return target + " := thisContext sender == nil."
    if kind == "become":
        return rnd.choice(["arr become: (Array with: t1 with: t2 with: x).",
                           "t2 := Array with: t1. t2 become: (JitDiffA new p1: t1; yourself). log add: t2.",
                           "str becomeForward: (String new: 3)."])
    if kind == "process":
        # Processes of a higher priority run at once, to their end or their
        # wait; a signal resumes the waiting one at once.
        return rnd.choice(["[log add: #forked; add: t1 printString] forkAt: Processor activePriority + 1.",
                           "sem := Semaphore new. [log add: #waits. sem wait. log add: #woke; add: t2 printString] "
                           "forkAt: Processor activePriority + 1. log add: #signals. t2 := " + atom(2) + ". sem signal.",
                           "Processor yield."])
    if kind == "dead":
        # A block that returns from the method, run by the test after the
        # method has returned: cannotReturn:.
        return "log add: [t1 := " + atom(2) + ". ^ t1]."
    if kind == "gc":
        return rnd.choice(["Smalltalk garbageCollectMost."] * 3 + ["Smalltalk garbageCollect."])
    return "self probe."


HELPERS = r'''
Object subclass: #JitDiff
  instanceVariableNames: 'x arr str bytes words log'
  classVariableNames: ''
  poolDictionaries: ''
  category: 'JitDiff'!
Object subclass: #JitDiffA
  instanceVariableNames: 'v w'
  classVariableNames: ''
  poolDictionaries: ''
  category: 'JitDiff'!
JitDiffA subclass: #JitDiffB
  instanceVariableNames: ''
  classVariableNames: ''
  poolDictionaries: ''
  category: 'JitDiff'!
Object subclass: #JitDiffC
  instanceVariableNames: 'w v'
  classVariableNames: ''
  poolDictionaries: ''
  category: 'JitDiff'!
Object subclass: #JitDiffD
  instanceVariableNames: 'v'
  classVariableNames: ''
  poolDictionaries: ''
  category: 'JitDiff'!
JitDiffD subclass: #JitDiffE
  instanceVariableNames: 'w'
  classVariableNames: ''
  poolDictionaries: ''
  category: 'JitDiff'!

!Object methodsFor: 'jit differential'!
p0
	^self printString size
!
p1: a
	^a
!
p2: a with: b
	^nil
!
p3: a with: b with: c
	^Array with: c with: b with: a
!
p4: a with: b with: c with: d
	^d
!
p6: a with: b with: c with: d with: e with: f
	^Array with: a with: f
!
pv: aBlock
	^aBlock value
! !

!JitDiffA methodsFor: 'jit differential'!
p0
	^v
!
p1: a
	v := a
!
p2: a with: b
	^Array with: a with: b
!
p3: a with: b with: c
	^b
!
pv: aBlock
	^[aBlock value] ensure: [w := #ensured]
! !

!JitDiffB methodsFor: 'jit differential'!
p2: a with: b
	^b
!
p4: a with: b with: c with: d
	^self p2: d with: c
!
pv: aBlock
	^[aBlock value] ifCurtailed: [w := #curtailed]
! !

!JitDiffC methodsFor: 'jit differential'!
p0
	^v
!
p1: a
	v := a.
	^a
!
p3: a with: b with: c
	^self p1: c
!
p6: a with: b with: c with: d with: e with: f
	^Array with: f with: e with: d
!
pv: aBlock
	^self p1: aBlock value
! !

!JitDiffD methodsFor: 'jit differential'!
p0
	^self
!
p1: a
	v := a
!
p2: a with: b
	^a == b
!
pv: aBlock
	^[:k | aBlock value] value: 3
! !

!JitDiffE methodsFor: 'jit differential'!
p0
	^2
!
p1: a
	^super p1: a
!
p4: a with: b with: c with: d
	^super p4: b with: a with: d with: c
! !

!JitDiff methodsFor: 'helpers'!
setUp
	x := 0.
	arr := Array new: 3.
	arr at: 1 put: 1; at: 2 put: 2; at: 3 put: 3.
	str := 'hello' copy.
	bytes := ByteArray new: 4.
	words := WordArray new: 3.
	log := OrderedCollection new
!
log
	^log
!
receivers: n
	| all |
	all := Array new: 10.
	all at: 1 put: JitDiffA new; at: 2 put: JitDiffB new; at: 3 put: JitDiffC new; at: 4 put: JitDiffD new;
		at: 5 put: JitDiffE new; at: 6 put: 3; at: 7 put: nil; at: 8 put: 2.5; at: 9 put: 'abc'; at: 10 put: #sym.
	n = 1 ifTrue: [^Array with: all first with: JitDiffA new with: all first].
	n = 2 ifTrue: [^Array with: all first with: (all at: 2) with: all first with: (all at: 2)].
	n = 3 ifTrue: [^(all copyFrom: 3 to: 5), (all copyFrom: 3 to: 5)].
	^(all copyFrom: 1 to: n), (all copyFrom: 1 to: n)
!
try: aBlock
	^aBlock on: Error do: [:e | self noteError: e. #error]
!
noteError: anError
	log add: anError class name, ': ', anError messageText printString, ' at ', (self stackFrom: anError signalContext)
!
probe
	log add: 'probe at ', (self stackFrom: thisContext sender)
!
deep: n acc: a
	n = 0 ifTrue: [^a].
	^self deep: n - 1 acc: a
!
deep: n block: aBlock
	n = 0 ifTrue: [^aBlock value].
	^(self deep: n - 1 block: aBlock) + 1
! !

!JitDiff methodsFor: 'digests'!
shallow: o into: s refs: refs queue: queue
	"A value in a line of its own; an object that has parts by its number, counted as first met."
	| n |
	(o isNil or: [o == true or: [o == false]]) ifTrue: [^s print: o].
	(o isKindOf: SmallInteger) ifTrue: [^s print: o].
	o isFloat ifTrue: [^self bitsOf: o into: s].
	(o isCharacter or: [o isSymbol or: [o isKindOf: Integer]]) ifTrue: [^s print: o].
	(o isBehavior or: [o isContext or: [o class == CompiledMethod]]) ifTrue: [^s nextPutAll: o class name].
	n := refs at: o ifAbsent: [
		queue size < 200 ifFalse: [^s nextPutAll: 'a '; nextPutAll: o class name].
		queue add: o.
		refs at: o put: queue size].
	s nextPut: $@; print: n
!
digest: root
	"Every object root reaches, breadth first: its class and its parts."
	| s refs queue i o |
	s := WriteStream on: String new.
	refs := IdentityDictionary new.
	queue := OrderedCollection new.
	self shallow: root into: s refs: refs queue: queue.
	i := 0.
	[i < queue size] whileTrue: [
		i := i + 1.
		o := queue at: i.
		s nextPutAll: ' @'; print: i; nextPutAll: '='; nextPutAll: o class name; nextPut: $(.
		o class isPointers
			ifTrue: [
				1 to: o class instSize do: [:k |
					self shallow: (o instVarAt: k) into: s refs: refs queue: queue. s space].
				1 to: (o basicSize min: 40) do: [:k |
					self shallow: (o basicAt: k) into: s refs: refs queue: queue. s space]]
			ifFalse: [o isString
				ifTrue: [o size <= 40 ifTrue: [s print: o] ifFalse: [s print: o size]]
				ifFalse: [1 to: (o basicSize min: 40) do: [:k | s print: (o basicAt: k); space]]].
		s nextPut: $)].
	^s contents
!
stackFrom: aContext
	"The frames from aContext up to the test's own, each with its pc, stack pointer and slots."
	| s c n |
	s := WriteStream on: String new.
	c := aContext.
	n := 0.
	[c notNil and: [c receiver ~~ JitDiff and: [n < 30]]] whileTrue: [
		s nextPutAll: c printString; nextPutAll: ' pc '; print: c pc; nextPutAll: ' sp '; print: c stackp; nextPutAll: ' ['.
		1 to: c stackp do: [:k | self shallowSlot: (c tempAt: k) into: s].
		s nextPutAll: '] '.
		c := c sender.
		n := n + 1].
	^s contents
!
shallowSlot: o into: s
	(o isNil or: [o == true or: [o == false or: [(o isKindOf: SmallInteger) or: [o isCharacter or: [o isSymbol]]]]])
		ifTrue: [s print: o]
		ifFalse: [o isFloat
			ifTrue: [self bitsOf: o into: s]
			ifFalse: [s nextPutAll: o class name]].
	s space
!
bitsOf: aFloat into: s
	"Its two words: NaNs and signed zeros apart."
	s nextPutAll: 'F'; nextPutAll: ((aFloat basicAt: 1) printString: 16); nextPut: $.;
		nextPutAll: ((aFloat basicAt: 2) printString: 16)
! !
'''

print('"Random small methods, the same through the interpreter and compiled."')
print(HELPERS)
print("!JitDiff methodsFor: 'running'!")
for k in range(count):
    body = " ".join(statement() for _ in range(rnd.randint(2, 7)))
    print("m%d: a with: b\n  | t1 t2 n0 n1 n2 rs sem |\n  t1 := a. t2 := b.\n  %s\n"
          "  ^ Array with: t1 with: t2 with: x with: arr\n!" % (k, body))
print("!\n")
print("!JitDiff class methodsFor: 'running'!")
print("results\n  ^ self resultsFrom: 0 to: %d\n!" % (count - 1))
print("resultsFrom: first to: last\n  | s |\n  s := WriteStream on: String new.\n"
      "  first to: last do: [:k | #(#(3 4) #(-7 1073741823) #(2.5 -1)) do: [:args | self run: k with: args on: s]].\n"
      "  ^ s contents\n!")
print("simulatedFrom: first to: last\n  \"As resultsFrom:to:, every bytecode simulated as the debugger steps.\"\n"
      "  | s |\n  s := WriteStream on: String new.\n"
      "  first to: last do: [:k | #(#(3 4) #(-7 1073741823) #(2.5 -1)) do: [:args | self run: k with: args on: s simulated: true]].\n"
      "  ^ s contents\n!")
print("run: k with: args on: s\n  ^ self run: k with: args on: s simulated: false\n!")
print("run: k with: args on: s simulated: aBoolean\n  | d r sel |\n  d := self new setUp.\n"
      "  sel := ('m', k printString, ':with:') asSymbol.\n"
      "  r := [aBoolean\n      ifTrue: [Simulator run: d perform: sel withArguments: args]\n"
      "      ifFalse: [d perform: sel with: args first with: args last]]\n"
      "    on: Error do: [:e | d noteError: e. #error].\n"
      "  d log copy do: [:e | (e isKindOf: BlockContext) ifTrue: [d try: [e value]]].\n"
      "  s print: k; nextPutAll: ' answers '; nextPutAll: (d digest: r); nextPut: Character lf.\n"
      "  s print: k; nextPutAll: ' receiver '; nextPutAll: (d digest: d); nextPut: Character lf.\n"
      "  d log do: [:line | s print: k; space; nextPutAll: line printString; nextPut: Character lf]\n!\n!")
