// The interpreter proxy table: each slot a small function over the real
// interpreter and object memory, built once.
#include "vm/modules/interpreterProxy.h"

#include <cassert>
#include <cstring>
#include <thread>

#include "platform/host.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/compilerHooks.h"
#include "vm/memory/collector.h"
#include "vm/memory/objectMemory.h"
#include "vm/modules/namedPrimitives.h"
#include "vm/primitives/arithmeticPrimitives.h"
#include "vm/primitives/displayPrimitives.h"
#include "vm/interpreter/processes.h"

namespace modules {

namespace {

using namespace memory;

// Set by noteInterpreterThread and compared by the assertion below. Slots that touch the stack,
// allocate or change interpreter state rely on running on this one thread, as they take no locks.
std::thread::id interpreterThread;

#ifdef NDEBUG
// With NDEBUG the check disappears, so a call from the wrong thread then goes unnoticed. The void
// expression keeps the macro usable as an ordinary statement.
#define ON_INTERPRETER_THREAD() ((void)0)
#else
#define ON_INTERPRETER_THREAD() assert(std::this_thread::get_id() == interpreterThread)
#endif

// Sets the interpreter's failure flag and supplies a neutral answer to return. Since 0 can also be
// a valid integer result, a caller tells the two apart through hasFailed, not by the value.
int32_t failWith0() {
  interp::primitiveFail();
  return 0;
}

// Read from the special objects at each use and not cached, because a collection can move the
// class and change its address.
oop classFloatObject() { return splObj(soClassFloat); }

// --- 0-11 -----------------------------------------------------------------------
int32_t minorVersion() { return interpreterProxyMinorVersion; }
int32_t majorVersion() { return interpreterProxyMajorVersion; }
int32_t popN(int32_t n) {
  ON_INTERPRETER_THREAD();
  interp::pop(n);
  return 0;
}
void popNThenPush(int32_t n, oop value) {
  ON_INTERPRETER_THREAD();
  interp::popThenPush(n, value);
}
oop pushOop(oop value) {
  ON_INTERPRETER_THREAD();
  interp::push(value);
  return value;
}
void pushBooleanValue(int32_t flag) {
  ON_INTERPRETER_THREAD();
  interp::push(flag ? trueObject : falseObject);
}
// The Float object is made before the stack is touched, and pushing it at once leaves no
// unprotected reference in a local variable across another allocation.
void pushFloatValue(double value) {
  ON_INTERPRETER_THREAD();
  oop f = prims::floatObjectOf(value);
  interp::push(f);
}
// No range test is made here, unlike in storeIntegerIntoFieldAt; a caller with an arbitrary 32-bit
// value has fitsSmallInteger to test it first.
int32_t pushIntegerValue(int32_t value) {
  ON_INTERPRETER_THREAD();
  interp::push(smallIntegerFor(value));
  return 0;
}
// The class must be exactly Float: the integer 3 is not converted to 3.0, and an instance of a
// subclass fails too. The 0.0 answer on failure means nothing unless the failure flag is also
// looked at.
double floatOfOop(oop o) {
  ON_INTERPRETER_THREAD();
  if (isSmallInteger(o) || classOf(o) != classFloatObject()) {
    interp::primitiveFail();
    return 0.0;
  }
  return prims::fetchFloat(o);
}
double stackFloatAtDepth(int32_t depth) { return floatOfOop(interp::stackValue(depth)); }
int32_t checkedIntegerOfOop(oop o) {
  ON_INTERPRETER_THREAD();
  return isSmallInteger(o) ? smallIntegerValue(o) : failWith0();
}
int32_t stackIntegerAtDepth(int32_t depth) { return checkedIntegerOfOop(interp::stackValue(depth)); }
// Fails for a SmallInteger, whose oop carries a value and no heap address. The 0 then returned
// must not be used as an object.
oop stackObjectAtDepth(int32_t depth) {
  ON_INTERPRETER_THREAD();
  oop o = interp::stackValue(depth);
  return isSmallInteger(o) ? static_cast<oop>(failWith0()) : o;
}
oop stackAtDepth(int32_t depth) {
  ON_INTERPRETER_THREAD();
  return interp::stackValue(depth);
}

// --- 12-32 ----------------------------------------------------------------------
int32_t methodArgumentCount(oop m) { return (fetchPointer(0, m) >> 25) & 0xF; }
// Answers a raw address just past the one-word base header. It points into the heap, so it goes
// stale when a collection moves the object; after anything that may allocate, the address must be
// fetched again.
void* indexableBits(oop o) {
  ON_INTERPRETER_THREAD();
  if (isSmallInteger(o) || !isWordsOrBytes(o)) {
    interp::primitiveFail();
    return nullptr;
  }
  return pointerForOop(o + 4);
}
int32_t byteCount(oop o) { return isSmallInteger(o) ? 0 : static_cast<int32_t>(byteSizeOf(o)); }
// The field index counts from 0. The field's content gets the same test as in indexableBits, so a
// field holding an integer or a pointer object fails and gives null.
void* indexableBitsOfFieldAt(int32_t index, oop o) { return indexableBits(fetchPointer(index, o)); }
oop classOfOop(oop o) { return classOf(o); }
double floatOfFieldAt(int32_t index, oop o) { return floatOfOop(fetchPointer(index, o)); }
int32_t integerOfFieldAt(int32_t index, oop o) { return checkedIntegerOfOop(fetchPointer(index, o)); }
oop pointerOfFieldAt(int32_t index, oop o) { return fetchPointer(index, o); }
// Answers the raw 32 bits of the field with no tag test or decoding, so a field holding a
// SmallInteger comes back in its tagged form. integerOfFieldAt is the decoding counterpart.
int32_t wordOfFieldAt(int32_t index, oop o) { return static_cast<int32_t>(fetchPointer(index, o)); }
void* firstFixedField(oop o) { return pointerForOop(o + 4); }

uint32_t fixedFieldsOf(oop o) {
  // Formats 3 and 4 mix named and indexable fields, so the count must come from the class. Up to
  // format 1 all slots are fixed; the remaining formats have no fixed fields.
  uint32_t fmt = formatOf(o);
  if (fmt == 3 || fmt == 4) return fixedFieldCountOfClass(classOf(o));
  if (fmt <= 1) return slotCount(o);
  return 0;
}
// With format 3 and two fixed fields the address is o + 4 + 8 = o + 12. Formats from 8 up start
// right after the header. There is no SmallInteger test, so the caller must pass a real object.
void* firstIndexableField(oop o) {
  uint32_t fmt = formatOf(o);
  if (fmt >= 8) return pointerForOop(o + 4);
  return pointerForOop(o + 4 + 4 * fixedFieldsOf(o));
}
// Field 0 of a method is its header word, so literal 0 is in field 1. The index is not checked
// against literalCount.
oop literalOf(int32_t index, oop m) { return fetchPointer(1 + index, m); }
int32_t literalCount(oop m) { return static_cast<int32_t>(literalCountOf(m)); }
int32_t argumentCountNow() { return interp::argumentCount; }
int32_t primitiveIndexNow() { return interp::primitiveIndex; }
// The method header is stored as a SmallInteger and must be untagged before the primitive index
// can be taken from its bits. methodArgumentCount instead works on the tagged word, so its shift
// counts the tag bit.
int32_t primitiveIndexOf(oop m) { return primitiveIndexOfHeader(smallIntegerValue(fetchPointer(0, m))); }
// Declared ahead because slotCountFromField needs it before its definition near the end of the
// table functions.
int32_t isInHeap(void* address);
// Takes the address of an object's first field and steps back one word to the header. The heap
// test comes first, since reading a header through a foreign address would touch arbitrary memory.
// An address further inside the object would be misread as a header.
int32_t slotCountFromField(void* fieldAddress) {
  ON_INTERPRETER_THREAD();
  if (!isInHeap(fieldAddress)) return failWith0();
  oop o = oopForPointer(fieldAddress) - 4;
  if (!isWordsOrBytes(o)) return failWith0();
  return static_cast<int32_t>(slotCount(o));
}
int32_t slotCountOfOop(oop o) { return isSmallInteger(o) ? 0 : static_cast<int32_t>(slotCount(o)); }

// Indexable elements after the fixed fields; a context's run to its stack pointer.
uint32_t indexableSize(oop o) {
  // A context's slots above its stack pointer are not live, so its size is its stack depth and not
  // what its slot count would give.
  if (isContext(o)) return contextStackPointerClamped(o);
  uint32_t fixed = fixedFieldsOf(o), slots = slotCount(o);
  // The comparison keeps the unsigned subtraction from wrapping to a huge size when an object has
  // fewer slots than its class declares.
  return slots > fixed ? slots - fixed : 0;
}
int32_t indexedSize(oop o) {
  ON_INTERPRETER_THREAD();
  return isSmallInteger(o) ? 0 : static_cast<int32_t>(indexableSize(o));
}
oop indexedElementAt(oop o, int32_t n) {
  ON_INTERPRETER_THREAD();
  // The index counts from 1. Zero has to be refused explicitly: it would pass the upper bound
  // test, and n - 1 would then wrap to the largest unsigned value.
  if (isSmallInteger(o) || n < 1 || static_cast<uint32_t>(n) > indexableSize(o))
    return static_cast<oop>(failWith0());
  uint32_t fmt = formatOf(o), i = static_cast<uint32_t>(n) - 1;
  // Pointer elements follow the fixed fields: with two of them, element 1 is field 2.
  if (fmt <= 4) return fetchPointer(fixedFieldsOf(o) + i, o);
  // A raw word can exceed the SmallInteger range, so the answer may be a newly made large integer.
  // Bytes need no such care.
  if (fmt < 8) return prims::positive32BitIntegerFor(fetchWord(i, o));
  return smallIntegerFor(fetchByte(i, o));
}
void indexedElementAtPut(oop o, int32_t n, oop value) {
  ON_INTERPRETER_THREAD();
  if (isSmallInteger(o) || n < 1 || static_cast<uint32_t>(n) > indexableSize(o)) {
    interp::primitiveFail();
    return;
  }
  uint32_t fmt = formatOf(o), i = static_cast<uint32_t>(n) - 1;
  if (fmt <= 4) {
    // The store goes through storePointer because the value may be a young object and the receiver
    // an old one, a pairing the collector has to know about.
    storePointer(fixedFieldsOf(o) + i, o, value);
  } else if (fmt < 8) {
    // The conversion reports a bad value through the failure flag and not its result. Without the
    // test a rejected value would still overwrite the element; a failure set earlier in the
    // primitive blocks the store as well.
    uint32_t w = prims::positive32BitValueOf(value);
    if (!interp::failed()) storeWord(i, o, w);
  } else {
    // The tag is tested before the value is decoded. Without the range test the cast would drop
    // high bits, so 256 would be stored as 0 and -1 as 255.
    if (!isSmallInteger(value) || smallIntegerValue(value) < 0 || smallIntegerValue(value) > 255) {
      interp::primitiveFail();
      return;
    }
    storeByte(i, o, static_cast<uint8_t>(smallIntegerValue(value)));
  }
}

// --- 33-47 ----------------------------------------------------------------------
void storeIntegerIntoFieldAt(int32_t index, oop o, int32_t value) {
  ON_INTERPRETER_THREAD();
  // A value outside the SmallInteger range fails and leaves the field as it was.
  if (!memory::fitsSmallInteger(value)) {
    interp::primitiveFail();
    return;
  }
  // A SmallInteger is not a heap reference, so it cannot make an old object refer to a young one
  // and needs no barrier.
  storePointerUnchecked(index, o, smallIntegerFor(value));
}
oop storePointerIntoFieldAt(int32_t index, oop o, oop value) {
  ON_INTERPRETER_THREAD();
  storePointer(index, o, value);
  return value;
}

// A superclass chain longer than this is taken as a cycle in a broken image.
constexpr int maxClassDepth = 4096;

// The shape tests let a damaged or unusual class answer false instead of being read out of bounds.
// Heap strings have no terminator, so the lengths must be equal before the bytes are compared:
// "Point" does not match a class named "PointArray".
bool classHasName(oop cls, const char* name) {
  if (isSmallInteger(cls) || !isPointers(cls) || slotCount(cls) <= classNameIndex) return false;
  oop n = fetchPointer(classNameIndex, cls);
  if (isSmallInteger(n) || !isBytes(n)) return false;
  size_t length = strlen(name);
  return byteSizeOf(n) == length && memcmp(pointerForOop(n + 4), name, length) == 0;
}
// The object's own class counts, then the superclasses up to nil. Names are compared and not
// identities, so an unrelated class of the same name also matches. Reaching the depth limit
// answers 0 and does not fail the primitive.
int32_t isKindOfNamed(oop o, const char* name) {
  ON_INTERPRETER_THREAD();
  oop cls = classOf(o);
  for (int depth = 0; cls != nilObject && depth < maxClassDepth; depth++) {
    if (classHasName(cls, name)) return 1;
    cls = fetchPointer(classSuperclassIndex, cls);
  }
  return 0;
}
int32_t isMemberOfNamed(oop o, const char* name) { return classHasName(classOf(o), name); }
int32_t isBytesOop(oop o) { return isBytes(o); }
// The same exact class test as in floatOfOop, so an object accepted here will not make that
// conversion fail.
int32_t isFloatOop(oop o) { return !isSmallInteger(o) && classOf(o) == classFloatObject(); }
int32_t isIndexableOop(oop o) { return isIndexable(o); }
int32_t isSmallIntegerValue(oop o) { return isSmallInteger(o); }
int32_t fitsSmallIntegerValue(int32_t v) { return memory::fitsSmallInteger(v); }
int32_t isPointersOop(oop o) { return isPointers(o); }
int32_t isWeakOop(oop o) { return isWeak(o); }
int32_t isWordsOop(oop o) { return isWords(o); }
int32_t isWordsOrBytesOop(oop o) { return isWordsOrBytes(o); }
// Only the two boolean objects are accepted, by identity; nil and the integers 0 and 1 fail. A 0
// answer is therefore false or a failure, which the failure flag tells apart.
int32_t booleanValueOf(oop o) {
  ON_INTERPRETER_THREAD();
  if (o == trueObject) return 1;
  if (o == falseObject) return 0;
  return failWith0();
}

// --- 48-53 ----------------------------------------------------------------------
oop newFloatObject(double value) {
  ON_INTERPRETER_THREAD();
  return prims::floatObjectOf(value);
}
oop smallIntegerOf(int32_t value) { return smallIntegerFor(value); }
// Decodes without looking at the tag, so an object pointer would give a meaningless number.
// checkedIntegerOfOop is the testing form.
int32_t integerValueOf(oop o) { return smallIntegerValue(o); }
oop positive32BitForValue(uint32_t value) {
  ON_INTERPRETER_THREAD();
  return prims::positive32BitIntegerFor(value);
}
uint32_t positive32BitOfOop(oop o) {
  ON_INTERPRETER_THREAD();
  return prims::positive32BitValueOf(o);
}

// --- 54-68, 90, 95-99 -----------------------------------------------------------
template <uint32_t index>
oop specialObject() {
  // The index is a template argument so that each instantiation is a plain function that fits a
  // table slot. The object is looked up when called and thus stays right after a collection or a
  // new image.
  return splObj(index);
}
oop falseOop() { return falseObject; }
oop nilOop() { return nilObject; }
oop trueOop() { return trueObject; }

// --- 69-75 ----------------------------------------------------------------------
oop cloneOop(oop o) {
  ON_INTERPRETER_THREAD();
  return cloneObject(o);
}
// Fails, instead of ending the system, when the object cannot fit even after
// a collection: plugins compute sizes from image values (a left shift by a
// large count), so the request may be far beyond the heap.
oop instantiateClassWithSize(oop cls, int32_t size) {
  ON_INTERPRETER_THREAD();
  // Refused before the cast to unsigned below, where -1 would turn into a request for about four
  // thousand million elements.
  if (size < 0) return static_cast<oop>(failWith0());
  const uint32_t spec = instanceSpecOfClass(cls);
  // The size in the spec is split: bits 2 to 7 are used in place, and bits 17 and 18 move down
  // nine places to become bits 8 and 9. The result is a byte count of at most 0x3FC.
  const uint64_t fixedBytes = (spec & 0xFC) + ((spec >> 9) & 0x300);
  // Below format 8 an element takes four bytes; above, bytes are rounded up to whole words, so 5
  // bytes take 8. In 64 bits, even the largest int32_t times 4 does not overflow.
  const uint64_t body = ((spec >> formatShift) & formatMask) < 8 ? uint64_t(size) * 4 : (uint64_t(size) + 3) & ~uint64_t{3};
  const uint64_t needed = fixedBytes + body + 12;  // with the largest header and the free tail's word
  // A request beyond the limit is refused here without paying for a collection that could not
  // satisfy it.
  if (needed >= objectSpaceLimit) return static_cast<oop>(failWith0());
  bool room;
  {
    // roomFor may collect and so move the class. The guard keeps cls up to date, and the inner
    // block ends its hold before cls is used again by instantiateClass.
    RemapGuard keep(cls);
    room = roomFor(needed);
  }
  if (!room) return static_cast<oop>(failWith0());
  return instantiateClass(cls, static_cast<uint32_t>(size));
}
oop newPointOf(int32_t x, int32_t y) {
  ON_INTERPRETER_THREAD();
  oop p = newPoint(x, y);
  // newPoint answers 0 when it cannot make the point, which is turned into a primitive failure
  // here.
  return p ? p : static_cast<oop>(failWith0());
}
// Entries come back in reverse order: after pushing a and then b, the first pop gives b. The
// popped oop is the one to use from then on, since the object may have moved while it was on the
// stack.
oop popRemappableOop_() {
  ON_INTERPRETER_THREAD();
  return popRemappableOop();
}
oop pushRemappableOop_(oop o) {
  ON_INTERPRETER_THREAD();
  // A full stack ends the system and does not merely fail the primitive: a plugin that went on
  // with an unprotected oop could corrupt the heap after the next collection.
  if (remapCount >= remapStackSize) interp::fatalError("remap stack overflow");
  pushRemappableOop(o);
  return o;
}
int32_t becomeBothOf(oop array1, oop array2) {
  ON_INTERPRETER_THREAD();
  return become(array1, array2, true);
}
// Reverses the four bytes, so 0x11223344 becomes 0x44332211. The swap is done unsigned to keep the
// sign bit out of it.
int32_t byteSwapped(int32_t value) {
  return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(value)));
}

