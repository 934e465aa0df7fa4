// The interpreter proxy: the one table of operations through which every
// plugin reaches the interpreter and the object memory. Plugins include this
// header and nothing of the core.
//
// The layout (slot order, argument order, results) is the contract between
// the core and all plugins: 105 function slots, filled once by
// buildInterpreterProxy() and never changed afterwards. The same table is
// handed to every module's setInterpreter.
//
// Types: oop uint32_t (object-space value), integers int32_t, addresses
// void* (host pointers into the heap, never stored inside heap words),
// booleans int32_t (0 or 1), floats double.
//
// Conventions:
// - To fail is to clear the primitive success flag; the value answered is
//   then meaningless (0 as a rule).
// - Stack depth 0 is the top of the active context's stack; depth n lies n
//   words below it.
// - Field indices count from 0 (field i is the word at oop + 4 + 4i);
//   indexed element numbers (indexedAt, indexedAtPut) count from 1 after the
//   fixed fields.
// - "unchecked" operations do not test their argument: the caller passes an
//   oop of the kind named.
// - Only signalExternalSemaphore (slot 82) may be called from a host thread;
//   every other slot runs on the interpreter's thread (debug builds assert it).
//
// Plugin side: a plugin keeps the table in a global of its own namespace and
// answers 1 from setInterpreter exactly when acceptInterpreterProxy() says so:
//
//   namespace zip {
//   InterpreterProxy* interpreterProxy;
//   int32_t setInterpreter(InterpreterProxy* proxy) {
//     return acceptInterpreterProxy(proxy, interpreterProxy);
//   }
//   const char* getModuleName() { return "ZipPlugin 3 May 2002 (i)"; }
//   }
//
// The module entry points every plugin may offer, with their types, are in
// vm/modules/moduleTable.h beside the export rows that name them.
#pragma once

#include <cstdint>

using oop = uint32_t;

constexpr int32_t interpreterProxyMajorVersion = 1;
constexpr int32_t interpreterProxyMinorVersion = 4;
constexpr int interpreterProxySlotCount = 105;

