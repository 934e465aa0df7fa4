// The primitive table and the dispatcher.
//
// One constexpr table of 701 rows maps every primitive number to its
// function and name; dispatch is a single indexed call. Rows whose
// operation is not part of this system, or not built yet, hold nullptr and
// fail. Forwarded rows go to the plugin machinery's obsolete indexed call.
#include "vm/primitives/primitiveTable.h"

#include <iterator>

#include "vm/interpreter/contextPrimitives.h"
#include "vm/modules/namedPrimitives.h"
#include "vm/modules/obsoletePrimitives.h"
#include "vm/primitives/interpreterServices.h"
#include "vm/primitives/allocationPrimitives.h"
#include "vm/primitives/arithmeticPrimitives.h"
#include "vm/primitives/controlPrimitives.h"
#include "vm/primitives/displayPrimitives.h"
#include "vm/primitives/inputPrimitives.h"
#include "vm/primitives/memoryPrimitives.h"
#include "vm/primitives/objectAccessPrimitives.h"
#include "vm/primitives/snapshotPrimitives.h"

namespace prims {

using namespace memory;
using interp::popThenPush;
using interp::primitiveFail;
using interp::stackValue;

namespace {

// Quick primitives through the dispatcher (perform, primitive 118): quick
// methods take no arguments, so the receiver is the top of the stack.
void primitivePushSelf() {}
// The receiver is the only stack entry a quick method uses, so these primitives swap it for a
// constant: one pop, one push, stack depth unchanged. primitivePushSelf is empty for the same
// reason, as the receiver already sits where the answer belongs.
void primitivePushTrue() { popThenPush(1, trueObject); }
void primitivePushFalse() { popThenPush(1, falseObject); }
void primitivePushNil() { popThenPush(1, nilObject); }
void primitivePushMinusOne() { popThenPush(1, smallIntegerFor(-1)); }
void primitivePushZero() { popThenPush(1, smallIntegerFor(0)); }
void primitivePushOne() { popThenPush(1, smallIntegerFor(1)); }
void primitivePushTwo() { popThenPush(1, smallIntegerFor(2)); }
// Field (index - firstQuickInstVarPrimitive) of the receiver; fails for a field the receiver does
// not have, as a dispatched call may come with any receiver.
void primitiveLoadInstVar() {
  // With no arguments above it, the receiver is at offset 0. The dispatcher guarantees this,
  // because the quick rows accept an argument count of zero only.
  oop rcvr = stackValue(0);
  // One function serves the whole range of field primitives, so the field number comes from the
  // index the dispatcher stored: firstQuickInstVarPrimitive itself reads field 0, the next index
  // field 1. The unsigned cast turns an index below the range into a huge field number, which the
  // bound check below rejects.
  uint32_t field = static_cast<uint32_t>(interp::primitiveIndex - firstQuickInstVarPrimitive);
  // The order matters: a SmallInteger is a tagged value without a format or slots, so the tag is
  // tested before anything asks about the object. The bound is the slot count of this very object,
  // so an object with 3 slots answers fields 0 to 2 and fails for field 3. Failing here leaves the
  // receiver on the stack for the method's own code.
  if (isSmallInteger(rcvr) || !isPointers(rcvr) || field >= slotCount(rcvr)) return primitiveFail();
  popThenPush(1, fetchPointer(field, rcvr));
}

// Collects the rows during constant evaluation. The table starts value-initialized, so a number
// that is never mentioned keeps a null function, a null name and an empty arity mask, and
// therefore fails when dispatched.
struct Builder {
  PrimitiveTable table{};