// --- 76-86 ----------------------------------------------------------------------
int32_t hasFailedNow() { return interp::failed(); }

// A display the routine cannot show (unusable bits, no surface function)
// shows nothing here: the drawing primitive that asked has done its work.
int32_t showRect(oop form, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  ON_INTERPRETER_THREAD();
  // While updates are deferred the request is dropped and still counts as a success; the rectangle
  // is not remembered here.
  if (interp::deferDisplayUpdates) return 0;
  prims::showDisplayRect(form, left, top, right, bottom);
  return 0;
}
void showWholeDisplayNow() {
  ON_INTERPRETER_THREAD();
  oop display = splObj(soDisplayObject);
  // Slot 3 must exist before slots 1 and 2 are read. A display object of the wrong shape is passed
  // over quietly, whereas non-integer values in those two slots fail the primitive.
  if (isSmallInteger(display) || !isPointers(display) || slotCount(display) < 4) return;
  if (!isSmallInteger(fetchPointer(1, display)) || !isSmallInteger(fetchPointer(2, display))) {
    interp::primitiveFail();
    return;
  }
  prims::fullDisplayUpdate();
}
// Objects may move, so an oop or heap address a plugin holds in its own variables is stale
// afterwards. Oops needed later go through pushRemappable and popRemappable around the call.
void collectAll() {
  ON_INTERPRETER_THREAD();
  fullCollect();
}
void collectYoung() {
  ON_INTERPRETER_THREAD();
  youngCollect();
}
void failNow() {
  ON_INTERPRETER_THREAD();
  interp::primitiveFail();
}
// Carries no thread assertion, unlike the slots that work on the stack, so a debug build does not
// stop a call from another thread.
int32_t signalSemaphore(int32_t index) { return interp::signalExternalSemaphore(index); }
void requireSuccessOf(int32_t flag) {
  ON_INTERPRETER_THREAD();
  interp::success(flag != 0);
}
oop superclassOfClass(oop cls) { return fetchPointer(classSuperclassIndex, cls); }
void* compilerHookTable() { return interp::compilerHooks.data(); }
// Answers the previous setting so that a caller can put it back later. Any nonzero flag is stored
// as 1.
int32_t setCompilerActiveFlag(int32_t flag) {
  ON_INTERPRETER_THREAD();
  int32_t old = interp::compilerHooksActive;
  interp::compilerHooksActive = flag != 0;
  return old;
}