struct InterpreterProxy {
  // 0-1: version
  int32_t (*proxyMinorVersion)();                       // 0: answers 4
  int32_t (*proxyMajorVersion)();                       // 1: answers 1
  // 2-11: the stack
  int32_t (*pop)(int32_t n);                            // 2: drops n values
  void (*popThenPush)(int32_t n, oop value);            // 3
  oop (*push)(oop value);                               // 4
  void (*pushBoolean)(int32_t flag);                    // 5: true if non-zero
  void (*pushFloat)(double value);                      // 6: a new Float
  int32_t (*pushInteger)(int32_t value);                // 7: value*2+1, no range check
  double (*stackFloatAt)(int32_t depth);                // 8: fails unless classFloat
  int32_t (*stackIntegerAt)(int32_t depth);             // 9: fails (0) unless SmallInteger
  oop (*stackObjectAt)(int32_t depth);                  // 10: fails (0) for a SmallInteger
  oop (*stackAt)(int32_t depth);                        // 11: unchecked
  // 12-32: object access
  int32_t (*methodArgumentCountOf)(oop method);         // 12: header bits 25-28
  void* (*indexableBitsOf)(oop object);                 // 13: field 0 of format 6 or 8-11
  int32_t (*byteCountOf)(oop object);                   // 14: 0 for a SmallInteger
  void* (*indexableBitsOfField)(int32_t index, oop object);  // 15
  oop (*classOf)(oop object);                           // 16
  double (*floatOfField)(int32_t index, oop object);    // 17
  int32_t (*integerOfField)(int32_t index, oop object); // 18: fails (0) unless SmallInteger
  oop (*pointerOfField)(int32_t index, oop object);     // 19: unchecked
  int32_t (*wordOfField)(int32_t index, oop object);    // 20: same as 19
  void* (*firstFixedFieldAddress)(oop object);          // 21: oop + 4
  void* (*firstIndexableFieldAddress)(oop object);      // 22: after the fixed fields
  oop (*literalOfMethod)(int32_t index, oop method);    // 23: 0 = word after the header
  int32_t (*literalCountOfMethod)(oop method);          // 24: header bits 10-17
  int32_t (*currentArgumentCount)();                    // 25
  int32_t (*currentPrimitiveIndex)();                   // 26
  int32_t (*primitiveIndexOfMethod)(oop method);        // 27
  int32_t (*slotCountFromFieldAddress)(void* fieldAddress);  // 28: format 6 or 8-11 only
  int32_t (*slotCountOf)(oop object);                   // 29: 0 for a SmallInteger
  oop (*indexedAt)(oop object, int32_t n);              // 30: as at: answers it
  void (*indexedAtPut)(oop object, int32_t n, oop value);  // 31: as at:put: stores it
  int32_t (*indexedSizeOf)(oop object);                 // 32
  // 33-34: stores
  void (*storeIntegerIntoField)(int32_t index, oop object, int32_t value);  // 33
  oop (*storePointerIntoField)(int32_t index, oop object, oop value);       // 34: with noteStore
  // 35-47: tests
  int32_t (*isKindOfClassNamed)(oop object, const char* name);    // 35
  int32_t (*isMemberOfClassNamed)(oop object, const char* name);  // 36
  int32_t (*isByteObject)(oop object);                  // 37: unchecked
  int32_t (*isFloatObject)(oop object);                 // 38
  int32_t (*isIndexableObject)(oop object);             // 39: unchecked
  int32_t (*isSmallIntegerOop)(oop object);             // 40
  int32_t (*fitsSmallInteger)(int32_t value);           // 41
  int32_t (*isPointerObject)(oop object);               // 42: unchecked
  int32_t (*isWeakObject)(oop object);                  // 43: unchecked
  int32_t (*isWordObject)(oop object);                  // 44: unchecked
  int32_t (*isWordOrByteObject)(oop object);            // 45: unchecked
  int32_t (*booleanOf)(oop object);                     // 46: fails (0) unless true/false
  int32_t (*checkedIntegerOf)(oop object);              // 47: fails (0) unless SmallInteger
  // 48-53: conversions
  oop (*newFloat)(double value);                        // 48
  double (*floatOf)(oop object);                        // 49: fails (0) unless classFloat
  oop (*smallIntegerFor)(int32_t value);                // 50: no range check
  int32_t (*integerOf)(oop object);                     // 51: unchecked
  oop (*positive32BitFor)(uint32_t value);              // 52
  uint32_t (*positive32BitOf)(oop object);              // 53
  // 54-68: special objects
  oop (*characterTableObject)();                        // 54
  oop (*displayObject)();                               // 55
  oop (*falseObject)();                                 // 56
  oop (*nilObject)();                                   // 57
  oop (*trueObject)();                                  // 58
  oop (*classArray)();                                  // 59
  oop (*classBitmap)();                                 // 60
  oop (*classByteArray)();                              // 61
  oop (*classCharacter)();                              // 62
  oop (*classFloat)();                                  // 63
  oop (*classLargePositiveInteger)();                   // 64
  oop (*classPoint)();                                  // 65
  oop (*classSemaphore)();                              // 66
  oop (*classSmallInteger)();                           // 67
  oop (*classString)();                                 // 68
  // 69-75: allocation and object-wide operations
  oop (*cloneObject)(oop object);                       // 69
  oop (*instantiateWithSize)(oop cls, int32_t size);    // 70
  oop (*newPoint)(int32_t x, int32_t y);                // 71: no range check
  oop (*popRemappable)();                               // 72
  oop (*pushRemappable)(oop object);                    // 73
  int32_t (*becomeBoth)(oop array1, oop array2);        // 74
  int32_t (*byteSwap32)(int32_t value);                 // 75
  // 76-86: control
  int32_t (*hasFailed)();                               // 76
  void (*showWholeDisplay)();                           // 77
  void (*collectAllGarbage)();                          // 78
  void (*collectYoungGarbage)();                        // 79
  void (*failPrimitive)();                              // 80
  int32_t (*showDisplayRect)(oop form, int32_t left, int32_t top, int32_t right,
                             int32_t bottom);           // 81
  int32_t (*signalExternalSemaphore)(int32_t index);    // 82: safe from host threads
  void (*requireSuccess)(int32_t flag);                 // 83
  oop (*superclassOf)(oop cls);                         // 84
  void* (*compilerHooks)();                             // 85
  int32_t (*setCompilerActive)(int32_t flag);           // 86: answers the old value
  // 87-89: BitBltPlugin, reached by name
  int32_t (*loadBitBltFrom)(oop bitBlt);                // 87
  int32_t (*copyBits)();                                // 88
  int32_t (*copyBitsFromtoat)(int32_t startX, int32_t stopX, int32_t y);  // 89
  // 90-99: more classes and integers
  oop (*classLargeNegativeInteger)();                   // 90
  oop (*signed32BitFor)(int32_t value);                 // 91
  int32_t (*signed32BitOf)(oop object);                 // 92
  int32_t (*inheritsFrom)(oop cls, oop other);          // 93
  oop (*currentPrimitiveMethod)();                      // 94
  oop (*specialObject43)();                             // 95
  oop (*specialObject45)();                             // 96
  oop (*specialObject46)();                             // 97
  oop (*specialObject47)();                             // 98
  oop (*specialObject44)();                             // 99
  // 100-104: modules and the clock
  void* (*loadModule)(const char* name, int32_t length);                 // 100: always none
  void* (*loadSymbolFromModule)(const char* name, int32_t length, void* handle);  // 101: always 0
  int32_t (*isAddressInHeap)(void* address);            // 102
  void* (*loadFunctionFromModule)(const char* functionName, const char* moduleName);  // 103
  int32_t (*millisecondClock)();                        // 104: masked to 30 bits
};

static_assert(sizeof(InterpreterProxy) == interpreterProxySlotCount * sizeof(void (*)()),
              "the proxy is exactly 105 function slots");

// Plugin side of setInterpreter: keeps the table and answers 1 exactly when
// its major version is 1 and its minor version at least 4.
inline int32_t acceptInterpreterProxy(InterpreterProxy* proxy, InterpreterProxy*& keep) {
  keep = proxy;
  if (!proxy) return 0;
  return proxy->proxyMajorVersion() == interpreterProxyMajorVersion &&
         proxy->proxyMinorVersion() >= interpreterProxyMinorVersion;
}

namespace modules {

// The table, built on first use (during image loading) and the same on every
// later call.
InterpreterProxy* buildInterpreterProxy();

// The interpreter's thread, for the debug assertion in every slot but 82.
// Set by buildInterpreterProxy; the host sets it again if the interpreter
// runs elsewhere.
void noteInterpreterThread();

}  // namespace modules
