// Sends: compiled-method headers, the method cache, full lookup with the
// doesNotUnderstand: and cannotInterpret: paths, and the flushes.
//
// Method headers are decoded by vm/memory/methodHeader.h.
//
// Method cache: 512 entries of 8 words, outside the heap.
//   word 0 selector (0 = empty)  1 lookup class  2 method
//   word 3 primitive index (0 if none or above 700)  4 native code
//   word 5 trivial setter: its field index + 1, else 0
//   word 6 the method's header (what activation decodes)    7 unused
// Hash h = selector ^ class; probe k (0, 1, 2) is the entry at word offset
// (h >> k) & 0xff8. Install takes the first empty probe, else overwrites
// probe 0 and empties probes 1 and 2.
#pragma once

#include <cstdint>

#include "vm/interpreter/interpreter.h"
#include "vm/memory/methodHeader.h"

namespace interp {

using memory::argumentCountOfHeader;
using memory::isLargeContextHeader;
using memory::literalCountOfMethodHeader;
using memory::primitiveIndexOfHeader;
using memory::temporaryCountOfHeader;
inline int32_t primitiveIndexOf(oop meth) { return primitiveIndexOfHeader(memory::methodHeaderValue(meth)); }
inline oop literal(int32_t index, oop meth) { return memory::fetchPointer(1 + index, meth); }

constexpr int methodCacheEntries = 512;
constexpr int methodCacheEntryWords = 8;
constexpr uint32_t methodCacheMask = 0xff8;
alignas(64) extern uint32_t methodCache[methodCacheEntries * methodCacheEntryWords];
enum : int {
  cacheSelector = 0,
  cacheClass = 1,
  cacheMethod = 2,
  cachePrimitive = 3,
  cacheNative = 4,
  cacheSetter = 5,
  cacheHeader = 6
};

// A trivial setter, "pushTemp 0; popIntoReceiverVariable i; returnSelf" (i
// in the short or the extended store) with one argument and no primitive,
// runs without a context: field index i + 1; 0 for any other method.
uint32_t trivialSetterField(oop meth);

extern uint32_t newNativeMethod;  // native pointer of the last probe or lookup
extern uint32_t newSetterField;   // trivialSetterField of the last lookup's method

// Probes the cache for (selector, class); on a hit sets newMethod,
// primitiveIndex and newNativeMethod.
inline bool lookupInMethodCache(oop selector, oop cls) {
  uint32_t h = selector ^ cls;
  for (int k = 0; k < 3; k++) {
    const uint32_t* e = methodCache + ((h >> k) & methodCacheMask);
    if (e[cacheSelector] == selector && e[cacheClass] == cls) {
      newMethod = e[cacheMethod];
      primitiveIndex = static_cast<int32_t>(e[cachePrimitive]);
      newNativeMethod = e[cacheNative];
      return true;
    }
  }
  return false;
}

// Full lookup of messageSelector from class `cls`: sets newMethod,
// primitiveIndex (0 when above 700), newSetterField and methodClass. May replace the
// arguments on the stack by a Message and change messageSelector and
// argumentCount (doesNotUnderstand:, cannotInterpret:); may allocate, so the
// registers must be stored.
void lookupMethodInClass(oop cls);
// Installs (messageSelector, lookupClass) -> newMethod, primitiveIndex,
// newSetterField.
void addNewMethodToCache();
// Probe, and on a miss look up and install: for the perform primitives.
void findNewMethodInClass(oop cls);

void flushMethodCache();  // also clears the indexing cache
void flushMethodCacheForMethod(oop meth);
void flushMethodCacheForSelector(oop selector);
// A store into a method's bytecodes or literals: what was derived from
// them (its cache entries' setter field, its compiled code with its send
// sites) goes, so the edit takes effect at its next bytecode. A method being
// built byte by byte costs one scan a byte and leaves the send sites alone.
void methodContentsChanged(oop meth);

}  // namespace interp