// --- 87-89: BitBlt, reached by name ---------------------------------------------
template <typename F>
F bitBltFunction(const char* name) {
  // The function is looked up by name on each call, so no pointer is kept that could outlive its
  // module. Nothing checks the signature: F must match the real function exactly. The callers turn
  // a null result into a primitive failure.
  return reinterpret_cast<F>(loadFunctionFrom(name, "BitBltPlugin"));
}
int32_t loadBitBltFromOop(oop bitBlt) {
  ON_INTERPRETER_THREAD();
  auto f = bitBltFunction<int32_t (*)(oop)>("loadBitBltFrom");
  return f ? f(bitBlt) : failWith0();
}
int32_t copyBitsNow() {
  ON_INTERPRETER_THREAD();
  auto f = bitBltFunction<int32_t (*)()>("copyBits");
  return f ? f() : failWith0();
}
int32_t copyBitsFromToAt(int32_t startX, int32_t stopX, int32_t y) {
  ON_INTERPRETER_THREAD();
  // The name must be spelled exactly as the plugin exports it, with its uneven capitals.
  auto f = bitBltFunction<int32_t (*)(int32_t, int32_t, int32_t)>("copyBitsFromtoat");
  return f ? f(startX, stopX, y) : failWith0();
}

// --- 91-94 ----------------------------------------------------------------------
oop signed32BitForValue(int32_t value) {
  ON_INTERPRETER_THREAD();
  return prims::signed32BitIntegerFor(value);
}
int32_t signed32BitOfOop(oop o) {
  ON_INTERPRETER_THREAD();
  return prims::signed32BitValueOf(o);
}
// A class inherits from itself, and everything inherits from nil. With A below B, asking for B
// compares A, steps up and answers 1 at B. Equality is tested before the end of the chain, and the
// depth limit stops a cyclic chain with 0.
int32_t inheritsFromClass(oop cls, oop other) {
  ON_INTERPRETER_THREAD();
  if (other == nilObject) return 1;
  for (int depth = 0; depth < maxClassDepth; depth++) {
    if (cls == other) return 1;
    if (cls == nilObject || isSmallInteger(cls)) return 0;
    cls = fetchPointer(classSuperclassIndex, cls);
  }
  return 0;
}
oop primitiveMethodNow() { return interp::newMethod; }