  // Overwrites the whole row, including its arity mask, which becomes 0 and accepts no count at
  // all. The masks must therefore be filled in after the last call of set.
  constexpr void set(int index, PrimitiveFunction f, const char* name) { table[index] = {f, name, false, 0}; }
  // A row whose operation is built elsewhere and not routed yet: it fails.
  constexpr void name(int index, const char* name) { table[index] = {nullptr, name, false, 0}; }
  // Also replaces the whole row, but with a mask that accepts every count up to 31, since the
  // plugin checks its own arguments. The forwarded rows share one function that takes no
  // parameters, so the number being called reaches it through interp::primitiveIndex.
  constexpr void forward(int index, const char* name) {
    table[index] = {modules::primitiveObsoleteIndexed, name, true, anyArity};
  }
  // Both ends are included, and the mask replaces the old one instead of being merged with it. A
  // primitive that takes several counts needs them combined in a single mask.
  constexpr void arity(int first, int last, ArityMask mask) {
    for (int i = first; i <= last; i++) table[i].arities = mask;
  }
  constexpr void arity(int index, ArityMask mask) { arity(index, index, mask); }
};

// The argument counts of the numbered primitives.
constexpr void setArities(Builder& b) {
  // One bit per accepted count: takes(0) is 1, takes(1) is 2, takes(2) is 4, so noneOrOne is 3.
  // The receiver is not counted, which is why a binary operation such as primitiveAdd is listed
  // with one.
  constexpr ArityMask none = takes(0), one = takes(1), two = takes(2), noneOrOne = takes(0) | takes(1);
  b.arity(1, 18, one);
  b.arity(40, none);
  b.arity(41, 50, one);
  b.arity(51, 53, none);
  b.arity(54, one);
  b.arity(55, 59, none);
  // Position decides the primitive: entry i belongs to number 60 + i, so entry 14 (two) is for 74,
  // primitiveInstVarAtPut. The 36 entries cover 60 to 95 without a gap. Inserting or dropping one
  // shifts the counts of everything behind it, and the static_assert below would not notice,
  // because it only looks for empty masks.
  constexpr ArityMask accessors[] = {one, two, none, one, two, none, one, none, one, two,        // 60-69
                                     none, one, one, one, two, none, one, none, none, two,       // 70-79
                                     one, anyArity, one, anyArity, two, none, none, none, none,  // 80-88
                                     none, anyArity, one, takes(4), one, one, anyArity};         // 89-95
  for (int i = 0; i < static_cast<int>(std::size(accessors)); i++) b.arity(60 + i, accessors[i]);
  b.arity(97, none);
  b.arity(98, takes(3));
  b.arity(99, two);
  b.arity(100, takes(3));
  b.arity(101, noneOrOne);
  b.arity(102, none);
  b.arity(103, takes(6));
  b.arity(105, takes(4));
  b.arity(106, 109, anyArity);
  b.arity(110, one);
  b.arity(111, none);
  b.arity(112, 113, noneOrOne);
  b.arity(114, anyArity);
  b.arity(115, one);
  b.arity(116, none);
  b.arity(117, anyArity);
  b.arity(118, two);
  b.arity(119, none);
  b.arity(120, anyArity);
  b.arity(121, noneOrOne);
  b.arity(122, 123, anyArity);
  b.arity(124, 126, one);
  b.arity(127, takes(4));
  b.arity(128, one);
  b.arity(129, 131, none);
  b.arity(132, 134, one);
  b.arity(135, none);
  b.arity(136, two);
  b.arity(137, 140, none);
  b.arity(141, noneOrOne);
  b.arity(142, none);
  b.arity(143, one);
  b.arity(144, two);
  b.arity(145, one);
  b.arity(148, none);
  b.arity(149, one);
  b.arity(165, one);
  b.arity(166, two);
  b.arity(195, 196, one);
  b.arity(197, none);
  b.arity(230, one);
  b.arity(231, none);
  b.arity(232, takes(3));
  b.arity(233, one);
  b.arity(247, none);
  b.arity(250, 253, anyArity);
  // Accepts 0, 1 or 2 arguments: the masks 3 and 4 combine to 7.
  b.arity(254, noneOrOne | two);
  b.arity(255, anyArity);
  // A quick method takes no arguments, so a single mask does for the constant-answering and the
  // field-reading rows alike.
  b.arity(firstQuickPrimitive, lastQuickPrimitive, none);
  b.arity(570, anyArity);
  b.arity(571, 573, one);
}

// The order of the steps is part of the result, since later writes win: first the rows with their
// own functions, then the forwarded ones, and the argument counts last.
constexpr PrimitiveTable buildTable() {
  Builder b;
  // 1-18 SmallInteger
  b.set(1, primitiveAdd, "primitiveAdd");
  b.set(2, primitiveSubtract, "primitiveSubtract");
  b.set(3, primitiveLessThan, "primitiveLessThan");
  b.set(4, primitiveGreaterThan, "primitiveGreaterThan");
  b.set(5, primitiveLessOrEqual, "primitiveLessOrEqual");
  b.set(6, primitiveGreaterOrEqual, "primitiveGreaterOrEqual");
  b.set(7, primitiveEqual, "primitiveEqual");
  b.set(8, primitiveNotEqual, "primitiveNotEqual");
  b.set(9, primitiveMultiply, "primitiveMultiply");
  b.set(10, primitiveDivide, "primitiveDivide");
  b.set(11, primitiveMod, "primitiveMod");
  b.set(12, primitiveDiv, "primitiveDiv");
  b.set(13, primitiveQuo, "primitiveQuo");
  b.set(14, primitiveBitAnd, "primitiveBitAnd");
  b.set(15, primitiveBitOr, "primitiveBitOr");
  b.set(16, primitiveBitXor, "primitiveBitXor");
  b.set(17, primitiveBitShift, "primitiveBitShift");
  b.set(18, primitiveMakePoint, "primitiveMakePoint");
  // 40-59 Float
  b.set(40, primitiveAsFloat, "primitiveAsFloat");
  b.set(41, primitiveFloatAdd, "primitiveFloatAdd");
  b.set(42, primitiveFloatSubtract, "primitiveFloatSubtract");
  b.set(43, primitiveFloatLessThan, "primitiveFloatLessThan");
  b.set(44, primitiveFloatGreaterThan, "primitiveFloatGreaterThan");
  b.set(45, primitiveFloatLessOrEqual, "primitiveFloatLessOrEqual");
  b.set(46, primitiveFloatGreaterOrEqual, "primitiveFloatGreaterOrEqual");
  b.set(47, primitiveFloatEqual, "primitiveFloatEqual");
  b.set(48, primitiveFloatNotEqual, "primitiveFloatNotEqual");
  b.set(49, primitiveFloatMultiply, "primitiveFloatMultiply");
  b.set(50, primitiveFloatDivide, "primitiveFloatDivide");
  b.set(51, primitiveTruncated, "primitiveTruncated");
  b.set(52, primitiveFractionalPart, "primitiveFractionalPart");
  b.set(53, primitiveExponent, "primitiveExponent");
  b.set(54, primitiveTimesTwoPower, "primitiveTimesTwoPower");
  b.set(55, primitiveSquareRoot, "primitiveSquareRoot");
  b.set(56, primitiveSine, "primitiveSine");
  b.set(57, primitiveArctan, "primitiveArctan");
  b.set(58, primitiveLogN, "primitiveLogN");
  b.set(59, primitiveExp, "primitiveExp");
  // 60-69 indexed, string and stream access, method literals
  b.set(60, primitiveAt, "primitiveAt");
  b.set(61, primitiveAtPut, "primitiveAtPut");
  b.set(62, primitiveSize, "primitiveSize");
  b.set(63, primitiveStringAt, "primitiveStringAt");
  b.set(64, primitiveStringAtPut, "primitiveStringAtPut");
  b.set(65, primitiveNext, "primitiveNext");
  b.set(66, primitiveNextPut, "primitiveNextPut");
  b.set(67, primitiveAtEnd, "primitiveAtEnd");
  b.set(68, primitiveObjectAt, "primitiveObjectAt");
  b.set(69, primitiveObjectAtPut, "primitiveObjectAtPut");
  b.set(70, primitiveNew, "primitiveNew");
  b.set(71, primitiveNewWithArg, "primitiveNewWithArg");
  b.set(72, primitiveArrayBecomeOneWay, "primitiveArrayBecomeOneWay");
  b.set(73, primitiveInstVarAt, "primitiveInstVarAt");
  b.set(74, primitiveInstVarAtPut, "primitiveInstVarAtPut");
  b.set(75, primitiveAsOop, "primitiveAsOop");
  b.set(76, primitiveStoreStackp, "primitiveStoreStackp");
  b.set(77, primitiveSomeInstance, "primitiveSomeInstance");
  b.set(78, primitiveNextInstance, "primitiveNextInstance");
  b.set(79, primitiveNewMethod, "primitiveNewMethod");
  b.set(80, interp::primitiveBlockCopy, "primitiveBlockCopy");
  b.set(81, interp::primitiveValue, "primitiveValue");
  b.set(82, interp::primitiveValueWithArgs, "primitiveValueWithArgs");
  b.set(83, primitivePerform, "primitivePerform");
  b.set(84, primitivePerformWithArgs, "primitivePerformWithArgs");
  b.set(85, primitiveSignal, "primitiveSignal");
  b.set(86, primitiveWait, "primitiveWait");
  b.set(87, primitiveResume, "primitiveResume");
  b.set(88, primitiveSuspend, "primitiveSuspend");
  b.set(89, primitiveFlushCache, "primitiveFlushCache");
  b.set(90, primitiveMousePoint, "primitiveMousePoint");
  b.set(91, primitiveTestDisplayDepth, "primitiveTestDisplayDepth");
  b.set(92, primitiveSetDisplayMode, "primitiveSetDisplayMode");
  b.set(93, primitiveInputSemaphore, "primitiveInputSemaphore");
  b.set(94, primitiveGetNextEvent, "primitiveGetNextEvent");
  b.set(95, primitiveInputWord, "primitiveInputWord");
  b.set(97, primitiveSnapshot, "primitiveSnapshot");
  b.set(98, primitiveStoreImageSegment, "primitiveStoreImageSegment");
  b.set(99, primitiveLoadImageSegment, "primitiveLoadImageSegment");
  b.set(100, primitivePerformInSuperclass, "primitivePerformInSuperclass");
  b.set(101, primitiveBeCursor, "primitiveBeCursor");
  b.set(102, primitiveBeDisplay, "primitiveBeDisplay");
  b.set(103, primitiveScanCharacters, "primitiveScanCharacters");
  b.set(105, primitiveStringReplace, "primitiveStringReplace");
  b.set(106, primitiveScreenSize, "primitiveScreenSize");
  b.set(107, primitiveMouseButtons, "primitiveMouseButtons");
  b.set(108, primitiveKbdNext, "primitiveKbdNext");
  b.set(109, primitiveKbdPeek, "primitiveKbdPeek");
  b.set(110, primitiveEquivalent, "primitiveEquivalent");
  b.set(111, primitiveClass, "primitiveClass");
  b.set(112, primitiveBytesLeft, "primitiveBytesLeft");
  b.set(113, primitiveQuit, "primitiveQuit");
  b.set(114, primitiveExitToDebugger, "primitiveExitToDebugger");
  b.set(115, primitiveChangeClass, "primitiveChangeClass");
  b.set(116, primitiveFlushCacheByMethod, "primitiveFlushCacheByMethod");
  b.set(117, modules::primitiveExternalCall, "primitiveExternalCall");
  b.set(118, primitiveDoPrimitiveWithArgs, "primitiveDoPrimitiveWithArgs");
  b.set(119, primitiveFlushCacheSelective, "primitiveFlushCacheSelective");
  b.set(120, modules::primitiveCalloutToFFI, "primitiveCalloutToFFI");
  b.set(121, primitiveImageName, "primitiveImageName");
  b.set(122, primitiveNoop, "primitiveNoop");
  // Shares its function with 81, so both numbers behave alike unless the function looks at
  // interp::primitiveIndex. Both accept any argument count.
  b.set(123, interp::primitiveValue, "primitiveValue");
  b.set(124, primitiveLowSpaceSemaphore, "primitiveLowSpaceSemaphore");
  b.set(125, primitiveSignalAtBytesLeft, "primitiveSignalAtBytesLeft");
  b.set(126, primitiveDeferDisplayUpdates, "primitiveDeferDisplayUpdates");
  b.set(127, primitiveShowDisplayRect, "primitiveShowDisplayRect");
  b.set(128, primitiveArrayBecome, "primitiveArrayBecome");
  b.set(129, primitiveSpecialObjectsOop, "primitiveSpecialObjectsOop");
  b.set(130, primitiveFullGC, "primitiveFullGC");
  b.set(131, primitiveIncrementalGC, "primitiveIncrementalGC");
  b.set(132, primitiveObjectPointsTo, "primitiveObjectPointsTo");
  b.set(133, primitiveSetInterruptKey, "primitiveSetInterruptKey");
  b.set(134, primitiveInterruptSemaphore, "primitiveInterruptSemaphore");
  b.set(135, primitiveMillisecondClock, "primitiveMillisecondClock");
  b.set(136, primitiveSignalAtMilliseconds, "primitiveSignalAtMilliseconds");
  b.set(137, primitiveSecondsClock, "primitiveSecondsClock");
  b.set(138, primitiveSomeObject, "primitiveSomeObject");
  b.set(139, primitiveNextObject, "primitiveNextObject");
  b.set(140, primitiveBeep, "primitiveBeep");
  b.set(141, primitiveClipboardText, "primitiveClipboardText");
  b.set(142, primitiveVMPath, "primitiveVMPath");
  b.set(143, primitiveShortAt, "primitiveShortAt");
  b.set(144, primitiveShortAtPut, "primitiveShortAtPut");
  b.set(145, primitiveConstantFill, "primitiveConstantFill");
  b.set(148, primitiveClone, "primitiveClone");
  b.set(149, primitiveGetAttribute, "primitiveGetAttribute");
  b.set(165, primitiveIntegerAt, "primitiveIntegerAt");
  b.set(166, primitiveIntegerAtPut, "primitiveIntegerAtPut");
  b.set(195, interp::primitiveFindNextUnwindContext, "primitiveFindNextUnwindContext");
  b.set(196, interp::primitiveTerminateTo, "primitiveTerminateTo");
  b.set(197, interp::primitiveFindHandlerContext, "primitiveFindHandlerContext");
  // Rows 198 and 199 have a name but no function. Dispatching them fails, so the code of a method
  // carrying one of these numbers runs, while primitiveNameFor can still name the number. They
  // need no argument counts, because the compile-time check skips rows without a function.
  b.name(198, "primitiveMarkUnwindMethod");
  b.name(199, "primitiveMarkHandlerMethod");
  b.set(230, primitiveRelinquishProcessor, "primitiveRelinquishProcessor");
  b.set(231, primitiveForceDisplayUpdate, "primitiveForceDisplayUpdate");
  b.set(232, primitiveFormPrint, "primitiveFormPrint");
  b.set(233, primitiveSetFullScreen, "primitiveSetFullScreen");
  b.set(247, primitiveSnapshotEmbedded, "primitiveSnapshotEmbedded");
  // Four numbers run the same primitiveNoop but keep names of their own. The name is only what
  // primitiveNameFor answers and has no influence on dispatch.
  b.set(250, primitiveNoop, "primitiveClearProfile");
  b.set(251, primitiveNoop, "primitiveDumpProfile");
  b.set(252, primitiveNoop, "primitiveStartProfiling");
  b.set(253, primitiveNoop, "primitiveStopProfiling");
  b.set(254, primitiveVMParameter, "primitiveVMParameter");
  b.set(255, primitiveStoreFieldsFromStack, "primitiveStoreFieldsFromStack");
  // 256-519 quick (methodHeader.h)
  b.set(quickReturnSelf, primitivePushSelf, "primitivePushSelf");
  b.set(quickReturnTrue, primitivePushTrue, "primitivePushTrue");
  b.set(quickReturnFalse, primitivePushFalse, "primitivePushFalse");
  b.set(quickReturnNil, primitivePushNil, "primitivePushNil");
  b.set(quickReturnMinusOne, primitivePushMinusOne, "primitivePushMinusOne");
  // Relies on the quick numbers for -1, 0, 1 and 2 being consecutive, starting at
  // quickReturnMinusOne.
  b.set(quickReturnMinusOne + 1, primitivePushZero, "primitivePushZero");
  b.set(quickReturnMinusOne + 2, primitivePushOne, "primitivePushOne");
  b.set(quickReturnMinusOne + 3, primitivePushTwo, "primitivePushTwo");
  // The upper bound is included. Each of these rows holds the same function, which works out its
  // field from the index.
  for (int i = firstQuickInstVarPrimitive; i <= lastQuickPrimitive; i++)
    b.set(i, primitiveLoadInstVar, "primitiveLoadInstVar");
  b.set(570, modules::primitiveFlushExternalPrimitives, "primitiveFlushExternalPrimitives");
  b.set(571, modules::primitiveUnloadModule, "primitiveUnloadModule");
  b.set(572, modules::primitiveListBuiltinModule, "primitiveListBuiltinModule");
  b.set(573, modules::primitiveListExternalModule, "primitiveListExternalModule");
  // Runs after the set calls, so a number listed in both places ends up forwarded.
  for (const modules::ObsoleteIndexedPrimitive& p : modules::obsoleteIndexedPrimitives) b.forward(p.index, p.functionName);
  // Has to come last: set leaves an empty mask behind, and forward writes anyArity. A forwarded
  // number that setArities also lists would take the narrower mask from there.
  setArities(b);
  return b.table;
}

}  // namespace

// The table is a compile-time constant, so no start-up code has to run before the first dispatch.
// The extern declaration in the header gives it external linkage, which a constexpr variable would
// otherwise lack.
constexpr PrimitiveTable primitiveTable = buildTable();

// Finds a row that has a function but an empty mask. Such a primitive would fail for every
// argument count without ever being called.
constexpr bool everyPrimitiveHasItsArgumentCounts() {
  for (const PrimitiveRow& row : primitiveTable)
    if (row.function && row.arities == 0) return false;
  return true;
}
// Adding a primitive takes two edits, a set call and an entry in setArities. Forgetting the second
// stops the build here.
static_assert(everyPrimitiveHasItsArgumentCounts(), "a primitive row without its argument counts");

// The answer nullptr covers both an index outside the table and a row without a function, so
// callers can treat the two alike.
PrimitiveFunction primitiveFunctionFor(int32_t index) {
  if (index < 0 || index > maxPrimitiveIndex) return nullptr;
  return primitiveTable[index].function;
}

// Inside the table a row without a name answers "primitiveFail", so nullptr means that the index
// itself is out of range.
const char* primitiveNameFor(int32_t index) {
  if (index < 0 || index > maxPrimitiveIndex) return nullptr;
  const char* name = primitiveTable[index].name;
  return name ? name : "primitiveFail";
}

// While a timer wake-up is pending, a primitive that lets the clock pass
// the wake-up tick runs the periodic service (or, if it failed, makes it
// run at the next check). The service may clear the success flag (a
// semaphore's excess signals overflowing); the primitive's own outcome is
// what the send path sees, since its stack effect is already done.
bool dispatchPrimitive(int32_t index) {
  // Stored before the call because primitiveLoadInstVar derives its field from it. It is set even
  // when the index turns out to be invalid.
  interp::primitiveIndex = index;
  interp::successFlag = true;
  PrimitiveFunction f = primitiveFunctionFor(index);
  // The null test comes first and also rejects indices outside the table, so the row is read only
  // for a valid index. The mask is shifted by the argument count: for two (4), a count of 2 leaves
  // bit 0 set and passes, a count of 1 does not. Masking with 31 keeps the shift defined, but
  // would let 33 pass as 1, so the last test rejects counts above 31, and negative ones through
  // the unsigned cast.
  if (!f || !(primitiveTable[index].arities >> (interp::argumentCount & 31) & 1) ||
      static_cast<uint32_t>(interp::argumentCount) > 31) {
    primitiveFail();
    return false;
  }
  // Zero means that no wake-up is pending, and the call then costs no clock reads. The test is
  // made before the primitive runs, so a wake-up that this primitive is the first to set is not
  // checked here.
  if (interp::nextWakeupTick == 0) {
    f();
    return interp::successFlag;
  }
  uint32_t before = hostCoarseTick();
  f();
  bool succeeded = interp::successFlag;
  // The cheap test comes first: while the coarse tick has not moved, the millisecond clock is not
  // read. The mask keeps the low 29 bits, the range 0 to 536870911, for the comparison with the
  // wake-up tick, which is read again here in case the primitive changed it.
  if (hostCoarseTick() != before && (hostMillisecondClock() & 0x1FFFFFFF) >= interp::nextWakeupTick) {
    // After a success the result is already on the stack, so the service can run at once. After a
    // failure the receiver and arguments are still there for the method's own code, so the service
    // is put off by zeroing the countdown.
    if (succeeded)
      interp::checkForInterrupts();
    else
      interp::interruptCheckCounter = 0;
  }
  interp::successFlag = succeeded;
  return succeeded;
}

}  // namespace prims
