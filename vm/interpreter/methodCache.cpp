// Method lookup through the superclass chain, the not-understood and
// cannot-interpret paths, and the method cache's install and flushes.
#include "vm/interpreter/methodCache.h"

#include <cstring>
#include <span>

#include "vm/interpreter/bytecodeTable.h"
#include "vm/interpreter/compilerHooks.h"
#include "vm/interpreter/indexingCache.h"
#include "vm/memory/collector.h"
#include "vm/jit/jit.h"

namespace interp {

using namespace memory;

alignas(64) uint32_t methodCache[methodCacheEntries * methodCacheEntryWords];
uint32_t atCache[atCacheEntries * atCacheEntryWords];
uint32_t newNativeMethod = 0;
uint32_t newSetterField = 0;

// Searches one method dictionary; answers the slot holding `selector` or 0.
// A dictionary without a nil slot is scanned once around, then gives up.
static uint32_t lookupSlotInDictionary(oop dictionary, oop selector) {
  uint32_t length = slotCount(dictionary);
  if (length < 3) return 0;
  uint32_t mask = length - 3;
  uint32_t hash = isSmallInteger(selector) ? static_cast<uint32_t>(smallIntegerValue(selector)) : hashOf(selector);
  uint32_t index = (hash & mask) + 2;
  bool wrapped = false;
  for (;;) {
    if (index >= length) {
      if (wrapped) return 0;
      wrapped = true;
      index = 2;
    }
    oop key = fetchPointer(index, dictionary);
    if (key == nilObject) return 0;
    if (key == selector) return index;
    index++;
  }
}

// Replaces the arguments on the stack by a Message for `cls` (the class the
// lookup started from) holding the selector sent and its arguments.
static void createActualMessageTo(oop cls) {
  oop args, message;
  {
    RemapGuard keepClass(cls);
    args = instantiateClass(splObj(soClassArray), static_cast<uint32_t>(argumentCount));
    RemapGuard keepArguments(args);
    message = instantiateClass(splObj(soClassMessage), 0);
  }
  if (compilerHooksActive) {
    callCompilerHook(hookMessageCreated, static_cast<int32_t>(message), static_cast<int32_t>(args));
  } else {
    for (int32_t i = 0; i < argumentCount; i++)
      storePointerUnchecked(static_cast<uint32_t>(i), args, stackValue(argumentCount - 1 - i));
    pop(argumentCount);
    push(message);
  }
  argumentCount = 1;
  storePointer(0, message, messageSelector);
  storePointer(1, message, args);
  if (slotCount(message) >= 3) storePointer(2, message, cls);
}

// Whether every instance of `cls` has named field `field`: a quick method
// answers it without looking at the receiver. Otherwise (a primitive 264-519
// declared by hand, say in a byte class) the method runs as if its
// primitive failed.
static bool instancesHaveField(oop cls, int32_t field) {
  if (isSmallInteger(cls) || !isPointers(cls) || slotCount(cls) <= classInstanceSpecIndex ||
      !isSmallInteger(fetchPointer(classInstanceSpecIndex, cls)))
    return false;
  uint32_t spec = instanceSpecOfClass(cls);
  uint32_t format = (spec >> formatShift) & formatMask;
  return format <= 4 && fixedFieldCountOfSpec(spec) > static_cast<uint32_t>(field);
}

void lookupMethodInClass(oop cls) {
  oop receiverCls = cls;
  oop current = cls;
  for (;;) {
    while (current != nilObject) {
      oop dictionary = fetchPointer(classMethodDictIndex, current);
      if (dictionary == nilObject) {
        // cannotInterpret: goes to the receiver, looked up from the
        // superclass of the class whose dictionary is missing.
        {
          RemapGuard keep(current);
          createActualMessageTo(cls);
        }
        messageSelector = splObj(soSelectorCannotInterpret);
        cls = fetchPointer(classSuperclassIndex, current);
        current = cls;
        continue;
      }
      uint32_t slot = lookupSlotInDictionary(dictionary, messageSelector);
      if (slot != 0) {
        newMethod = fetchPointer(slot - 2, fetchPointer(1, dictionary));
        // Activation reads the header, literals and bytecodes of what it finds.
        if (isSmallInteger(newMethod) || !isCompiledMethod(newMethod))
          fatalError("A method dictionary holds an object that is not a compiled method");
        int32_t prim = primitiveIndexOf(newMethod);
        primitiveIndex = prim > 700 ? 0 : prim;
        if (prim >= firstQuickInstVarPrimitive && prim <= lastQuickPrimitive &&
            !instancesHaveField(receiverCls, prim - firstQuickInstVarPrimitive))
          primitiveIndex = 0;
        newNativeMethod = 0;
        newSetterField = prim == 0 ? trivialSetterField(newMethod) : 0;
        methodClass = current;
        return;
      }
      current = fetchPointer(classSuperclassIndex, current);
    }
    if (messageSelector == splObj(soSelectorDoesNotUnderstand))
      fatalError("Recursive not understood error encountered");
    createActualMessageTo(cls);
    messageSelector = splObj(soSelectorDoesNotUnderstand);
    current = cls;
  }
}

uint32_t trivialSetterField(oop meth) {
  using bytecodes::Op;
  const int32_t header = methodHeaderValue(meth);
  if (argumentCountOfHeader(header) != 1 || primitiveIndexOfHeader(header) != 0) return 0;
  const uint32_t start = 4 * static_cast<uint32_t>(literalCountOfMethodHeader(header) + 1);
  const uint32_t size = byteSizeOf(meth);
  if (size <= start) return 0;
  const std::span<const uint8_t> code(firstIndexableBytes(meth) + start, size - start);
  const bytecodes::Decoded push = bytecodes::decode(code, 0);
  if (push.op != Op::pushTemporary || push.index != 0) return 0;
  const bytecodes::Decoded store = bytecodes::decode(code, push.length);
  const bool receiverStore =
      store.op == Op::popIntoReceiverVariable || (store.op == Op::extendedPopStore && store.kind == 0);
  if (!receiverStore || store.length == 0 || code.size() <= push.length + store.length) return 0;
  if (bytecodes::decode(code, push.length + store.length).op != Op::returnReceiver) return 0;
  return static_cast<uint32_t>(store.index) + 1;
}

void addNewMethodToCache() {
  if (compilerHooksActive) callCompilerHook(hookBeforeCacheInstall);
  uint32_t h = messageSelector ^ lookupClass;
  for (int k = 0; k < 3; k++) {
    uint32_t* e = methodCache + ((h >> k) & methodCacheMask);
    if (e[cacheSelector] == 0) {
      e[cacheSelector] = messageSelector;
      e[cacheClass] = lookupClass;
      e[cacheMethod] = newMethod;
      e[cachePrimitive] = static_cast<uint32_t>(primitiveIndex);
      e[cacheNative] = newNativeMethod;
      e[cacheSetter] = newSetterField;
      e[cacheHeader] = memory::fetchPointer(0, newMethod);
      return;
    }
  }
  uint32_t* e = methodCache + (h & methodCacheMask);
  e[cacheSelector] = messageSelector;
  e[cacheClass] = lookupClass;
  e[cacheMethod] = newMethod;
  e[cachePrimitive] = static_cast<uint32_t>(primitiveIndex);
  e[cacheNative] = newNativeMethod;
  e[cacheSetter] = newSetterField;
  e[cacheHeader] = memory::fetchPointer(0, newMethod);
  // Probes that coincide with probe 0 keep the entry just written.
  for (int k = 1; k < 3; k++) {
    uint32_t offset = (h >> k) & methodCacheMask;
    if (offset != (h & methodCacheMask)) methodCache[offset + cacheSelector] = 0;
  }
}

void findNewMethodInClass(oop cls) {
  if (lookupInMethodCache(messageSelector, cls)) return;
  lookupClass = cls;
  lookupMethodInClass(cls);
  addNewMethodToCache();
}

void flushMethodCache() {
  std::memset(methodCache, 0, sizeof methodCache);
  flushAtCache();
  jit::methodCacheFlushed();
  if (compilerHooksActive) callCompilerHook(hookAfterCacheFlush, 0);
}

void flushMethodCacheForMethod(oop meth) {
  for (int i = 0; i < methodCacheEntries * methodCacheEntryWords; i += methodCacheEntryWords)
    if (methodCache[i + cacheMethod] == meth) methodCache[i + cacheSelector] = 0;
  jit::forgetMethod(meth);
  jit::methodCacheFlushed();
  if (compilerHooksActive) callCompilerHook(hookAfterCacheFlush, static_cast<int32_t>(meth));
}

void methodContentsChanged(oop meth) {
  bool cached = false;
  for (int i = 0; i < methodCacheEntries * methodCacheEntryWords; i += methodCacheEntryWords)
    if (methodCache[i + cacheMethod] == meth) methodCache[i + cacheSelector] = 0, cached = true;
  bool hadCode = jit::forgetMethod(meth);
  // Send sites and return points elsewhere may keep what they learned from
  // it. A method being built (young, never looked up, no code) has none.
  if (cached || hadCode || meth < memory::youngBase) jit::methodCacheFlushed();
}

void flushMethodCacheForSelector(oop selector) {
  for (int i = 0; i < methodCacheEntries * methodCacheEntryWords; i += methodCacheEntryWords)
    if (methodCache[i + cacheSelector] == selector) methodCache[i + cacheSelector] = 0;
  jit::methodCacheFlushed();
}

}  // namespace interp