// --- 100-104 --------------------------------------------------------------------
void* loadModuleHandle(const char*, int32_t) { return nullptr; }
// No module handles are given out: this and loadModuleHandle answer null without failing the
// primitive. Plugins reach functions in other modules by name through loadFunctionFromModuleNamed.
void* loadSymbolFromModuleHandle(const char*, int32_t, void*) { return nullptr; }
int32_t isInHeap(void* address) {
  // The offset is signed and 64 bits wide, so an address below memoryBase gives a negative number
  // and is refused instead of wrapping into the range. The upper bound is exclusive.
  int64_t offset = static_cast<const uint8_t*>(address) - memoryBase;
  return offset >= heapBase && offset < objectsEnd;
}
void* loadFunctionFromModuleNamed(const char* functionName, const char* moduleName) {
  ON_INTERPRETER_THREAD();
  return loadFunctionFrom(functionName, moduleName);
}
// Keeping 30 bits makes the answer a non-negative SmallInteger. The clock therefore returns to 0
// after 1073741824 ms, about 12.4 days, and a later reading can be smaller than an earlier one.
int32_t millisecondClockNow() { return static_cast<int32_t>(hostMillisecondClock() & 0x3FFFFFFF); }

// The one table that plugins share. It is static, so the pointer handed out stays valid for the
// life of the process.
InterpreterProxy proxy;
bool proxyBuilt = false;

}  // namespace

