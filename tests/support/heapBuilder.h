// Fixture heaps for unit tests: small heaps built in the real object memory
// (memory::heapBase etc.), with the objects the VM needs, and image files
// written from them.
//
// Typical use:
//   fixture::buildHeap();                       // fresh heap, kernel is old
//   oop a = fixture::newArray(3);               // young, fields nil
//   oop s = fixture::newString("abc");
//   ... exercise the code under test ...
//   std::string err; EXPECT_TRUE(memory::verifyHeap(&err)) << err;
//
// What buildHeap makes:
//   - nil, false, true (instances of UndefinedObject, False, True);
//   - classes with metaclasses (class of a class is its metaclass, class of
//     a metaclass is Metaclass), each with an empty MethodDictionary and its
//     name Symbol in field 6. Kernel classes and their formats:
//       Object 0, UndefinedObject 0, Boolean 0, True 0, False 0,
//       SmallInteger 0, Character 1 (value), Point 1 (x y, compact 9),
//       Association 1 (key value, compact 8), Message 1 (selector arguments
//       lookupClass), LinkedList 1, Semaphore 1 (firstLink lastLink
//       excessSignals), Process 1 (nextLink suspendedContext priority
//       myList), ProcessorScheduler 1 (quiescentProcessLists
//       activeProcess), Class 1 (7 fields), Metaclass 1 (6 fields),
//       Array 2 (compact 3), WeakArray 4, MethodDictionary 3 (tally array,
//       compact 7), MethodContext 3 (6 fixed, compact 14), BlockContext 3
//       (6 fixed, compact 13), Bitmap 6, Float 6 (compact 6), String 8
//       (compact 11), Symbol 8, ByteArray 8, LargePositiveInteger 8
//       (compact 5), LargeNegativeInteger 8, CompiledMethod 12 (compact 1);
//   - the special objects array (49 fields) with every class and selector
//     the VM reads, the compact classes array (31), the character table
//     (256 Characters), the 32 special selectors with their argument counts,
//     an empty external objects Array, nil semaphores;
//   - a scheduler (special object 3 is an Association whose value is a
//     ProcessorScheduler) whose active process (priority 4) has a suspended
//     MethodContext running a one-bytecode method (returnSelf, 0x78).
// After buildHeap the free tail is set up as after loading an image
// (objectCount counted, forwarding reserve left), rootCount is 0, the
// allocation counters are reset, and by default every kernel object is old
// (youngBase = freeTail) like a loaded image's.
//
// Lookups read through the heap (a registry Array in special object 27), so
// they stay valid after collections move objects; oops a test keeps in C++
// locals do not, unless it pushes them on the remap stack.
// The creators allocate young objects with the real allocator; each keeps
// the oops it holds across its own allocations on the remap stack.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vm/memory/objectMemory.h"

namespace fixture {

struct HeapOptions {
  uint64_t heapBytes = 2u << 20;
  bool kernelOld = true;  // youngBase := freeTail once the kernel is built
};

// Discards any previous heap and builds a fresh one.
void buildHeap(const HeapOptions& options = {});

// --- lookups ---------------------------------------------------------------
oop classNamed(std::string_view name);  // 0 when there is no such class
oop symbol(std::string_view name);      // interned: created on first use
oop characterFor(uint8_t value);        // from the character table
oop scheduler();                        // the ProcessorScheduler
oop activeProcess();
oop metaclassOf(oop cls);

// --- creators (young objects) ----------------------------------------------
// A class with its metaclass and an empty method dictionary. Format as in
// objectFormat.h (give 8 for bytes, 12 for compiled methods); fixedFields
// excludes the base header (at most 254). A compactIndex of 1-31 enters the
// class in the compact classes array.
oop newClass(std::string_view name, oop superclass, uint32_t format, uint32_t fixedFields,
             uint32_t compactIndex = 0);
oop newInstance(oop cls, uint32_t indexableSize = 0);  // instantiateClass
oop newArray(uint32_t size);                           // fields nil
oop newArrayOf(std::initializer_list<oop> elements);
oop newString(std::string_view text);
oop newByteArray(std::span<const uint8_t> bytes);
oop newBitmap(std::span<const uint32_t> words);
oop newFloat(double value);
oop newPoint(int32_t x, int32_t y);
oop newAssociation(oop key, oop value);
oop newSemaphore();
// A 4-byte LargePositiveInteger (least significant byte first).
oop newLargePositiveInteger(uint32_t value);

struct MethodSpec {
  uint32_t numArgs = 0;
  uint32_t numTemps = 0;  // arguments included
  std::vector<oop> literals;
  std::vector<uint8_t> bytecodes;
  uint32_t primitive = 0;
  bool largeFrame = false;
};
// The header as a SmallInteger word, and a method built from a spec.
oop methodHeader(const MethodSpec& spec);
oop newMethod(const MethodSpec& spec);
// Installs method under selector in the class's method dictionary (hashed
// as lookup probes it; the dictionary grows when it fills up).
void addMethod(oop cls, oop selector, oop method);
// A method context (92 bytes, or 252 for a large frame) for method with
// the receiver and arguments: pc at the first bytecode, stack pointer at
// numTemps, temporaries nil.
oop newMethodContext(oop method, oop receiver, std::span<const oop> args = {}, oop sender = 0);
// Makes ctx the suspended context of the active process.
void setSuspendedContext(oop ctx);

// Everything allocated so far becomes old (youngBase := freeTail).
void makeOld();

// --- image files -------------------------------------------------------------
struct ImageOptions {
  bool swapped = false;            // write in the other byte order
  uint32_t preambleBytes = 0;      // bytes of zeros before the header (512)
  uint32_t oldBase = 0;            // writer's heap base; 0 means heapBase
  uint32_t hashSeed = 0;           // header hash seed; 0 means memory::hashSeed
  uint32_t headerSize = 64;        // bytes from the header to the data
  uint32_t screenSize = (640u << 16) | 480u;
  uint32_t fullScreenFlag = 0;
  uint32_t extraValue = 0;
  uint32_t version = 6502;
};
// The current heap (heapBase up to freeTail) as an image file, as a writer
// at oldBase in the chosen byte order would have written it. Objects are
// written as they stand (root and mark bits included).
std::vector<uint8_t> imageBytes(const ImageOptions& options = {});
bool writeFile(const std::string& path, std::span<const uint8_t> bytes);
// A path for a scratch file in the build tree's test directory.
std::string scratchPath(std::string_view name);

}  // namespace fixture
