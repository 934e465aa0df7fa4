// The sends and special-selector paths of compiled code, done as the
// bytecode loop does them: the method cache, quick methods, the size
// shortcut, primitives, trivial setters, then activation (after which the
// interpreter's registers describe the new context and compiled code gives
// control back).
#include "vm/jit/runtimeCalls.h"

#include "vm/interpreter/bytecodeTable.h"
#include "vm/interpreter/contextPrimitives.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/indexingCache.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/methodCache.h"
#include "vm/interpreter/specialArithmetic.h"
#include "vm/jit/compiledCode.h"
#include "vm/jit/quickSends.h"
#include "vm/memory/collector.h"
#include "vm/primitives/arithmeticPrimitives.h"
#include "vm/primitives/objectAccessPrimitives.h"
#include "vm/primitives/primitiveTable.h"

namespace jit::runtime {

using namespace memory;
using namespace interp;
using namespace specialArithmetic;

// Translates a quick primitive into the kind and value pair that a site's cache keeps, so a hit
// needs no further look at the method. `prim` must already be known to be quick: any number
// without its own case is taken for a field access, and one below firstQuickInstVarPrimitive would
// wrap to a huge index.
void quickAnswer(int32_t prim, uint32_t* kind, uint32_t* value) {
  switch (prim) {
    case quickReturnSelf: *kind = InlineCache::self, *value = 0; break;
    case quickReturnTrue: *kind = InlineCache::constant, *value = trueObject; break;
    case quickReturnFalse: *kind = InlineCache::constant, *value = falseObject; break;
    case quickReturnNil: *kind = InlineCache::constant, *value = nilObject; break;
    // Four consecutive primitives answer -1, 0, 1 and 2: quickReturnMinusOne + 3 gives 3 - 1 = 2.
    case quickReturnMinusOne: case quickReturnMinusOne + 1: case quickReturnMinusOne + 2: case quickReturnMinusOne + 3:
      *kind = InlineCache::constant, *value = smallIntegerFor(prim - (quickReturnMinusOne + 1));
      break;
    default:
      *kind = InlineCache::field, *value = static_cast<uint32_t>(prim - firstQuickInstVarPrimitive);
      break;
  }
}

// Tries the cheapest way to run the method first and activates it only when nothing else answered.
// Each shortcut leaves the receiver's stack slot holding the answer and the arguments popped.
int64_t executeMethod(oop selector, int32_t nargs, oop cls, oop meth, int32_t prim, uint32_t native, uint32_t setter,
                      InlineCache* cache) {
  if (prim != 0) {
    if (isQuickPrimitive(prim)) {
      // Only sends without arguments are noted, because the one-argument probe accepts nothing but
      // setters.
      if (cache && nargs == 0) quickSends::noteQuick(cache, cls, prim);
      pop(nargs);
      oop rcvr = stackTop();
      oop result;
      switch (prim) {
        case quickReturnSelf: result = rcvr; break;
        case quickReturnTrue: result = trueObject; break;
        case quickReturnFalse: result = falseObject; break;
        case quickReturnNil: result = nilObject; break;
        case quickReturnMinusOne: case quickReturnMinusOne + 1: case quickReturnMinusOne + 2: case quickReturnMinusOne + 3:
          result = smallIntegerFor(prim - (quickReturnMinusOne + 1));
          break;
        default: result = fetchPointer(static_cast<uint32_t>(prim - firstQuickInstVarPrimitive), rcvr); break;
      }
      *stackPointer = result;
      return exitToInterpret;
    }
    uint32_t size;
    // When the receiver is not plainly indexable the stack is untouched, and the same primitive
    // runs in full through the dispatch below.
    if (prim == sizePrimitive && nargs == 0 && prims::plainIndexableSize(stackTop(), &size)) {
      *stackPointer = smallIntegerFor(static_cast<int32_t>(size));
      return exitToInterpret;
    }
    // Primitives take their inputs from these globals, so all are set before the dispatch.
    // lookupClass and receiverClass differ in a super send: the first is where the lookup began,
    // the second the receiver's real class.
    messageSelector = selector;
    argumentCount = nargs;
    lookupClass = cls;
    receiverClass = classOf(stackValue(nargs));
    newMethod = meth;
    primitiveIndex = prim;
    newNativeMethod = native;
    successFlag = true;
    prims::dispatchPrimitive(prim);
    // The stop is tested before success: even a primitive that answered must not let compiled code
    // go on once the interpreter has to stop.
    if (stopInterpreting) return exitStateChanged;
    if (successFlag) return exitToInterpret;
    // The primitive failed, so the method is activated after all. The globals are read back
    // because the primitive may have left other values in them than the locals hold.
    meth = newMethod;
    nargs = argumentCount;
  }
  // `setter` is the field index plus one, with 0 for none, so 3 stores into field 2. A
  // SmallInteger receiver has no fields and takes the ordinary activation.
  if (setter != 0 && nargs == 1 && !isSmallInteger(stackValue(1))) {
    if (cache) quickSends::noteSetter(cache, cls, setter - 1);
    // Popping the value leaves the receiver on top, which is the setter's answer. The store itself
    // is unchecked, so noteStore has to follow it.
    oop value = popStack();
    storePointerUnchecked(setter - 1, stackTop(), value);
    noteStore(stackTop(), value);
    return exitToInterpret;
  }
  newMethod = meth;
  argumentCount = nargs;
  activateNewMethod();
  // Activation can itself ask the interpreter to stop, so the flag is read only afterwards.
  return stopInterpreting ? exitStateChanged : exitToInterpret;
}

namespace {

int64_t sendTo(oop selector, int32_t nargs, oop cls, InlineCache* cache = nullptr) {
  // An entry may sit in any of three slots, picked by the hash shifted right by 0, 1 and 2 bits.
  // Selector and class must both match, as different pairs can share a slot.
  uint32_t h = selector ^ cls;
  for (int k = 0; k < 3; k++) {
    const uint32_t* e = methodCache + ((h >> k) & methodCacheMask);
    if (e[cacheSelector] == selector && e[cacheClass] == cls)
      return executeMethod(selector, nargs, cls, e[cacheMethod], static_cast<int32_t>(e[cachePrimitive]), e[cacheNative],
                     e[cacheSetter], cache);
  }
  // A miss in all three slots: the lookup works on these globals and leaves its result in
  // newMethod, primitiveIndex and newNativeMethod.
  messageSelector = selector;
  argumentCount = nargs;
  lookupClass = cls;
  receiverClass = classOf(stackValue(nargs));
  lookupMethodInClass(cls);
  addNewMethodToCache();
  // doesNotUnderstand: and cannotInterpret: change selector and arguments;
  // the first send runs a setter through its context.
  return executeMethod(messageSelector, argumentCount, cls, newMethod, primitiveIndex, newNativeMethod, 0, cache);
}



void answer(int32_t popped, oop result) { popThenPush(popped, result); }

// A primitive in place of the send, as the loop's fallbacks try it first:
// true when it answered (or the interpreter must stop, *exit set).
bool tryPrimitive(int32_t prim, int32_t nargs, int64_t* exit) {
  argumentCount = nargs;
  successFlag = true;
  prims::dispatchPrimitive(prim);
  *exit = stopInterpreting ? exitStateChanged : exitToInterpret;
  // True does not prove that an answer was pushed: a failed primitive also gives true when a stop
  // was requested, and the caller then just passes *exit on.
  return stopInterpreting || successFlag;
}


// The receiver lies below the argument on the stack. Every path that ends in exitSend without a
// primitive leaves both in place for the real send.
int64_t arithmetic(int32_t k) {
  oop a = stackValue(0), r = stackValue(1);
  int64_t exit;
  // The lowest bit tags a SmallInteger, so the combined test passes only when both operands are
  // one.
  if (a & r & 1) {
    int32_t x = smallIntegerValue(r), y = smallIntegerValue(a);
    int64_t v = 0;
    bool done = false;
    switch (k) {
      // The sum is formed in 64 bits so it cannot overflow before the range check; 1073741823 + 1
      // does not fit and goes to the send.
      case 0: v = int64_t{x} + y, done = fitsSmallInteger(v); break;
      case 1: v = int64_t{x} - y, done = fitsSmallInteger(v); break;
      case 2: answer(2, x < y ? trueObject : falseObject); return exitToInterpret;
      case 3: answer(2, x > y ? trueObject : falseObject); return exitToInterpret;
      case 4: answer(2, x <= y ? trueObject : falseObject); return exitToInterpret;
      case 5: answer(2, x >= y ? trueObject : falseObject); return exitToInterpret;
      case 6: answer(2, x == y ? trueObject : falseObject); return exitToInterpret;
      case 7: answer(2, x != y ? trueObject : falseObject); return exitToInterpret;
      case 8: v = int64_t{x} * y, done = fitsSmallInteger(v); break;
      case 9:
        // Only exact quotients are answered here: 6 / 2 gives 3, while 7 / 2 leaves `done` false.
        // A zero divisor is excluded before % is evaluated.
        if (y != 0 && x % y == 0) v = int64_t{x} / y, done = fitsSmallInteger(v);
        break;
      case 10:
        if (y != 0) {
          int32_t m = x % y;
          // C++ remainders follow the dividend's sign, this one the divisor's: -7 by 2 gives -1,
          // then -1 + 2 = 1; 7 by -2 gives 1, then 1 - 2 = -1.
          if ((y >= 0 && m < 0) || (y < 0 && m > 0)) m += y;
          v = m, done = true;
        }
        break;
      case 12:
        // Positive y shifts left, negative right. The bounds keep the shifted value within 64
        // bits, so the comparison with maxSmallInteger sees the true result: 1 shifted by 29 is
        // answered, by 30 it is not.
        if (x >= 0 && y >= -31 && y < 31) {
          uint64_t u = y >= 0 ? static_cast<uint64_t>(x) << y : static_cast<uint64_t>(x) >> -y;
          if (u <= static_cast<uint64_t>(maxSmallInteger)) v = static_cast<int64_t>(u), done = true;
        }
        break;
      case 13:
        if (y != 0) {
          int64_t q = int64_t{x} / y;
          // Division truncates toward zero, so an inexact quotient of operands with unlike signs
          // is lowered by one: -7 by 2 gives -3, then -4.
          if (x % y != 0 && ((x < 0) != (y < 0))) q--;
          v = q, done = fitsSmallInteger(q);
        }
        break;
      // Negative operands are left to the primitive, for this case and the next.
      case 14: v = x & y, done = x >= 0 && y >= 0; break;
      case 15: v = x | y, done = x >= 0 && y >= 0; break;
      default: break;
    }
    if (done) {
      answer(2, smallIntegerFor(static_cast<int32_t>(v)));
      return exitToInterpret;
    }
    // Selectors 11, 12, 14 and 15 try their primitive before the send; 11 has no inline case and
    // always comes here. The others go straight to the send.
    if (k >= 11 && k != 13 && tryPrimitive(specialPrimitives[k], 1, &exit)) return exit;
    return exitSend;
  }
  // Float and mixed operands: answered inline as the loop answers them
  // (the result boxed, allocating when the free tail has no room), division
  // by zero through the primitive.
  double x, y;
  // Read once, so that unboxing the operands and boxing the result use the same float layout.
  uint32_t shape = prims::floatShape();
  if (k <= 9 && (shape ? prims::shapedFloatOperandValues(r, a, shape, &x, &y) : prims::floatOperandValues(r, a, &x, &y))) {
    if (isFloatComparison(k)) {
      answer(2, floatComparison(k, x, y) ? trueObject : falseObject);
      return exitToInterpret;
    }
    // The comparison also holds for -0.0, so both zeros take this way.
    if (k == 9 && y == 0.0) {
      if (tryPrimitive(specialPrimitives[k], 1, &exit)) return exit;
      return exitSend;
    }
    const double v = floatArithmetic(k, x, y);
    oop f = shape ? prims::newShapedFloatIfRoom(v, shape) : prims::newFloatIfRoom(v);
    // This allocation may move objects. By now the operands are plain doubles and the stale `r`
    // and `a` are not used again.
    if (!f) f = prims::floatObjectOf(v);
    answer(2, f);
    return exitToInterpret;
  }
  // Operands that are not both SmallIntegers still get the primitive for these four selectors, as
  // above.
  if ((k == 11 || k == 12 || k == 14 || k == 15) && tryPrimitive(specialPrimitives[k], 1, &exit)) return exit;
  return exitSend;
}

// at: and at:put: through the indexing cache the primitives fill.
bool cachedAt() {
  oop rcvr = stackValue(1), index = stackValue(0);
  if (isSmallInteger(rcvr) || !isSmallInteger(index)) return false;
  const uint32_t* entry = atCacheEntryFor(rcvr, false);
  int32_t i = smallIntegerValue(index);
  // Indexes start at 1. An entry belongs to one exact object, so another receiver in the same slot
  // fails the first test. Every false return comes before the stack is changed.
  if (entry[atCacheOop] != rcvr || i < 1 || static_cast<uint32_t>(i) > entry[atCacheSize]) return false;
  uint32_t format = entry[atCacheFormat];
  oop result;
  if (format <= 4) {
    // Indexed slots follow the fixed fields: with 2 fixed fields, index 1 reads slot 2 + 1 - 1 =
    // 2.
    result = fetchPointer(entry[atCacheFixedFields] + static_cast<uint32_t>(i) - 1, rcvr);
  } else if (format < 8) {
    uint32_t word = fetchWord(static_cast<uint32_t>(i) - 1, rcvr);
    // A larger word does not fit a SmallInteger, so the send has to produce the answer.
    if (word > static_cast<uint32_t>(maxSmallInteger)) return false;
    result = smallIntegerFor(static_cast<int32_t>(word));
  } else {
    // Bytes begin after the 4-byte header, so index 1 is at rcvr + 4. With the character flag the
    // byte selects an entry of the character table instead of being answered as a number.
    uint32_t byte = memoryBase[rcvr + 4 + static_cast<uint32_t>(i) - 1];
    result = format & atCacheCharacterFlag ? fetchPointer(byte, splObj(soCharacterTable))
                                           : smallIntegerFor(static_cast<int32_t>(byte));
  }
  answer(2, result);
  return true;
}

bool cachedAtPut() {
  oop rcvr = stackValue(2), index = stackValue(1), value = stackValue(0);
  if (isSmallInteger(rcvr) || !isSmallInteger(index)) return false;
  const uint32_t* entry = atCacheEntryFor(rcvr, true);
  int32_t i = smallIntegerValue(index);
  if (entry[atCacheOop] != rcvr || i < 1 || static_cast<uint32_t>(i) > entry[atCacheSize]) return false;
  uint32_t format = entry[atCacheFormat];
  if (format <= 4) {
    storePointer(entry[atCacheFixedFields] + static_cast<uint32_t>(i) - 1, rcvr, value);
  } else if (format < 8) {
    // The tagged value keeps its sign in the top bit, so the cast rejects negative numbers without
    // untagging.
    if (!isSmallInteger(value) || static_cast<int32_t>(value) < 0) return false;
    storeWord(static_cast<uint32_t>(i) - 1, rcvr, static_cast<uint32_t>(smallIntegerValue(value)));
  } else {
    oop code = value;
    if (format & atCacheCharacterFlag) {
      // A flagged receiver accepts only a Character, whose field 0 holds the code to store.
      if (isSmallInteger(value) || classOf(value) != splObj(soClassCharacter)) return false;
      code = fetchPointer(0, value);
    }
    // The unsigned cast turns negative codes into large numbers, so one comparison enforces 0 to
    // 255.
    if (!isSmallInteger(code) || static_cast<uint32_t>(smallIntegerValue(code)) > 255) return false;
    memoryBase[rcvr + 4 + static_cast<uint32_t>(i) - 1] = static_cast<uint8_t>(smallIntegerValue(code));
  }
  // The stored value, not the receiver, replaces all three stack entries.
  answer(3, value);
  return true;
}

}  // namespace

int64_t send(oop selector, int32_t nargs, InlineCache* cache) {
  return sendTo(selector, nargs, classOf(stackValue(nargs)), cache);
}

int64_t superSend(oop selector, int32_t nargs) {
  // The method's last literal is the association holding its class.
  oop association = fetchPointer(static_cast<uint32_t>(literalCountOfMethodHeader(methodHeaderValue(method))), method);
  // The lookup starts above the class that holds the running method, whatever the receiver's class
  // is. No cache is passed on, so super sends never fill one.
  oop cls = fetchPointer(classSuperclassIndex, fetchPointer(1, association));
  return sendTo(selector, nargs, cls);
}

// The cases here and hasFastPath in the header must agree: a selector given a fast path here but
// not there would contradict what the header promises.
int64_t specialSend(int32_t k) {
  if (k < 16) return arithmetic(k);
  switch (k) {
    case 16:
      if (cachedAt()) return exitToInterpret;
      break;
    case 17:
      if (cachedAtPut()) return exitToInterpret;
      break;
    case 22: answer(2, stackValue(0) == stackValue(1) ? trueObject : falseObject); return exitToInterpret;
    case 23: *stackPointer = classOf(stackTop()); return exitToInterpret;
    case 24: {
      oop rcvr = stackValue(1);
      if (!isSmallInteger(rcvr)) {
        uint32_t cc = compactClassIndex(rcvr);
        // Only a context can be the receiver of this shortcut. If the primitive fails, the
        // ordinary send follows.
        if (cc == compactIndexBlockContext || cc == compactIndexMethodContext || cc == compactIndexPseudoContext) {
          successFlag = true;
          primitiveBlockCopy();
          if (successFlag) return exitToInterpret;
        }
      }
      break;
    }
    case 25:
    case 26: {
      // 25 takes no argument and 26 takes one, so the block lies `nargs` entries below the top.
      int32_t nargs = k - 25;
      oop rcvr = stackValue(nargs);
      if (!isSmallInteger(rcvr) && classOf(rcvr) == splObj(soClassBlockContext)) {
        argumentCount = nargs;
        successFlag = true;
        primitiveValue();
        if (successFlag) return stopInterpreting ? exitStateChanged : exitToInterpret;
      }
      break;
    }
    case 30:
    case 31: {
      oop rcvr = stackTop();
      // 30 reads field 0 and 31 field 1; the slot count is checked first so that neither read can
      // pass the end of the object.
      if (!isSmallInteger(rcvr) && classOf(rcvr) == splObj(soClassPoint) && slotCount(rcvr) >= 2) {
        *stackPointer = fetchPointer(static_cast<uint32_t>(k - 30), rcvr);
        return exitToInterpret;
      }
      break;
    }
    default: break;
  }
  return exitSend;
}

// The stored stackPointer may be out of date when compiled code calls this, so it must work from
// its arguments alone.
void storeCheck(oop object, oop value) { noteStore(object, value); }

oop classOfObject(oop object) { return classOf(object); }

}  // namespace jit::runtime