// Must be called on the thread that will run the interpreter, since it records the caller. It is
// outside the unnamed namespace so that other code can record a new thread without rebuilding the
// table.
void noteInterpreterThread() { interpreterThread = std::this_thread::get_id(); }

InterpreterProxy* buildInterpreterProxy() {
  // Later calls, such as those from further image loads, get the same table and leave the recorded
  // thread alone.
  if (proxyBuilt) return &proxy;
  noteInterpreterThread();
  // Designated, so that no two slots of one signature can trade places.
  proxy = InterpreterProxy{
      .proxyMinorVersion = minorVersion,
      .proxyMajorVersion = majorVersion,
      .pop = popN,
      .popThenPush = popNThenPush,
      .push = pushOop,
      .pushBoolean = pushBooleanValue,
      .pushFloat = pushFloatValue,
      .pushInteger = pushIntegerValue,
      .stackFloatAt = stackFloatAtDepth,
      .stackIntegerAt = stackIntegerAtDepth,
      .stackObjectAt = stackObjectAtDepth,
      .stackAt = stackAtDepth,
      .methodArgumentCountOf = methodArgumentCount,
      .indexableBitsOf = indexableBits,
      .byteCountOf = byteCount,
      .indexableBitsOfField = indexableBitsOfFieldAt,
      .classOf = classOfOop,
      .floatOfField = floatOfFieldAt,
      .integerOfField = integerOfFieldAt,
      .pointerOfField = pointerOfFieldAt,
      .wordOfField = wordOfFieldAt,
      .firstFixedFieldAddress = firstFixedField,
      .firstIndexableFieldAddress = firstIndexableField,
      .literalOfMethod = literalOf,
      .literalCountOfMethod = literalCount,
      .currentArgumentCount = argumentCountNow,
      .currentPrimitiveIndex = primitiveIndexNow,
      .primitiveIndexOfMethod = primitiveIndexOf,
      .slotCountFromFieldAddress = slotCountFromField,
      .slotCountOf = slotCountOfOop,
      .indexedAt = indexedElementAt,
      .indexedAtPut = indexedElementAtPut,
      .indexedSizeOf = indexedSize,
      .storeIntegerIntoField = storeIntegerIntoFieldAt,
      .storePointerIntoField = storePointerIntoFieldAt,
      .isKindOfClassNamed = isKindOfNamed,
      .isMemberOfClassNamed = isMemberOfNamed,
      .isByteObject = isBytesOop,
      .isFloatObject = isFloatOop,
      .isIndexableObject = isIndexableOop,
      .isSmallIntegerOop = isSmallIntegerValue,
      .fitsSmallInteger = fitsSmallIntegerValue,
      .isPointerObject = isPointersOop,
      .isWeakObject = isWeakOop,
      .isWordObject = isWordsOop,
      .isWordOrByteObject = isWordsOrBytesOop,
      .booleanOf = booleanValueOf,
      .checkedIntegerOf = checkedIntegerOfOop,
      .newFloat = newFloatObject,
      .floatOf = floatOfOop,
      .smallIntegerFor = smallIntegerOf,
      .integerOf = integerValueOf,
      .positive32BitFor = positive32BitForValue,
      .positive32BitOf = positive32BitOfOop,
      .characterTableObject = specialObject<soCharacterTable>,
      .displayObject = specialObject<soDisplayObject>,
      .falseObject = falseOop,
      .nilObject = nilOop,
      .trueObject = trueOop,
      .classArray = specialObject<soClassArray>,
      .classBitmap = specialObject<soClassBitmap>,
      .classByteArray = specialObject<soClassByteArray>,
      .classCharacter = specialObject<soClassCharacter>,
      .classFloat = specialObject<soClassFloat>,
      .classLargePositiveInteger = specialObject<soClassLargePositiveInteger>,
      .classPoint = specialObject<soClassPoint>,
      .classSemaphore = specialObject<soClassSemaphore>,
      .classSmallInteger = specialObject<soClassSmallInteger>,
      .classString = specialObject<soClassString>,
      .cloneObject = cloneOop,
      .instantiateWithSize = instantiateClassWithSize,
      .newPoint = newPointOf,
      .popRemappable = popRemappableOop_,
      .pushRemappable = pushRemappableOop_,
      .becomeBoth = becomeBothOf,
      .byteSwap32 = byteSwapped,
      .hasFailed = hasFailedNow,
      .showWholeDisplay = showWholeDisplayNow,
      .collectAllGarbage = collectAll,
      .collectYoungGarbage = collectYoung,
      .failPrimitive = failNow,
      .showDisplayRect = showRect,
      .signalExternalSemaphore = signalSemaphore,
      .requireSuccess = requireSuccessOf,
      .superclassOf = superclassOfClass,
      .compilerHooks = compilerHookTable,
      .setCompilerActive = setCompilerActiveFlag,
      .loadBitBltFrom = loadBitBltFromOop,
      .copyBits = copyBitsNow,
      .copyBitsFromtoat = copyBitsFromToAt,
      .classLargeNegativeInteger = specialObject<soClassLargeNegativeInteger>,
      .signed32BitFor = signed32BitForValue,
      .signed32BitOf = signed32BitOfOop,
      .inheritsFrom = inheritsFromClass,
      .currentPrimitiveMethod = primitiveMethodNow,
      .specialObject43 = specialObject<soClassExternalAddress>,
      .specialObject45 = specialObject<soClassExternalData>,
      .specialObject46 = specialObject<soClassExternalFunction>,
      .specialObject47 = specialObject<soClassExternalLibrary>,
      .specialObject44 = specialObject<soClassExternalStructure>,
      .loadModule = loadModuleHandle,
      .loadSymbolFromModule = loadSymbolFromModuleHandle,
      .isAddressInHeap = isInHeap,
      .loadFunctionFromModule = loadFunctionFromModuleNamed,
      .millisecondClock = millisecondClockNow,
  };
  // Set last, once the slots are filled. The flag is a plain bool with no locking, so the first
  // call must not race with another.
  proxyBuilt = true;
  return &proxy;
}

}  // namespace modules
