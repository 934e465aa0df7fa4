// Object access primitives and the indexing cache fill.
//
// Every primitive validates receiver, arguments and value before it stores
// anything, so a failure leaves both the stack and the heap as they were.
#include "vm/primitives/objectAccessPrimitives.h"

#include <algorithm>
#include <cstring>

#include "vm/interpreter/contexts.h"
#include "vm/primitives/interpreterServices.h"
#include "vm/memory/collector.h"
#include "vm/primitives/arithmeticPrimitives.h"

namespace prims {

using namespace memory;
using interp::argumentCount;
using interp::failed;
using interp::pop;
using interp::popThenPush;
using interp::primitiveFail;
using interp::stackValue;

// --- sizes -------------------------------------------------------------------

static uint32_t fixedFieldsFor(oop o, uint32_t fmt, uint32_t slots) {
  if (fmt <= 1) return slots;
  if (fmt == 3 || fmt == 4) return std::min(fixedFieldCountOfClass(classOf(o)), slots);
  return 0;
}

uint32_t fixedFieldsOf(oop o) {
  if (isSmallInteger(o)) return 0;
  return fixedFieldsFor(o, formatOf(o), slotCount(o));
}

uint32_t stSizeOf(oop o) {
  if (isSmallInteger(o)) return 0;
  uint32_t slots = slotCount(o);
  uint32_t fixed = fixedFieldsFor(o, formatOf(o), slots);
  if (isContext(o)) return std::min(contextStackPointerClamped(o), slots - fixed);
  return slots - fixed;
}

// Bytes at the start of a compiled method that are its header and literals:
// byte stores never reach them.
static uint32_t protectedBytesOf(oop o, uint32_t fmt) {
  return fmt >= 12 ? (literalCountOf(o) + 1) * 4 : 0;
}

static bool isCharacterObject(oop o) {
  return !isSmallInteger(o) && classOf(o) == splObj(soClassCharacter) && isPointers(o) &&
         slotCount(o) >= 1;
}

static oop characterFor(uint32_t code) {
  oop table = splObj(soCharacterTable);
  if (isSmallInteger(table) || !isPointers(table) || slotCount(table) <= code) {
    primitiveFail();
    return 0;
  }
  return fetchPointer(code, table);
}

// The byte a value stands for in a byte object: a SmallInteger 0-255, or for
// the string variants a Character whose value is 0-255; -1 if none.
static int32_t byteValueOf(oop value, bool asCharacter) {
  if (asCharacter) {
    if (!isCharacterObject(value)) return -1;
    value = fetchPointer(0, value);
  }
  if (!isSmallInteger(value)) return -1;
  int32_t v = smallIntegerValue(value);
  return v >= 0 && v <= 255 ? v : -1;
}

// Element `index` (1-based, within range) of an object of format fmt.
static oop readElement(oop o, uint32_t fmt, uint32_t fixed, uint32_t index, bool asCharacter) {
  if (fmt <= 4) return fetchPointer(fixed + index - 1, o);
  if (fmt < 8) return positive32BitIntegerFor(fetchWord(index - 1, o));
  uint8_t byte = fetchByte(index - 1, o);
  return asCharacter ? characterFor(byte) : smallIntegerFor(byte);
}

// Stores value as element `index` (1-based, within range); fails when the
// value does not fit the element type.
static void writeElement(oop o, uint32_t fmt, uint32_t fixed, uint32_t index, oop value,
                         bool asCharacter) {
  if (fmt <= 4) return storePointer(fixed + index - 1, o, value);
  if (fmt < 8) {
    uint32_t word = positive32BitValueOf(value);
    if (!failed()) storeWord(index - 1, o, word);
    return;
  }
  int32_t byte = byteValueOf(value, asCharacter);
  if (byte < 0 || index <= protectedBytesOf(o, fmt)) return primitiveFail();
  storeByte(index - 1, o, static_cast<uint8_t>(byte));
  if (fmt >= 12) interp::methodContentsChanged(o);
}

oop stObjectAt(oop o, int64_t index) {
  if (isSmallInteger(o) || index < 1 || index > stSizeOf(o)) {
    primitiveFail();
    return 0;
  }
  return readElement(o, formatOf(o), fixedFieldsOf(o), static_cast<uint32_t>(index), false);
}

void stObjectAtPut(oop o, int64_t index, oop value) {
  if (isSmallInteger(o) || index < 1 || index > stSizeOf(o)) return primitiveFail();
  writeElement(o, formatOf(o), fixedFieldsOf(o), static_cast<uint32_t>(index), value, false);
}

// --- indexed access with the cache ---------------------------------------------

namespace {

// Index argument as a positive 32-bit value, widened; -1 when it is none.
int64_t indexArgument(oop index) {
  uint32_t v = positive32BitValueOf(index);
  if (failed()) return -1;
  return v;
}

bool sentAs(uint32_t selectorIndex, oop rcvr) {
  oop selectors = splObj(soSpecialSelectors);
  if (isSmallInteger(selectors) || slotCount(selectors) <= selectorIndex) return false;
  return interp::messageSelector == fetchPointer(selectorIndex, selectors) &&
         interp::lookupClass == classOf(rcvr);
}

constexpr uint32_t atSelectorIndex = 32;
constexpr uint32_t atPutSelectorIndex = 34;

// The cache entry for rcvr, filled if it holds another object; nullptr (and
// failure) for a context, whose size changes as it runs.
uint32_t* cacheEntryFor(oop rcvr, bool atPut, bool asCharacter) {
  uint32_t* e = interp::atCacheEntryFor(rcvr, atPut);
  if (e[interp::atCacheOop] == rcvr) return e;
  if (isContext(rcvr)) {
    primitiveFail();
    return nullptr;
  }
  e[interp::atCacheOop] = rcvr;
  e[interp::atCacheSize] = stSizeOf(rcvr);
  e[interp::atCacheFormat] = formatOf(rcvr) + (asCharacter ? interp::atCacheCharacterFlag : 0);
  e[interp::atCacheFixedFields] = fixedFieldsOf(rcvr);
  return e;
}

// Reads or writes element `index` (1-based, within range) through an entry.
oop readThroughEntry(const uint32_t* e, uint32_t index) {
  uint32_t fmt = e[interp::atCacheFormat];
  return readElement(e[interp::atCacheOop], fmt & 15, e[interp::atCacheFixedFields], index,
                     (fmt & interp::atCacheCharacterFlag) != 0);
}
void writeThroughEntry(const uint32_t* e, uint32_t index, oop value) {
  uint32_t fmt = e[interp::atCacheFormat];
  writeElement(e[interp::atCacheOop], fmt & 15, e[interp::atCacheFixedFields], index, value,
               (fmt & interp::atCacheCharacterFlag) != 0);
}

// Entries cache the format as the primitive that filled them saw it; the
// string flag is part of the entry, so a String filled by at: answers
// SmallIntegers and one filled by string at: answers Characters.
void commonAt(bool asCharacter) {
  oop rcvr = stackValue(1);
  int64_t index = indexArgument(stackValue(0));
  if (failed()) return;
  if (isSmallInteger(rcvr)) return primitiveFail();
  uint32_t fmt = formatOf(rcvr);
  if (asCharacter && fmt < 8) return primitiveFail();
  oop result;
  if (sentAs(atSelectorIndex, rcvr)) {
    uint32_t* e = cacheEntryFor(rcvr, false, asCharacter);
    if (!e) return;
    if (index < 1 || index > e[interp::atCacheSize]) return primitiveFail();
    result = readThroughEntry(e, static_cast<uint32_t>(index));
  } else {
    if (index < 1 || index > stSizeOf(rcvr)) return primitiveFail();
    result = readElement(rcvr, fmt, fixedFieldsOf(rcvr), static_cast<uint32_t>(index), asCharacter);
  }
  if (failed()) return;
  popThenPush(2, result);
}

void commonAtPut(bool asCharacter) {
  oop rcvr = stackValue(2);
  oop value = stackValue(0);
  int64_t index = indexArgument(stackValue(1));
  if (failed()) return;
  if (isSmallInteger(rcvr)) return primitiveFail();
  uint32_t fmt = formatOf(rcvr);
  if (asCharacter && fmt < 8) return primitiveFail();
  // Compiled methods are never cached for stores: the bytecode loop's
  // at:put: path would not keep off their header and literals.
  if (fmt < 12 && sentAs(atPutSelectorIndex, rcvr)) {
    uint32_t* e = cacheEntryFor(rcvr, true, asCharacter);
    if (!e) return;
    if (index < 1 || index > e[interp::atCacheSize]) return primitiveFail();
    writeThroughEntry(e, static_cast<uint32_t>(index), value);
  } else {
    if (index < 1 || index > stSizeOf(rcvr)) return primitiveFail();
    writeElement(rcvr, fmt, fixedFieldsOf(rcvr), static_cast<uint32_t>(index), value, asCharacter);
  }
  if (failed()) return;
  popThenPush(3, value);
}

}  // namespace

void primitiveAt() { commonAt(false); }
void primitiveAtPut() { commonAtPut(false); }
void primitiveStringAt() { commonAt(true); }
void primitiveStringAtPut() { commonAtPut(true); }

void primitiveSize() {
  oop rcvr = stackValue(0);
  if (isSmallInteger(rcvr) || formatOf(rcvr) <= 1) return primitiveFail();
  oop size = positive32BitIntegerFor(stSizeOf(rcvr));
  popThenPush(1, size);
}

// --- streams -------------------------------------------------------------------

namespace {

constexpr uint32_t streamCollectionIndex = 0;
constexpr uint32_t streamPositionIndex = 1;
constexpr uint32_t streamLimitIndex = 2;

// The stream's position and limit, both SmallIntegers; false otherwise.
bool streamState(oop stream, int32_t* position, int32_t* limit) {
  if (isSmallInteger(stream) || !isPointers(stream) || slotCount(stream) < 3) return false;
  oop p = fetchPointer(streamPositionIndex, stream), l = fetchPointer(streamLimitIndex, stream);
  if (!isSmallInteger(p) || !isSmallInteger(l)) return false;
  *position = smallIntegerValue(p);
  *limit = smallIntegerValue(l);
  return true;
}

// The cached entry of the stream's collection for the next element, or
// nullptr when the stream is at its end or the collection is not cached.
const uint32_t* streamEntry(oop stream, bool atPut, int32_t* position) {
  int32_t limit;
  if (!streamState(stream, position, &limit) || *position >= limit || *position < 0) return nullptr;
  oop collection = fetchPointer(streamCollectionIndex, stream);
  if (isSmallInteger(collection)) return nullptr;
  const uint32_t* e = interp::atCacheEntryFor(collection, atPut);
  if (e[interp::atCacheOop] != collection || int64_t{*position} + 1 > e[interp::atCacheSize]) return nullptr;
  return e;
}

}  // namespace

void primitiveNext() {
  int32_t position;
  const uint32_t* e = streamEntry(stackValue(0), false, &position);
  if (!e) return primitiveFail();
  oop element = readThroughEntry(e, position + 1);
  if (failed()) return;
  // Reading a large word may have allocated: take the stream from the stack.
  storePointerUnchecked(streamPositionIndex, stackValue(0), smallIntegerFor(position + 1));
  popThenPush(1, element);
}

void primitiveNextPut() {
  int32_t position;
  oop stream = stackValue(1), value = stackValue(0);
  const uint32_t* e = streamEntry(stream, true, &position);
  if (!e) return primitiveFail();
  writeThroughEntry(e, position + 1, value);
  if (failed()) return;
  storePointerUnchecked(streamPositionIndex, stream, smallIntegerFor(position + 1));
  popThenPush(2, value);
}

void primitiveAtEnd() {
  int32_t position, limit;
  if (!streamState(stackValue(0), &position, &limit)) return primitiveFail();
  popThenPush(1, position >= limit ? trueObject : falseObject);
}

// --- method literals, instance variables, context stack pointer -----------------

void primitiveObjectAt() {
  oop rcvr = stackValue(1), index = stackValue(0);
  if (isSmallInteger(rcvr) || !isCompiledMethod(rcvr) || !isSmallInteger(index)) return primitiveFail();
  int32_t i = smallIntegerValue(index);
  if (i < 1 || static_cast<uint32_t>(i) > literalCountOf(rcvr) + 1) return primitiveFail();
  popThenPush(2, fetchPointer(i - 1, rcvr));
}

// Index 1 is the method header: never written.
void primitiveObjectAtPut() {
  oop rcvr = stackValue(2), index = stackValue(1), value = stackValue(0);
  if (isSmallInteger(rcvr) || !isCompiledMethod(rcvr) || !isSmallInteger(index)) return primitiveFail();
  int32_t i = smallIntegerValue(index);
  if (i < 2 || static_cast<uint32_t>(i) > literalCountOf(rcvr) + 1) return primitiveFail();
  storePointer(i - 1, rcvr, value);
  interp::methodContentsChanged(rcvr);
  popThenPush(3, value);
}

static bool instVarIndex(oop rcvr, oop index, int32_t* i) {
  if (isSmallInteger(rcvr) || !isSmallInteger(index)) return false;
  uint32_t fmt = formatOf(rcvr);
  if (fmt != 0 && fmt != 1 && fmt != 3 && fmt != 4) return false;
  *i = smallIntegerValue(index);
  return *i >= 1 && static_cast<uint32_t>(*i) <= fixedFieldsOf(rcvr);
}

void primitiveInstVarAt() {
  int32_t i;
  oop rcvr = stackValue(1);
  if (!instVarIndex(rcvr, stackValue(0), &i)) return primitiveFail();
  popThenPush(2, fetchPointer(i - 1, rcvr));
}

void primitiveInstVarAtPut() {
  int32_t i;
  oop rcvr = stackValue(2), value = stackValue(0);
  if (!instVarIndex(rcvr, stackValue(1), &i)) return primitiveFail();
  if (isContext(rcvr) && !interp::contextFieldAccepts(rcvr, static_cast<uint32_t>(i - 1), value))
    return primitiveFail();
  storePointer(i - 1, rcvr, value);
  popThenPush(3, value);
}

constexpr uint32_t contextStackpIndex = 2;
constexpr uint32_t contextFixedFields = 6;

// The new stack pointer must lie within the context's own slots, above its
// temporaries.
void primitiveStoreStackp() {
  oop ctx = stackValue(1), n = stackValue(0);
  if (isSmallInteger(ctx) || !isContext(ctx) || !interp::contextFieldAccepts(ctx, contextStackpIndex, n))
    return primitiveFail();
  int32_t newStackp = smallIntegerValue(n);
  uint32_t oldStackp = contextStackPointerClamped(ctx);
  for (uint32_t i = oldStackp; i < static_cast<uint32_t>(newStackp); i++)
    storePointer(contextFixedFields + i, ctx, nilObject);
  storePointerUnchecked(contextStackpIndex, ctx, n);
  pop(1);
}

// --- replace -------------------------------------------------------------------

void primitiveStringReplace() {
  oop rcvr = stackValue(4), startOop = stackValue(3), stopOop = stackValue(2);
  oop repl = stackValue(1), repStartOop = stackValue(0);
  if (isSmallInteger(rcvr) || isSmallInteger(repl) || !isSmallInteger(startOop) ||
      !isSmallInteger(stopOop) || !isSmallInteger(repStartOop))
    return primitiveFail();
  int64_t start = smallIntegerValue(startOop), stop = smallIntegerValue(stopOop);
  int64_t repStart = smallIntegerValue(repStartOop);
  if (start < 1 || start > stop || stop > stSizeOf(rcvr) || repStart < 1 ||
      repStart + (stop - start) > stSizeOf(repl))
    return primitiveFail();
  uint32_t fmt = formatOf(rcvr), replFmt = formatOf(repl);
  bool bothBytes = fmt >= 8 && fmt <= 11 && replFmt >= 8 && replFmt <= 11;
  if (!bothBytes && fmt != replFmt) return primitiveFail();
  if (start <= protectedBytesOf(rcvr, fmt)) return primitiveFail();
  // Ascending order: overlapping ranges in one object copy forwards.
  int64_t count = stop - start + 1;
  if (fmt <= 4) {
    uint32_t fixed = fixedFieldsOf(rcvr), replFixed = fixedFieldsOf(repl);
    for (int64_t k = 0; k < count; k++)
      storePointer(static_cast<uint32_t>(fixed + start - 1 + k), rcvr,
                   fetchPointer(static_cast<uint32_t>(replFixed + repStart - 1 + k), repl));
  } else {
    // Raw words or bytes: a block move, which equals the ascending copy
    // unless the destination overlaps above its source in one object.
    const int64_t unit = fmt < 8 ? 4 : 1;
    uint8_t* to = firstIndexableBytes(rcvr) + (start - 1) * unit;
    const uint8_t* from = firstIndexableBytes(repl) + (repStart - 1) * unit;
    if (rcvr != repl || start <= repStart) {
      std::memmove(to, from, static_cast<size_t>(count * unit));
    } else if (fmt < 8) {
      for (int64_t k = 0; k < count; k++)
        storeWord(static_cast<uint32_t>(start - 1 + k), rcvr,
                  fetchWord(static_cast<uint32_t>(repStart - 1 + k), repl));
    } else {
      for (int64_t k = 0; k < count; k++)
        storeByte(static_cast<uint32_t>(start - 1 + k), rcvr,
                  fetchByte(static_cast<uint32_t>(repStart - 1 + k), repl));
    }
  }
  if (fmt >= 12) interp::methodContentsChanged(rcvr);
  pop(4);
}

// --- identity, class, change class ----------------------------------------------

void primitiveEquivalent() {
  popThenPush(2, stackValue(1) == stackValue(0) ? trueObject : falseObject);
}

void primitiveClass() { popThenPush(1, classOf(stackValue(0))); }

// The receiver takes the argument's class. Byte and method formats compare
// without their padding bits. A large (size-and-class header) instance gets
// the new class's compact index as well, since classOf reads that first; a
// class-header object keeps index 0, as its header type requires.
void primitiveChangeClass() {
  oop rcvr = stackValue(1), arg = stackValue(0);
  if (isSmallInteger(rcvr) || isSmallInteger(arg)) return primitiveFail();
  oop newClass = classOf(arg);
  if (isSmallInteger(newClass) || !isPointers(newClass) || slotCount(newClass) <= classInstanceSpecIndex ||
      !isSmallInteger(fetchPointer(classInstanceSpecIndex, newClass)))
    return primitiveFail();
  uint32_t spec = instanceSpecOfClass(newClass);
  uint32_t specFormat = (spec >> formatShift) & formatMask;
  uint32_t fmt = formatOf(rcvr);
  uint32_t comparable = fmt >= 8 ? fmt & ~3u : fmt;
  if (comparable != (specFormat >= 8 ? specFormat & ~3u : specFormat)) return primitiveFail();
  if (fmt <= 1) {
    uint32_t instanceBytes = (spec & 0xFC) + ((spec >> 9) & 0x300);
    if (sizeBits(rcvr) != instanceBytes) return primitiveFail();
  }
  if (fmt <= 4 && slotCount(rcvr) < fixedFieldCountOfSpec(spec)) return primitiveFail();
  uint32_t newIndex = (spec >> compactClassShift) & compactClassMask;
  // Contexts are known by their compact index: none is made or unmade here.
  if (isContext(rcvr) || newIndex == compactIndexMethodContext || newIndex == compactIndexBlockContext ||
      newIndex == compactIndexPseudoContext)
    return primitiveFail();
  uint32_t header = baseHeader(rcvr);
  uint32_t type = header & typeMask;
  if (type == headerTypeShort) {
    if (newIndex == 0) return primitiveFail();
    longAtPut(rcvr, (header & ~compactClassField) | (newIndex << compactClassShift));
  } else {
    if (type == headerTypeClass) newIndex = 0;
    longAtPut(rcvr - 4, newClass | (longAt(rcvr - 4) & typeMask));
    noteStore(rcvr, newClass);
    longAtPut(rcvr, (header & ~compactClassField) | (newIndex << compactClassShift));
  }
  interp::flushMethodCache();
  interp::flushAtCache();
  pop(1);
}

// --- 16-bit and 32-bit views, fill -----------------------------------------------

static bool isWordOrByteFormat(uint32_t fmt) { return fmt == 6 || (fmt >= 8 && fmt <= 11); }

// Byte offset of 16-bit element `index` over every body byte, or -1.
static int64_t shortOffset(oop rcvr, oop index) {
  if (isSmallInteger(rcvr) || !isWordOrByteFormat(formatOf(rcvr)) || !isSmallInteger(index)) return -1;
  int64_t i = smallIntegerValue(index);
  if (i < 1 || i > (sizeBits(rcvr) - 4) / 2) return -1;
  return 2 * (i - 1);
}

void primitiveShortAt() {
  oop rcvr = stackValue(1);
  int64_t offset = shortOffset(rcvr, stackValue(0));
  if (offset < 0) return primitiveFail();
  int16_t v;
  std::memcpy(&v, firstIndexableBytes(rcvr) + offset, sizeof v);
  popThenPush(2, smallIntegerFor(v));
}

void primitiveShortAtPut() {
  oop rcvr = stackValue(2), value = stackValue(0);
  int64_t offset = shortOffset(rcvr, stackValue(1));
  if (offset < 0 || !isSmallInteger(value)) return primitiveFail();
  int32_t v = smallIntegerValue(value);
  if (v < -32768 || v > 32767) return primitiveFail();
  int16_t s = static_cast<int16_t>(v);
  std::memcpy(firstIndexableBytes(rcvr) + offset, &s, sizeof s);
  pop(2);
}

void primitiveConstantFill() {
  oop rcvr = stackValue(1);
  if (isSmallInteger(rcvr) || !isWordOrByteFormat(formatOf(rcvr))) return primitiveFail();
  uint32_t value = positive32BitValueOf(stackValue(0));
  if (failed()) return;
  uint32_t bodyBytes = sizeBits(rcvr) - 4;
  if (isWords(rcvr)) {
    for (uint32_t i = 0; i < bodyBytes / 4; i++) storeWord(i, rcvr, value);
  } else {
    if (value > 255) return primitiveFail();
    std::memset(firstIndexableBytes(rcvr), static_cast<int>(value), bodyBytes);
  }
  pop(1);
}

static bool integerIndex(oop rcvr, oop index, uint32_t* i) {
  if (isSmallInteger(rcvr) || !isWords(rcvr) || !isSmallInteger(index)) return false;
  int32_t v = smallIntegerValue(index);
  if (v < 1 || static_cast<uint32_t>(v) > slotCount(rcvr)) return false;
  *i = static_cast<uint32_t>(v) - 1;
  return true;
}

void primitiveIntegerAt() {
  uint32_t i;
  if (!integerIndex(stackValue(1), stackValue(0), &i)) return primitiveFail();
  oop result = signed32BitIntegerFor(static_cast<int32_t>(fetchWord(i, stackValue(1))));
  popThenPush(2, result);
}

void primitiveIntegerAtPut() {
  uint32_t i;
  oop rcvr = stackValue(2), value = stackValue(0);
  if (!integerIndex(rcvr, stackValue(1), &i)) return primitiveFail();
  int32_t v = signed32BitValueOf(value);
  if (failed()) return;
  storeWord(i, rcvr, static_cast<uint32_t>(v));
  popThenPush(3, value);
}

// --- store fields from the stack ----------------------------------------------------

// Literal k / 4 of the method holds, in byte k % 4, the receiver field that
// takes the k-th argument from the top. Every field number is checked
// against the receiver before anything is stored.
void primitiveStoreFieldsFromStack() {
  int32_t n = argumentCount;
  oop rcvr = stackValue(n), meth = interp::newMethod;
  if (n < 0 || isSmallInteger(rcvr) || !isPointers(rcvr) || isSmallInteger(meth) ||
      !isCompiledMethod(meth))
    return primitiveFail();
  uint32_t literals = literalCountOf(meth), slots = slotCount(rcvr);
  if ((static_cast<uint32_t>(n) + 3) / 4 > literals) return primitiveFail();
  for (int32_t k = 0; k < n; k++) {
    uint32_t packed = positive32BitValueOf(fetchPointer(1 + k / 4, meth));
    if (failed() || ((packed >> (8 * (k % 4))) & 0xFF) >= slots) return primitiveFail();
  }
  for (int32_t k = 0; k < n; k++) {
    uint32_t packed = positive32BitValueOf(fetchPointer(1 + k / 4, meth));
    storePointer((packed >> (8 * (k % 4))) & 0xFF, rcvr, stackValue(k));
  }
  pop(n);
}

}  // namespace prims
