// Context allocation, returns (with cannotReturn: and aboutToReturn:through:),
// the block and unwind primitives, and the context stack dump.
#include "vm/interpreter/contexts.h"

#include <cstdio>
#include <string>

#include "vm/interpreter/contextPrimitives.h"
#include "vm/interpreter/methodCache.h"
#include "vm/memory/collector.h"

namespace interp {

using namespace memory;

// One list per context size; both start empty.
oop freeContexts = emptyFreeList;
oop freeLargeContexts = emptyFreeList;

// The result has the method-context class at either size. The receiver map is cleared here, and
// what the other fields hold on return is up to instantiateContext.
oop allocateNewContext(bool large) {
  oop context = instantiateContext(splObj(soClassMethodContext), large ? largeContextBytes : smallContextBytes);
  storePointerUnchecked(receiverMapIndex, context, nilObject);
  return context;
}

// The mark is the primitive number of the method that the context runs, so a block context is
// never marked. The SmallInteger test comes first because the method field is dereferenced by the
// tests after it.
bool isMarkedContext(oop context, int32_t primitive) {
  if (!isMethodContext(context)) return false;
  oop meth = fetchPointer(methodIndex, context);
  return !isSmallInteger(meth) && isCompiledMethod(meth) && primitiveIndexOf(meth) == primitive;
}

// --- control fields the image stores ----------------------------------------------

namespace {

bool isMethodOop(oop o) { return !isSmallInteger(o) && isCompiledMethod(o); }

// The method whose bytecodes a context runs, or 0 when it has none yet.
oop bytecodesOf(oop context) {
  // A block context has no method of its own, so the lookup goes through its home. The image can
  // store into these fields, hence the checks on the home and on the method found.
  oop home = context;
  if (!isMethodContext(context)) {
    home = fetchPointer(homeIndex, context);
    if (!isContextOop(home) || !isMethodContext(home)) return 0;
  }
  oop meth = fetchPointer(methodIndex, home);
  return isMethodOop(meth) ? meth : 0;
}

// pc counts from 1 over the method's bytes; one past the last is the end.
bool pcFits(oop meth, oop pc) {
  // A nil pc fits even when there is no method: it marks a context that has been returned from.
  // Otherwise the pc must lie past the header word and the literals. With 3 literals and 40 bytes,
  // (3 + 1) * 4 = 16, so 17 to 41 fit, 41 being the end.
  if (pc == nilObject) return true;
  if (!isSmallInteger(pc) || meth == 0) return false;
  int64_t v = smallIntegerValue(pc);
  return v > int64_t{literalCountOf(meth) + 1} * 4 && v <= int64_t{byteSizeOf(meth)} + 1;
}

// The slots left after the fixed fields. The comparison keeps the unsigned subtraction from
// wrapping for an object smaller than the fixed part.
uint32_t stackRoom(oop context) {
  uint32_t slots = slotCount(context);
  return slots > tempFrameStart ? slots - tempFrameStart : 0;
}

// The stack slots a method context's arguments and temporaries take. A
// block's arguments are popped into its home as it starts, so a block's
// stack may be empty.
uint32_t frameFloor(oop context, oop meth) {
  if (!isMethodContext(context)) return 0;
  return isMethodOop(meth) ? static_cast<uint32_t>(temporaryCountOfHeader(methodHeaderValue(meth))) : 0;
}

// The stack pointer counts slots from tempFrameStart, so it ranges from the frame floor to the
// stack room. A method with 3 arguments and temporaries in a context with room for 16 takes 3 to
// 16. Comparing in 64 bits makes a negative value fail.
bool stackpFits(oop context, oop meth, oop stackp) {
  if (!isSmallInteger(stackp)) return false;
  int64_t v = smallIntegerValue(stackp);
  return v >= frameFloor(context, meth) && v <= stackRoom(context);
}

}  // namespace

// Says whether `value` could go into control field `index` without the context's pc, stack
// pointer, method and home contradicting each other. It tests against the fields as they stand now
// and stores nothing, so when several fields change, the order of the stores decides which are
// accepted. Fields without a rule take anything.
bool contextFieldAccepts(oop context, uint32_t index, oop value) {
  bool method = isMethodContext(context);
  oop meth = method ? fetchPointer(methodIndex, context) : 0;
  switch (index) {
    case senderIndex:
      return value == nilObject || isContextOop(value);
    case instructionPointerIndex:
      return pcFits(bytecodesOf(context), value);
    case stackPointerIndex:
      return stackpFits(context, meth, value);
    case methodIndex: {  // a block context's argument count
      oop pc = fetchPointer(instructionPointerIndex, context), stackp = fetchPointer(stackPointerIndex, context);
      if (!method) {
        // The arguments must fit in the block's stack, and a stack pointer already set may not lie
        // below them. With a stack pointer of 2, an argument count of 3 is refused.
        if (!isSmallInteger(value) || smallIntegerValue(value) < 0 || uint32_t(smallIntegerValue(value)) > stackRoom(context))
          return false;
        return !isSmallInteger(stackp) || smallIntegerValue(stackp) >= smallIntegerValue(value);
      }
      // The new method has to suit the pc and stack pointer already in the context. A nil pc suits
      // any method, but a stack pointer of 3 refuses a method with 5 arguments and temporaries.
      if (!isMethodOop(value) || !pcFits(value, pc)) return false;
      uint32_t temps = static_cast<uint32_t>(temporaryCountOfHeader(methodHeaderValue(value)));
      return temps <= stackRoom(context) && (!isSmallInteger(stackp) || smallIntegerValue(stackp) >= int64_t{temps});
    }
    // A method context has no initial pc, so its slot at this index is unrestricted.
    case initialIPIndex:
      return method || value == nilObject || pcFits(bytecodesOf(context), value);
    // A block's current pc must lie in the new home's method, since that is where its bytecodes
    // are read from. If that home has no compiled method, a nil pc is the one that passes.
    case homeIndex:  // a method context's receiver takes anything
      return method || (isContextOop(value) && isMethodContext(value) &&
                        pcFits(isMethodOop(fetchPointer(methodIndex, value)) ? fetchPointer(methodIndex, value) : 0,
                               fetchPointer(instructionPointerIndex, context)));
    default:
      return true;
  }
}

// Sets up `selector` sent to the active context with the given arguments.
static bool sendToActiveContext(oop selector, oop arg1, oop arg2, int32_t nargs) {
  // Receiver first, then the arguments, as for a send made by bytecodes. The false result is
  // handed on by returnValueTo to say that a send was set up in place of the return.
  push(activeContext);
  push(arg1);
  if (nargs == 2) push(arg2);
  messageSelector = selector;
  argumentCount = nargs;
  return false;
}

// Works in two passes. The first walks the sender chain without changing it, so a refused return
// leaves every context intact for the message sent instead; the second unlinks the contexts and
// resumes the target. Answers true if the return was made.
bool returnValueTo(oop value, oop target) {
  oop nil = nilObject;
  // A nil pc means the target has already returned, so it cannot be resumed.
  if (!isContextOop(target) || fetchPointer(instructionPointerIndex, target) == nil)
    return sendToActiveContext(splObj(soSelectorCannotReturn), value, 0, 1);
  // The search starts at the sender, so the active context's own unwind mark is not looked at.
  oop context = fetchPointer(senderIndex, activeContext);
  while (context != target) {
    // The chain ended before the target was met: the target is not a caller of the active context.
    if (!isContextOop(context)) return sendToActiveContext(splObj(soSelectorCannotReturn), value, 0, 1);
    // An unwind context lies in between. The image gets the value and that context while the chain
    // is still whole, so that it can run the unwind code and go on with the return.
    if (isUnwindMarked(context)) return sendToActiveContext(splObj(soSelectorAboutToReturn), value, context, 2);
    context = fetchPointer(senderIndex, context);
  }
  context = activeContext;
  while (context != target) {
    // The sender must be read before it is cleared and before the context can be recycled. The nil
    // pc makes a later return to this context fail the test at the top.
    oop sender = fetchPointer(senderIndex, context);
    storePointerUnchecked(senderIndex, context, nil);
    storePointerUnchecked(instructionPointerIndex, context, nil);
    recycleContextIfPossible(context);
    context = sender;
  }
  // The registers must belong to the target before the push, or the value would land on the stack
  // of the context being left.
  fetchContextRegisters(target);
  push(value);
  return true;
}

// --- block primitives -----------------------------------------------------------

void primitiveBlockCopy() {
  oop context = stackValue(1);
  oop count = stackValue(0);
  if (!isContextOop(context) || !isSmallInteger(count)) return primitiveFail();
  // A SmallInteger in the method field is an argument count, so the receiver is itself a block
  // context. Its home is used, so nested blocks all refer to the method's context and share its
  // temporaries.
  oop home = isSmallInteger(fetchPointer(methodIndex, context)) ? fetchPointer(homeIndex, context) : context;
  if (!isContextOop(home)) return primitiveFail();
  // The block's code follows the two-byte jump after this send.
  oop initialPC = smallIntegerFor(static_cast<int32_t>(instructionPointer - (memoryBase + method)));
  oop block;
  {
    // The allocation can move objects, so home is registered to be updated. The pc was computed
    // beforehand as an offset into the method, which a move does not change.
    RemapGuard keep(home);
    // The block gets the same size as its home.
    block = instantiateContext(splObj(soClassBlockContext), sizeBits(home));
  }
  storePointerUnchecked(instructionPointerIndex, block, initialPC);
  storePointerUnchecked(initialIPIndex, block, initialPC);
  storePointerUnchecked(stackPointerIndex, block, smallIntegerFor(0));
  storePointerUnchecked(blockArgumentCountIndex, block, count);
  storePointerUnchecked(homeIndex, block, home);
  // A nil caller marks the block as not running, which canEnterBlock requires.
  storePointerUnchecked(callerIndex, block, nilObject);
  popThenPush(2, block);
}

// The common checks of block value: a block context expecting `nargs`
// arguments, not running, with room for them.
static bool canEnterBlock(oop block, uint32_t nargs) {
  // Tests for a SmallInteger first, since the later checks read the object.
  if (isSmallInteger(block) || classOf(block) != splObj(soClassBlockContext) || !isContext(block)) return false;
  if (fetchPointer(blockArgumentCountIndex, block) != smallIntegerFor(static_cast<int32_t>(nargs))) return false;
  // enterBlock sets the caller, so a block that is still running fails here: a second activation
  // would overwrite its pc and stack.
  if (fetchPointer(callerIndex, block) != nilObject) return false;
  // Computed in 64 bits so that a large count cannot wrap. The 4 bytes subtracted are the header
  // word.
  return tempFrameStart + static_cast<uint64_t>(nargs) <= (sizeBits(block) - 4) / 4;
}

// Expects the arguments to be in the block's first stack slots and the operands to be popped from
// the caller already, because the caller's registers are saved here as they stand. The save must
// come before the fetch, which replaces them.
static void enterBlock(oop block, uint32_t nargs) {
  storePointerUnchecked(instructionPointerIndex, block, fetchPointer(initialIPIndex, block));
  storePointerUnchecked(stackPointerIndex, block, smallIntegerFor(static_cast<int32_t>(nargs)));
  storePointerUnchecked(callerIndex, block, activeContext);
  storeContextRegisters(activeContext);
  fetchContextRegisters(block);  // records the block as a root when old
}

void primitiveValue() {
  uint32_t nargs = static_cast<uint32_t>(argumentCount);
  oop block = stackValue(argumentCount);
  if (!canEnterBlock(block, nargs)) return primitiveFail();
  // The last argument is on top, so the copy reverses the index: with 2 arguments, i = 0 reads
  // stackValue(1), the first argument, into the first slot.
  for (uint32_t i = 0; i < nargs; i++)
    storePointerUnchecked(tempFrameStart + i, block, stackValue(static_cast<int32_t>(nargs - 1 - i)));
  // Drops the arguments and the block beneath them, leaving the caller's stack ready for the
  // block's result.
  pop(argumentCount + 1);
  enterBlock(block, nargs);
}

void primitiveValueWithArgs() {
  oop block = stackValue(1);
  oop args = stackValue(0);
  // Exactly class Array; an instance of a subclass fails.
  if (isSmallInteger(args) || classOf(args) != splObj(soClassArray)) return primitiveFail();
  uint32_t nargs = slotCount(args);
  if (!canEnterBlock(block, nargs)) return primitiveFail();
  for (uint32_t i = 0; i < nargs; i++) storePointerUnchecked(tempFrameStart + i, block, fetchPointer(i, args));
  pop(2);
  enterBlock(block, nargs);
}

// --- unwind primitives ------------------------------------------------------------

// More contexts than fit in the heap: a chain this long has a cycle.
static uint64_t longestChain() { return (uint64_t{freeTail} - heapBase) / 32 + 1; }

// Searches from the sender of `context` up to but not including `limit`, and answers nil if no
// marked context is found. A failure leaves the operands on the stack.
void primitiveFindNextUnwindContext() {
  oop context = stackValue(1);
  oop limit = stackValue(0);
  if (!isContextOop(context)) return primitiveFail();
  oop nil = nilObject;
  oop found = nil;
  uint64_t steps = longestChain();
  for (oop c = fetchPointer(senderIndex, context); c != limit && isContextOop(c); c = fetchPointer(senderIndex, c)) {
    if (isUnwindMarked(c)) {
      found = c;
      break;
    }
    if (--steps == 0) return primitiveFail();
  }
  popThenPush(2, found);
}

// Makes `target` the sender of `context`. If the target is already further up the chain, the
// contexts in between are cut loose first: in a chain A, B, C, D, terminating A to D clears the
// senders of B and C and links A to D. A target elsewhere, or nil, leaves the old callers linked
// as they were.
void primitiveTerminateTo() {
  oop context = stackValue(1);
  oop target = stackValue(0);
  // Applies the rule for sender fields: the target must be nil or a context.
  if (!isContextOop(context) || !contextFieldAccepts(context, senderIndex, target)) return primitiveFail();
  oop nil = nilObject;
  // The chain is searched before anything is cleared, so a failure on a cycle changes nothing.
  bool onChain = false;
  uint64_t steps = longestChain();
  for (oop c = fetchPointer(senderIndex, context); isContextOop(c); c = fetchPointer(senderIndex, c)) {
    if (c == target) {
      onChain = true;
      break;
    }
    if (--steps == 0) return primitiveFail();  // a cycle the image made
  }
  if (onChain) {
    oop c = fetchPointer(senderIndex, context);
    while (c != target) {
      oop next = fetchPointer(senderIndex, c);
      storePointerUnchecked(senderIndex, c, nil);
      c = next;
    }
  }
  // The checked store is used because the context may be old and the target young.
  storePointer(senderIndex, context, target);
  popThenPush(2, context);
}

void primitiveFindHandlerContext() {
  oop context = stackValue(0);
  if (!isContextOop(context)) return primitiveFail();
  oop found = nilObject;
  uint64_t steps = longestChain();
  // Unlike the unwind search, this one starts with the given context itself.
  for (oop c = context; isContextOop(c); c = fetchPointer(senderIndex, c)) {
    if (isMarkedContext(c, 199)) {
      found = c;
      break;
    }
    if (--steps == 0) return primitiveFail();
  }
  popThenPush(1, found);
}

// --- the context stack dump ---------------------------------------------------------
// Everything read here is checked to lie inside the heap first: the dump runs
// on fatal errors, when the chain may be damaged.

static bool isHeapObject(oop o) {
  // The order matters: the address is checked before the header is read, and the header before the
  // size is trusted. The test against 8 leaves room for the header words that may precede the
  // object.
  return !isSmallInteger(o) && (o & 3) == 0 && o >= heapBase && o < freeTail && o >= 8 &&
         (longAt(o) & typeMask) != headerTypeFree && o + sizeBits(o) <= freeTail;
}
// The size includes a 4-byte header word: an object of 28 bytes has fields 0 to 5.
static bool hasField(oop o, uint32_t index) {
  return isHeapObject(o) && isPointers(o) && index < (sizeBits(o) - 4) / 4;
}
// Answers nil for a field that cannot be read, so lookups can be chained without a test at each
// step.
static oop safeField(oop o, uint32_t index) { return hasField(o, index) ? fetchPointer(index, o) : nilObject; }
static oop safeClassOf(oop o) {
  if (isSmallInteger(o)) return splObj(soClassSmallInteger);
  if (!isHeapObject(o)) return nilObject;
  uint32_t cc = compactClassIndex(o);
  if (cc != 0) return safeField(splObj(soCompactClasses), cc - 1);  // index 1 is field 0
  // An object with a longer header keeps its class in the word before it, with the header type in
  // the low bits, which are masked off.
  return o >= 4 && headerType(o) != headerTypeShort ? longAt(o - 4) & ~typeMask : nilObject;
}

static void appendString(std::string& out, oop s) {
  if (!isHeapObject(s) || !isBytes(s) || isCompiledMethod(s)) return;
  uint32_t n = byteSizeOf(s);
  // A longer string is left out altogether; damaged data could claim any size.
  if (n > 100) return;
  out.append(reinterpret_cast<const char*>(firstIndexableBytes(s)), n);
}

static void appendClassName(std::string& out, oop cls, int depth) {
  // The depth limit ends the recursion if damaged metaclasses refer to each other in a circle.
  if (depth > 5 || !isHeapObject(cls)) {
    out += "bad class";
    return;
  }
  if (sizeBits(cls) == 28 && hasField(cls, 5)) {  // a metaclass: 6 fields
    appendClassName(out, fetchPointer(5, cls), depth + 1);
    out += " class";
    return;
  }
  appendString(out, safeField(cls, classNameIndex));
}

// Finds the class and selector under which `meth` is installed, from `cls`
// up the superclass chain.
static void findSelectorOf(oop meth, oop cls, oop* foundClass, oop* selector) {
  *foundClass = cls;
  *selector = splObj(soSelectorDoesNotUnderstand);
  // The guard stops the walk if the superclass chain is circular. When nothing is found, the
  // starting class and the doesNotUnderstand: selector stay as the answer.
  for (int guard = 0; isHeapObject(cls) && guard < 1000; guard++, cls = safeField(cls, classSuperclassIndex)) {
    oop dictionary = safeField(cls, classMethodDictIndex);
    oop methods = safeField(dictionary, 1);
    if (!hasField(methods, 0)) continue;
    uint32_t n = (sizeBits(methods) - 4) / 4;
    uint32_t slots = (sizeBits(dictionary) - 4) / 4;
    // The methods array runs parallel to the selectors, which start at field 2 of the dictionary:
    // method 3 belongs to the selector in field 5. Both bounds are tested because the two objects
    // may disagree in size.
    for (uint32_t i = 0; i < n && i + 2 < slots; i++)
      if (fetchPointer(i, methods) == meth) {
        *foundClass = cls;
        *selector = fetchPointer(i + 2, dictionary);
        return;
      }
  }
}

static std::string nameOf(oop method, oop receiverClass, const char* separator) {
  oop foundClass, selector;
  findSelectorOf(method, receiverClass, &foundClass, &selector);
  std::string name;
  appendClassName(name, foundClass, 0);
  name += separator;
  appendString(name, selector);
  return name;
}

std::string methodName(oop method, oop receiverClass) { return nameOf(method, receiverClass, ">>"); }

// Prints one line for a context; false tells the caller to stop the dump because the context is
// unreadable.
static bool printFrame(oop context) {
  if (!hasField(context, receiverIndex)) {
    std::fprintf(stderr, "%ld bad context\n", static_cast<long>(static_cast<int32_t>(context)));
    return false;
  }
  // A block's method and receiver are found in its home, so the line names the method in which the
  // block was written.
  bool isBlock = safeClassOf(context) == splObj(soClassBlockContext);
  oop home = isBlock ? safeField(context, homeIndex) : context;
  std::string name = nameOf(safeField(home, methodIndex), safeClassOf(safeField(home, receiverIndex)), ">");
  std::fprintf(stderr, "%ld %s%s\n", static_cast<long>(static_cast<int32_t>(context)), isBlock ? "[] in " : "",
               name.c_str());
  return true;
}

// A runaway recursion makes chains of millions: the top frames show where it
// ran away, the bottom ones what started it.
void printCallStackOf(oop context) {
  // Bounds both walks in case the chain has a cycle.
  constexpr uint32_t guard = 10000000;
  uint32_t depth = 0;
  for (oop c = context; c != nilObject && depth < guard && hasField(c, senderIndex); c = fetchPointer(senderIndex, c))
    depth++;
  // With limits of 3 top and 2 bottom frames and a depth of 10, skipFrom is 3 and skipTo is 8, so
  // 5 contexts are skipped. In a chain short enough to print whole, both equal the depth and
  // nothing is skipped.
  uint32_t skipFrom = depth > dumpTopFrames + dumpBottomFrames ? dumpTopFrames : depth;
  uint32_t skipTo = depth > dumpTopFrames + dumpBottomFrames ? depth - dumpBottomFrames : depth;
  for (uint32_t i = 0; context != nilObject && i < guard; i++) {
    if (i == skipFrom && skipTo > skipFrom)
      std::fprintf(stderr, "... %u more contexts ...\n", skipTo - skipFrom);
    // Skipped contexts are still walked through, just not printed. The loop also goes on past the
    // counted depth, so a damaged context that ended the count is reported as bad.
    if ((i < skipFrom || i >= skipTo) && !printFrame(context)) return;
    if (!hasField(context, senderIndex)) return;
    context = fetchPointer(senderIndex, context);
  }
}

void printContextStack() { printCallStackOf(activeContext); }

}  // namespace interp
