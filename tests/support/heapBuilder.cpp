// Fixture heaps for unit tests and the image files written from them.
#include "tests/support/heapBuilder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"

namespace fixture {

using namespace memory;

namespace {

// Slots of the registry Array kept in special object 27 (not read by the VM).
enum Registry : uint32_t {
  // The four list slots come in pairs: an Array and a SmallInteger count of its used entries,
  // since the Arrays have spare room at the end. regSize is not a slot but the length buildHeap
  // gives the registry.
  regSymbols, regSymbolCount, regClasses, regClassCount, regClassSymbol, regClassMetaclass,
  regClassMethodDictionary, regClassAssociation, regClassCompiledMethod, regSize
};
constexpr uint32_t registrySlot = 27;

constexpr uint32_t classShapeFields = 7;      // superclass .. name
constexpr uint32_t metaclassShapeFields = 6;  // superclass .. thisClass

// The size is counted in words with the base header included and split over two bit ranges: the
// low six bits go to bits 2-7, the next two to bits 17-18. Two fixed fields give 3 words, so the
// low part is 3 << 2 = 12, the instance's byte size. With 254 fields the count is 255 and both
// ranges are full; one more would wrap to zero.
uint32_t specFor(uint32_t format, uint32_t fixedFields, uint32_t compactIndex) {
  uint32_t words = fixedFields + 1;
  return ((words & 63) << 2) | (format << formatShift) | (compactIndex << compactClassShift) |
         (((words >> 6) & 3) << 17);
}
// The lowest spec field starts at bit 2, so bit 0 is free and the SmallInteger tag can be ORed in
// without shifting the value.
oop specOop(uint32_t format, uint32_t fixedFields, uint32_t compactIndex = 0) {
  return specFor(format, fixedFields, compactIndex) | 1;
}

oop registry() { return fetchPointer(registrySlot, specialObjects); }
oop reg(Registry slot) { return fetchPointer(slot, registry()); }
// Uses the checked store because the registry is an old object once the kernel is, while the value
// stored may be young.
void setReg(Registry slot, oop value) { storePointer(slot, registry(), value); }

// remapCount indexes the entry pushed last, not the next free one. Reading through top() after an
// allocation gives the object's current address.
oop top() { return remapStack[remapCount]; }

// A pointer object written by hand at the free tail, for the one class
// that must exist before instantiateClass can run.
oop rawPointerObject(uint32_t fields, uint32_t format) {
  // One word for the base header plus the fields; the class word in front is counted separately.
  // Seven fields give 32 bytes, and the tail moves on by 36.
  uint32_t bytes = 4 + 4 * fields;
  oop chunk = freeTail;
  // Read before the tail moves, so that the new free chunk's size can be worked out by subtracting
  // what this object takes.
  uint32_t free = freeBytes();
  freeTail = chunk + 4 + bytes;
  longAtPut(freeTail, (free - 4 - bytes) | headerTypeFree);
  longAtPut(chunk, 0 | headerTypeClass);  // class patched by the caller
  oop o = chunk + 4;
  longAtPut(o, bytes | (format << formatShift) | (nextHash() << hashShift) | headerTypeClass);
  // nilObject must already be set unless fields is zero.
  for (uint32_t i = 0; i < fields; i++) storePointerUnchecked(i, o, nilObject);
  return o;
}
void setClassWord(oop o, oop cls) { longAtPut(o - 4, cls | headerTypeClass); }

// Screens out SmallIntegers and nil before looking at a header, so it can be applied to a name
// field that has not been filled in.
bool bytesEqual(oop o, std::string_view text) {
  return !isSmallInteger(o) && o != nilObject && isBytes(o) && byteSizeOf(o) == text.size() &&
         std::memcmp(firstIndexableBytes(o), text.data(), text.size()) == 0;
}

// Appends value to the growable Array in registry slot `array` counted by
// registry slot `count`.
void append(Registry array, Registry count, oop value) {
  uint32_t n = smallIntegerValue(reg(count));
  // Doubles the Array when it is full, so its size must never start at zero. buildHeap itself gets
  // here: 29 class names, 32 special selectors and three more selectors fill the 64 symbol slots,
  // and the 65th symbol makes it 128.
  if (n == slotCount(reg(array))) {
    pushRemappableOop(value);
    oop bigger = newArray(2 * n);
    value = popRemappableOop();
    // The old Array is looked up only after the allocation, which may have moved it.
    oop old = reg(array);
    for (uint32_t i = 0; i < n; i++) storePointerUnchecked(i, bigger, fetchPointer(i, old));
    setReg(array, bigger);
  }
  storePointer(n, reg(array), value);
  setReg(count, smallIntegerFor(n + 1));
}

// Selectors sit in the dictionary from slot 2 on, and the method for slot i + 2 is at index i of
// the separate Array in slot 1. The capacity must be a power of two, because addMethod turns a
// hash into a slot with capacity - 1 as a mask.
oop newMethodDictionary(uint32_t capacity) {
  oop d = instantiateClass(reg(regClassMethodDictionary), capacity);
  pushRemappableOop(d);
  oop methods = newArray(capacity);
  d = popRemappableOop();
  storePointerUnchecked(0, d, smallIntegerFor(0));
  storePointerUnchecked(1, d, methods);
  return d;
}

// A class and its metaclass, without name or method dictionaries.
oop makeClassPair(oop superclass, uint32_t format, uint32_t fixedFields, uint32_t compactIndex) {
  pushRemappableOop(superclass);
  oop meta = instantiateClass(reg(regClassMetaclass), 0);
  // Must be stored before cls is allocated from meta, because the allocator takes the size of cls
  // from this spec.
  storePointerUnchecked(classInstanceSpecIndex, meta, specOop(1, classShapeFields));
  pushRemappableOop(meta);
  // Allocating from meta is what links the two: classOf(cls) yields meta from here on, so only cls
  // needs to be returned.
  oop cls = instantiateClass(meta, 0);
  meta = popRemappableOop();
  superclass = popRemappableOop();
  storePointerUnchecked(classSuperclassIndex, cls, superclass);
  storePointerUnchecked(classInstanceSpecIndex, cls, specOop(format, fixedFields, compactIndex));
  // A root class's metaclass inherits from Class, any other from its superclass's metaclass. While
  // the kernel is being built the class registry is still empty, so for Object the lookup gives 0
  // and nil is stored; buildHeap fills in the link once Class exists.
  oop metaSuper = superclass == nilObject ? classNamed("Class") : classOf(superclass);
  storePointerUnchecked(classSuperclassIndex, meta, metaSuper ? metaSuper : nilObject);
  storePointerUnchecked(5, meta, cls);  // thisClass
  return cls;
}

// Name, registry entry, method dictionaries and compact class entry.
void finishClass(oop cls, std::string_view name) {
  // The class stays on the remap stack throughout, and each step after an allocation reads it
  // again through top() instead of using cls, which may be stale.
  pushRemappableOop(cls);
  oop sym = symbol(name);
  storePointer(classNameIndex, top(), sym);
  append(regClasses, regClassCount, top());
  if (fetchPointer(classMethodDictIndex, top()) == nilObject) {
    oop d = newMethodDictionary(8);
    storePointer(classMethodDictIndex, top(), d);
  }
  oop meta = classOf(top());
  if (fetchPointer(classMethodDictIndex, meta) == nilObject) {
    oop d = newMethodDictionary(8);
    // The metaclass is fetched again rather than taken from meta, since making the dictionary may
    // have moved it.
    storePointer(classMethodDictIndex, classOf(top()), d);
  }
  cls = popRemappableOop();
  // Compact indexes count from 1 and 0 means not compact, hence the cc - 1: Point with index 9
  // goes into slot 8.
  uint32_t cc = (instanceSpecOfClass(cls) >> compactClassShift) & compactClassMask;
  if (cc) storePointer(cc - 1, splObj(soCompactClasses), cls);
}

// A null superclass stands for nil. Metaclass has no row because buildHeap has to make it by hand
// before any row can be built.
struct KernelClass {
  const char* name;
  const char* superclass;
  uint32_t format, fixedFields, compactIndex;
  int special;  // index in the special objects array, or -1
};
// Order matters: a superclass comes before its subclasses.
constexpr KernelClass kernelClasses[] = {
    {"Object", nullptr, 0, 0, 0, -1},
    {"Class", "Object", 1, classShapeFields, 0, -1},
    {"UndefinedObject", "Object", 0, 0, 0, -1},
    {"Boolean", "Object", 0, 0, 0, -1},
    {"True", "Boolean", 0, 0, 0, -1},
    {"False", "Boolean", 0, 0, 0, -1},
    {"SmallInteger", "Object", 0, 0, 0, soClassSmallInteger},
    {"Character", "Object", 1, 1, 0, soClassCharacter},
    {"Point", "Object", 1, 2, 9, soClassPoint},
    {"Association", "Object", 1, 2, 8, -1},
    {"Message", "Object", 1, 3, 0, soClassMessage},
    {"LinkedList", "Object", 1, 2, 0, -1},
    {"Semaphore", "LinkedList", 1, 3, 0, soClassSemaphore},
    {"Process", "Object", 1, 4, 0, -1},
    {"ProcessorScheduler", "Object", 1, 2, 0, -1},
    {"Array", "Object", 2, 0, 3, soClassArray},
    {"WeakArray", "Object", 4, 0, 0, -1},
    {"MethodDictionary", "Object", 3, 2, 7, -1},
    {"MethodContext", "Object", 3, 6, compactIndexMethodContext, soClassMethodContext},
    {"BlockContext", "Object", 3, 6, compactIndexBlockContext, soClassBlockContext},
    {"Bitmap", "Object", 6, 0, 0, soClassBitmap},
    {"Float", "Object", 6, 0, 6, soClassFloat},
    {"String", "Object", 8, 0, 11, soClassString},
    {"Symbol", "String", 8, 0, 0, -1},
    {"ByteArray", "Object", 8, 0, 0, soClassByteArray},
    {"LargePositiveInteger", "Object", 8, 0, 5, soClassLargePositiveInteger},
    {"LargeNegativeInteger", "LargePositiveInteger", 8, 0, 0, soClassLargeNegativeInteger},
    {"CompiledMethod", "Object", 12, 0, 1, -1},
};
constexpr size_t kernelClassCount = sizeof(kernelClasses) / sizeof(kernelClasses[0]);

struct SpecialSelector {
  const char* name;
  int args;
};
// The position matters: entry i fills slots 2 * i and 2 * i + 1 of the special selectors Array, so
// at:put:, entry 17, lands in slots 34 and 35. Moving an entry changes what those slots hold.
constexpr SpecialSelector specialSelectors[32] = {
    {"+", 1},      {"-", 1},      {"<", 1},        {">", 1},       {"<=", 1},     {">=", 1},
    {"=", 1},      {"~=", 1},     {"*", 1},        {"/", 1},       {"\\\\", 1},   {"@", 1},
    {"bitShift:", 1}, {"//", 1},  {"bitAnd:", 1},  {"bitOr:", 1},  {"at:", 1},    {"at:put:", 2},
    {"size", 0},   {"next", 0},   {"nextPut:", 1}, {"atEnd", 0},   {"==", 1},     {"class", 0},
    {"blockCopy:", 1}, {"value", 0}, {"value:", 1}, {"do:", 1},    {"new", 0},    {"new:", 1},
    {"x", 0},      {"y", 0},
};

}  // namespace

// A linear search in order of registration, so the first match wins. It does not allocate, which
// is why the plain oops held here stay good, and a miss gives 0 rather than nilObject.
oop classNamed(std::string_view name) {
  oop classes = reg(regClasses);
  uint32_t n = smallIntegerValue(reg(regClassCount));
  for (uint32_t i = 0; i < n; i++) {
    oop c = fetchPointer(i, classes);
    if (bytesEqual(fetchPointer(classNameIndex, c), name)) return c;
  }
  return 0;
}

// Two calls with equal text return the same object, which lets selectors be compared by address,
// as addMethod does.
oop symbol(std::string_view name) {
  oop symbols = reg(regSymbols);
  uint32_t n = smallIntegerValue(reg(regSymbolCount));
  for (uint32_t i = 0; i < n; i++) {
    oop s = fetchPointer(i, symbols);
    if (bytesEqual(s, name)) return s;
  }
  oop s = instantiateClass(reg(regClassSymbol), static_cast<uint32_t>(name.size()));
  std::memcpy(firstIndexableBytes(s), name.data(), name.size());
  // append may allocate a larger Array, so the new symbol is kept on the remap stack and the
  // address returned is the one popped afterwards.
  pushRemappableOop(s);
  append(regSymbols, regSymbolCount, s);
  return popRemappableOop();
}

// Needs no range check: a uint8_t cannot exceed the table's 256 entries.
oop characterFor(uint8_t value) { return fetchPointer(value, splObj(soCharacterTable)); }
oop scheduler() { return fetchPointer(1, splObj(soSchedulerAssociation)); }
oop activeProcess() { return fetchPointer(1, scheduler()); }
oop metaclassOf(oop cls) { return classOf(cls); }

void buildHeap(const HeapOptions& options) {
  // No interpreter register may keep an oop of the previous heap: the
  // collector's hooks would follow it.
  interp::initializeInterpreter();
  if (!allocateHeap(options.heapBytes)) {
    fprintf(stderr, "fixture: cannot allocate a heap of %llu bytes\n",
            static_cast<unsigned long long>(options.heapBytes));
    abort();
  }
  // With youngBase at the bottom nothing counts as old during the build, so the unchecked stores
  // below create no old-to-young reference that would have to be recorded.
  youngBase = heapBase;
  objectCount = 0;
  rootCount = 0;
  remapCount = 0;
  hashSeed = 999;
  lowSpaceMargin = lowSpaceReserve = 0;
  lowSpacePending = false;
  allocationsSinceGC = 0;
  allocationsPerGC = UINT32_MAX;  // no collection while the kernel is incomplete
  specialObjects = 0;
  initializeFreeTail(heapBase);

  // nil first, so that every later object is filled with it.
  nilObject = 0;
  // Works while nilObject is still 0 because nil has no fields to fill.
  nilObject = rawPointerObject(0, 0);
  // Metaclass by hand, then its metaclass with the allocator.
  oop metaclass = rawPointerObject(classShapeFields, 1);
  // Metaclass is itself a class and so has seven fields, but its spec describes its instances, the
  // metaclasses, which have six.
  storePointerUnchecked(classInstanceSpecIndex, metaclass, specOop(1, metaclassShapeFields));
  oop metaclassClass = instantiateClass(metaclass, 0);
  storePointerUnchecked(classInstanceSpecIndex, metaclassClass, specOop(1, classShapeFields));
  storePointerUnchecked(5, metaclassClass, metaclass);
  // Closes the circle: the class of Metaclass is metaclassClass, and the class of metaclassClass
  // is Metaclass.
  setClassWord(metaclass, metaclassClass);

  // The special objects array and the registry, so the lookups work.
  // Array's class comes below; until then these have a placeholder class.
  specialObjects = rawPointerObject(specialObjectCount, 2);
  oop registryArray = rawPointerObject(regSize, 2);
  // Must come before any use of reg(), which reaches the registry through this slot.
  storePointerUnchecked(registrySlot, specialObjects, registryArray);
  storePointerUnchecked(regClassMetaclass, registryArray, metaclass);
  // The counts start as SmallIntegers instead of nil because classNamed, called for the very first
  // class pair, already decodes one.
  storePointerUnchecked(regSymbolCount, registryArray, smallIntegerFor(0));
  storePointerUnchecked(regClassCount, registryArray, smallIntegerFor(0));

  // These are plain C++ locals that a collection would not update, so they depend on the collector
  // staying off until the kernel is complete.
  oop made[kernelClassCount];
  // Entries of made are uninitialised until the loop below reaches them, so ask only for classes
  // built already. An unknown name gives nil.
  auto find = [&](const char* name) -> oop {
    for (size_t i = 0; i < kernelClassCount; i++)
      if (!strcmp(kernelClasses[i].name, name)) return made[i];
    return nilObject;
  };
  oop classClass = 0;
  for (size_t i = 0; i < kernelClassCount; i++) {
    const KernelClass& k = kernelClasses[i];
    oop super = k.superclass ? find(k.superclass) : nilObject;
    made[i] = makeClassPair(super, k.format, k.fixedFields, k.compactIndex);
    if (!strcmp(k.name, "Class")) {
      classClass = made[i];
      // Object was made before Class, so its metaclass got nil as superclass. This relies on
      // Object being the first row of the table.
      storePointerUnchecked(classSuperclassIndex, classOf(made[0]), classClass);  // Object class
    }
    // The creators find their classes through these slots; newArray, for one, works only after the
    // Array row has been handled.
    if (k.special >= 0) storePointerUnchecked(k.special, specialObjects, made[i]);
  }
  (void)classClass;
  storePointerUnchecked(classSuperclassIndex, metaclass, find("Object"));
  storePointerUnchecked(classSuperclassIndex, metaclassClass, classOf(find("Object")));
  oop arrayClass = find("Array");
  // Both Arrays were written with a full class word, so they keep one although Array is a compact
  // class.
  setClassWord(specialObjects, arrayClass);
  setClassWord(registryArray, arrayClass);
  storePointerUnchecked(regClassSymbol, registryArray, find("Symbol"));
  storePointerUnchecked(regClassMethodDictionary, registryArray, find("MethodDictionary"));
  storePointerUnchecked(regClassAssociation, registryArray, find("Association"));
  storePointerUnchecked(regClassCompiledMethod, registryArray, find("CompiledMethod"));
  setClassWord(nilObject, find("UndefinedObject"));

  storePointerUnchecked(regSymbols, registryArray, newArray(64));
  storePointerUnchecked(regClasses, registryArray, newArray(64));
  // This is itself an Array, compact class 3, so it exists before the entry for its own class.
  // finishClass fills slot 2 when it gets to Array.
  oop compact = newArray(31);
  storePointerUnchecked(soCompactClasses, specialObjects, compact);

  // Names, dictionaries and compact entries, now that symbols can be made.
  finishClass(metaclass, "Metaclass");
  for (size_t i = 0; i < kernelClassCount; i++) finishClass(made[i], kernelClasses[i].name);

  falseObject = instantiateClass(find("False"), 0);
  trueObject = instantiateClass(find("True"), 0);
  storePointerUnchecked(soNil, specialObjects, nilObject);
  storePointerUnchecked(soFalse, specialObjects, falseObject);
  storePointerUnchecked(soTrue, specialObjects, trueObject);

  oop chars = newArray(256);
  storePointerUnchecked(soCharacterTable, specialObjects, chars);
  for (uint32_t i = 0; i < 256; i++) {
    oop c = instantiateClass(find("Character"), 0);
    storePointerUnchecked(0, c, smallIntegerFor(static_cast<int32_t>(i)));
    storePointerUnchecked(i, chars, c);
  }
  oop selectors = newArray(64);
  storePointerUnchecked(soSpecialSelectors, specialObjects, selectors);
  for (uint32_t i = 0; i < 32; i++) {
    // Selectors at even slots, argument counts at the odd slot after each; 32 pairs fill the 64
    // slots.
    storePointerUnchecked(2 * i, selectors, symbol(specialSelectors[i].name));
    storePointerUnchecked(2 * i + 1, selectors, smallIntegerFor(specialSelectors[i].args));
  }
  storePointerUnchecked(soSelectorDoesNotUnderstand, specialObjects, symbol("doesNotUnderstand:"));
  storePointerUnchecked(soSelectorCannotReturn, specialObjects, symbol("cannotReturn:"));
  storePointerUnchecked(soSelectorMustBeBoolean, specialObjects, symbol("mustBeBoolean"));
  storePointerUnchecked(soSelectorCannotInterpret, specialObjects, symbol("cannotInterpret:"));
  storePointerUnchecked(soSelectorAboutToReturn, specialObjects, symbol("aboutToReturn:through:"));
  storePointerUnchecked(soExternalObjects, specialObjects, newArray(0));

  // The scheduler, its active process and that process's context.
  oop lists = newArray(8);
  for (uint32_t i = 0; i < 8; i++) storePointerUnchecked(i, lists, instantiateClass(find("LinkedList"), 0));
  oop sched = instantiateClass(find("ProcessorScheduler"), 0);
  storePointerUnchecked(0, sched, lists);
  oop process = instantiateClass(find("Process"), 0);
  storePointerUnchecked(2, process, smallIntegerFor(4));
  storePointerUnchecked(1, sched, process);
  // activeProcess() goes through this association, so it has to be stored before the context can
  // be attached below.
  storePointerUnchecked(soSchedulerAssociation, specialObjects, newAssociation(symbol("Processor"), sched));
  MethodSpec entry;
  entry.bytecodes = {0x78};  // returnSelf
  oop ctx = newMethodContext(newMethod(entry), nilObject);
  storePointerUnchecked(1, activeProcess(), ctx);

  // Like a loaded image: counted objects, forwarding reserve, all old.
  objectCount = 0;
  // Counted by walking the heap, which also takes in the objects written by hand.
  for (oop o = firstObjectAt(heapBase); o < freeTail; o = objectAfter(o)) objectCount++;
  initializeFreeTail(freeTail);
  // Without kernelOld, youngBase stays at heapBase and the whole kernel remains young.
  if (options.kernelOld) youngBase = freeTail;
  // From here on an allocation may collect, so oops held in C++ locals across one need the remap
  // stack.
  allocationsPerGC = defaultAllocationsPerGC;
  allocationsSinceGC = 0;
  remapCount = 0;
  rootCount = 0;
}

oop newClass(std::string_view name, oop superclass, uint32_t format, uint32_t fixedFields,
             uint32_t compactIndex) {
  oop cls = makeClassPair(superclass, format, fixedFields, compactIndex);
  finishClass(cls, name);
  // finishClass allocates and may move the class, so the current address is looked up by name. The
  // name must therefore not be registered already.
  return classNamed(name);
}

oop newInstance(oop cls, uint32_t indexableSize) { return instantiateClass(cls, indexableSize); }
oop newArray(uint32_t size) { return instantiateClass(splObj(soClassArray), size); }
oop newArrayOf(std::initializer_list<oop> elements) {
  oop a = newArray(static_cast<uint32_t>(elements.size()));
  uint32_t i = 0;
  for (oop e : elements) storePointerUnchecked(i++, a, e);
  return a;
}
oop newString(std::string_view text) {
  oop s = instantiateClass(splObj(soClassString), static_cast<uint32_t>(text.size()));
  std::memcpy(firstIndexableBytes(s), text.data(), text.size());
  return s;
}
oop newByteArray(std::span<const uint8_t> bytes) {
  oop b = instantiateClass(splObj(soClassByteArray), static_cast<uint32_t>(bytes.size()));
  // An empty span may hold a null pointer, which memcpy does not accept even for a length of zero.
  if (!bytes.empty()) std::memcpy(firstIndexableBytes(b), bytes.data(), bytes.size());
  return b;
}
oop newBitmap(std::span<const uint32_t> words) {
  oop b = instantiateClass(splObj(soClassBitmap), static_cast<uint32_t>(words.size()));
  if (!words.empty()) std::memcpy(firstIndexableBytes(b), words.data(), 4 * words.size());
  return b;
}
oop newFloat(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  // Float's spec has no fixed fields, so the size is given here: 12 bytes, a base header and two
  // words.
  oop f = instantiateSmallClass(splObj(soClassFloat), 12, 0);
  // The high half goes first whatever the host's byte order: 1.0 is stored as 0x3FF00000, then 0.
  storeWord(0, f, static_cast<uint32_t>(bits >> 32));
  storeWord(1, f, static_cast<uint32_t>(bits));
  return f;
}
// The coordinates must fit a SmallInteger, which has 31 bits beside its tag.
oop newPoint(int32_t x, int32_t y) {
  oop p = instantiateSmallClass(splObj(soClassPoint), 12, nilObject);
  storePointerUnchecked(0, p, smallIntegerFor(x));
  storePointerUnchecked(1, p, smallIntegerFor(y));
  return p;
}
oop newAssociation(oop key, oop value) {
  pushRemappableOop(key);
  pushRemappableOop(value);
  oop a = instantiateSmallClass(reg(regClassAssociation), 12, nilObject);
  // Popped in the reverse order of the pushes; swapping these two lines would exchange key and
  // value.
  value = popRemappableOop();
  key = popRemappableOop();
  storePointerUnchecked(0, a, key);
  storePointerUnchecked(1, a, value);
  return a;
}
oop newSemaphore() {
  oop s = instantiateClass(splObj(soClassSemaphore), 0);
  // The signal count has to be a SmallInteger; the two list links before it stay nil.
  storePointerUnchecked(2, s, smallIntegerFor(0));
  return s;
}
oop newLargePositiveInteger(uint32_t value) {
  oop n = instantiateClass(splObj(soClassLargePositiveInteger), 4);
  // 0x12345678 is stored as 78 56 34 12. Small values keep their leading zero bytes, so the object
  // is 4 bytes long whatever the value.
  for (uint32_t i = 0; i < 4; i++) storeByte(i, n, static_cast<uint8_t>(value >> (8 * i)));
  return n;
}

oop methodHeader(const MethodSpec& spec) {
  return smallIntegerFor(encodeMethodHeader({static_cast<int>(spec.primitive), static_cast<int>(spec.literals.size()),
                                             spec.largeFrame, static_cast<int>(spec.numTemps),
                                             static_cast<int>(spec.numArgs)}));
}

oop newMethod(const MethodSpec& spec) {
  uint32_t lits = static_cast<uint32_t>(spec.literals.size());
  // The size is in bytes: a header word, the literals, then the bytecodes. A method with no
  // literals and one bytecode takes 5.
  oop m = instantiateClass(reg(regClassCompiledMethod),
                           4 * (lits + 1) + static_cast<uint32_t>(spec.bytecodes.size()));
  storePointerUnchecked(0, m, methodHeader(spec));
  for (uint32_t i = 0; i < lits; i++) storePointerUnchecked(i + 1, m, spec.literals[i]);
  if (!spec.bytecodes.empty())
    std::memcpy(firstIndexableBytes(m) + 4 * (lits + 1), spec.bytecodes.data(), spec.bytecodes.size());
  return m;
}

// A SmallInteger has no object header to take a hash from, so its value serves as the hash.
static uint32_t selectorHash(oop selector) {
  return isSmallInteger(selector) ? static_cast<uint32_t>(smallIntegerValue(selector)) : hashOf(selector);
}

void addMethod(oop cls, oop selector, oop method) {
  oop d = fetchPointer(classMethodDictIndex, cls);
  uint32_t capacity = slotCount(d) - 2;
  uint32_t tally = smallIntegerValue(fetchPointer(0, d));
  // Keeps the table at most three quarters full. With capacity 8 and six entries, 4 * 7 = 28
  // exceeds 24, so the next call grows it to 16. The test comes before the search, so replacing a
  // method can also trigger growth.
  if (4 * (tally + 1) > 3 * capacity) {  // grow, keeping a nil slot to end probes
    pushRemappableOop(cls);
    pushRemappableOop(selector);
    pushRemappableOop(method);
    oop bigger = newMethodDictionary(2 * capacity);
    method = popRemappableOop();
    selector = popRemappableOop();
    cls = popRemappableOop();
    oop old = fetchPointer(classMethodDictIndex, cls);
    storePointer(classMethodDictIndex, cls, bigger);
    for (uint32_t i = 0; i < capacity; i++) {
      oop s = fetchPointer(i + 2, old);
      // Slots change with the capacity, so each selector is hashed afresh. The recursive call
      // cannot grow the table again, as the entries fill at most three eighths of it; hence
      // nothing allocates and old and bigger stay valid.
      if (s != nilObject) addMethod(cls, s, fetchPointer(i, fetchPointer(1, old)));
    }
    d = bigger;
    capacity = 2 * capacity;
    // The recursive calls have counted the moved entries in the new dictionary, so the tally is
    // read from there.
    tally = smallIntegerValue(fetchPointer(0, d));
  }
  uint32_t mask = capacity - 1;
  // Skips the two fixed slots. With capacity 8, hash 13 gives 13 & 7 = 5, so probing starts at
  // slot 7 and the method goes to index 5. After slot 9 it wraps to slot 2.
  uint32_t slot = (selectorHash(selector) & mask) + 2;
  while (fetchPointer(slot, d) != nilObject && fetchPointer(slot, d) != selector)
    slot = slot + 1 == capacity + 2 ? 2 : slot + 1;
  // Only a new selector raises the tally; replacing a method leaves it alone. The test must
  // precede the store of the selector, after which the slot is no longer nil.
  if (fetchPointer(slot, d) == nilObject) storePointer(0, d, smallIntegerFor(tally + 1));
  storePointer(slot, d, selector);
  storePointer(slot - 2, fetchPointer(1, d), method);
}

oop newMethodContext(oop method, oop receiver, std::span<const oop> args, oop sender) {
  if (sender == 0) sender = nilObject;
  uint32_t header = static_cast<uint32_t>(smallIntegerValue(fetchPointer(0, method)));
  // Temporaries are in bits 18-23 of the header, so at most 63, and bit 17 selects the large
  // frame.
  uint32_t numTemps = (header >> 18) & 63;
  // Sizes in bytes with the base header included, leaving 62 or 22 fields.
  uint32_t size = (header >> 17) & 1 ? 252 : 92;
  pushRemappableOop(method);
  pushRemappableOop(receiver);
  pushRemappableOop(sender);
  for (oop a : args) pushRemappableOop(a);
  oop ctx = instantiateContext(splObj(soClassMethodContext), size);
  uint32_t n = static_cast<uint32_t>(args.size());
  // Clears everything first, so temporaries beyond the arguments and the unused stack hold nil;
  // slot 4 is not set again and stays nil.
  for (uint32_t i = 0; i < (size - 4) / 4; i++) storePointerUnchecked(i, ctx, nilObject);
  // The last argument comes off the stack first, so filling runs downwards: argument 1 ends up in
  // slot 6, just above the receiver in slot 5.
  for (uint32_t i = n; i > 0; i--) storePointerUnchecked(5 + i, ctx, popRemappableOop());
  sender = popRemappableOop();
  receiver = popRemappableOop();
  method = popRemappableOop();
  storePointerUnchecked(0, ctx, sender);
  // The pc is a byte index counted from 1 over the method's body. With two literals, the header
  // and literals take bytes 1 to 12, so the first bytecode is at 4 * 2 + 5 = 13.
  storePointerUnchecked(1, ctx, smallIntegerFor(static_cast<int32_t>(4 * literalCountOf(method) + 5)));
  storePointerUnchecked(2, ctx, smallIntegerFor(static_cast<int32_t>(numTemps)));
  storePointerUnchecked(3, ctx, method);
  storePointerUnchecked(5, ctx, receiver);
  return ctx;
}

// The process is usually old and ctx young, so the store has to be the checked one.
void setSuspendedContext(oop ctx) { storePointer(1, activeProcess(), ctx); }

void makeOld() { youngBase = freeTail; }

// --- image files ---------------------------------------------------------------

static uint32_t reversed(uint32_t w) { return __builtin_bswap32(w); }

std::vector<uint8_t> imageBytes(const ImageOptions& options) {
  uint32_t oldBase = options.oldBase ? options.oldBase : heapBase;
  // May wrap when oldBase is below heapBase; adding it modulo 2^32 still gives the right address.
  // It must be a multiple of 4, or the tag and header type bits in the adjusted words would
  // change.
  uint32_t delta = oldBase - heapBase;
  uint32_t dataSize = freeTail - heapBase;
  uint64_t headerStart = options.preambleBytes;
  // The nine header words need 36 bytes, so that much is reserved even if headerSize is smaller.
  // The data still starts at headerSize, and the header, written last, then covers its first
  // bytes.
  std::vector<uint8_t> out(headerStart + std::max<uint64_t>(options.headerSize, 36) + dataSize, 0);
  uint8_t* data = out.data() + headerStart + options.headerSize;
  std::memcpy(data, memoryBase + heapBase, dataSize);
  // Takes a heap address and gives the matching word in the copy. Changes go only to the copy,
  // while the object walks read headers from the live heap and so keep working after words have
  // been relocated or reversed.
  auto word = [&](oop address) -> uint32_t& {
    return *reinterpret_cast<uint32_t*>(data + (address - heapBase));
  };
  // As the writer at oldBase saw it: references relative to oldBase.
  for (oop o = firstObjectAt(heapBase); o < freeTail; o = objectAfter(o)) {
    if (isFreeChunk(o)) continue;
    for (oop a = o + 4, last = o + lastPointerOf(o); a <= last; a += 4)
      if (!isSmallInteger(word(a))) word(a) += delta;
    // A short header has no class word in front of the object, so the word there belongs to
    // something else and must not be adjusted.
    if (headerType(o) != headerTypeShort) word(o - 4) += delta;
  }
  if (options.swapped) {
    // Words reversed, byte bodies kept in memory order: the inverse of the
    // loader's two swaps.
    for (uint32_t i = 0; i < dataSize; i += 4) word(heapBase + i) = reversed(word(heapBase + i));
    for (oop o = firstObjectAt(heapBase); o < freeTail; o = objectAfter(o)) {
      // Formats below 8 hold pointers or whole words and stay reversed; only byte objects are
      // turned back.
      if (isFreeChunk(o) || formatOf(o) < 8) continue;
      // A compiled method is mixed: its header and literals are words and stay reversed, and only
      // the bytecodes after them are restored. With two literals these start at o + 16.
      oop from = isCompiledMethod(o) ? o + 8 + 4 * literalCountOf(o) : o + 4;
      for (oop a = from; a < o + sizeBits(o); a += 4) word(a) = reversed(word(a));
    }
  }
  uint32_t header[9] = {options.version,
                        options.headerSize,
                        dataSize,
                        oldBase,
                        specialObjects + delta,
                        options.hashSeed ? options.hashSeed : hashSeed,
                        options.screenSize,
                        options.fullScreenFlag,
                        options.extraValue};
  for (uint32_t i = 0; i < 9; i++) {
    uint32_t w = options.swapped ? reversed(header[i]) : header[i];
    // Copied bytewise because preambleBytes can put the header at an address not aligned for
    // words.
    std::memcpy(out.data() + headerStart + 4 * i, &w, 4);
  }
  return out;
}

bool writeFile(const std::string& path, std::span<const uint8_t> bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the test so the file is closed even after a short write, and an error
  // when buffered data is flushed also counts as failure.
  return fclose(f) == 0 && ok;
}

std::string scratchPath(std::string_view name) {
  std::string dir = std::string(MORROW_BINARY_DIR) + "/testdata";
  // The result is ignored because the directory normally exists from an earlier call. Only the
  // last path component is created, so the build directory itself must be there.
  mkdir(dir.c_str(), 0755);
  return dir + "/" + std::string(name);
}

}  // namespace fixture
