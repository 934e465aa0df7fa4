// Named primitives and module loading: the module list with its initialise
// and unload protocol, the named-primitive call (primitive 117) with the
// external primitive table, the obsolete indexed and named primitives, and
// the primitives that flush, unload and list modules.
//
// Named-primitive literal (literal 0 of a method with primitive 117): an
// Array of exactly 4 elements
//   1 module name (byte object, or nil for the system / an obsolete name)
//   2 function name (byte object)
//   3 a SmallInteger the lookup sets to 0
//   4 slot: 0 = not looked up, 1-4096 = external primitive table slot,
//           -1 = looked up and not found
// Slot numbers are valid until the next flushExternalPrimitives (done at
// load, by primitive 570 and after an unload).
#pragma once

#include <cstdint>
#include <span>

#include "vm/memory/objectFormat.h"

namespace modules {

constexpr int32_t namedPrimitiveIndex = 117;
constexpr int externalPrimitiveTableSize = 4096;
constexpr int maxModuleNameLength = 255;

// The primitives the primitive table routes here.
void primitiveExternalCall();             // 117
void primitiveCalloutToFFI();             // 120
void primitiveFlushExternalPrimitives();  // 570
void primitiveUnloadModule();             // 571
void primitiveListBuiltinModule();        // 572
void primitiveListExternalModule();       // 573
// Every number of the obsolete indexed table (96, 104, 147, 150-164, 169,
// 170-185, 189-194, 200-225, 234-246, 520-529, 540-553): runs the plugin
// function that number once named, found by interp::primitiveIndex.
void primitiveObsoleteIndexed();
// True for the numbers primitiveObsoleteIndexed serves (including those
// whose module is not linked in, which always fail).
bool isObsoleteIndexedPrimitive(int32_t index);

// Finds (initialising on first use) the module and answers the address of
// its function from the export table, or 0. A null or empty module name
// means the system itself; a null function name answers 1 when the module
// exists. Primitive callers must check the row kind (findPrimitiveFrom).
void* loadFunctionFrom(const char* functionName, const char* moduleName);
// The same with counted names; either length above 255 answers 0.
void* loadExternalFunction(const char* functionName, int32_t nameLength,
                           const char* moduleName, int32_t moduleLength);

// Unloads a module (shutdownModule, then every other module's
// moduleUnloaded and the system's own); false if refused.
bool unloadModule(const char* name);
// The n-th (from 1) built-in module's name-and-date string, or nullptr.
const char* builtinModuleName(int32_t n);
// The n-th (from 1, newest first) loaded module's name-and-date, or nullptr.
const char* loadedModuleName(int32_t n);
// Clears every slot number in method literals, the method caches, the
// obsolete table's cached functions and the external primitive table.
void flushExternalPrimitives();
// The same when the methods with a named-primitive literal are known (the
// loader's walk finds them): no walk of the heap.
void flushExternalPrimitives(std::span<const oop> methods);

// Forgets every loaded module without calling it, and empties all caches
// (a new image load; tests).
void resetModules();

// Registers a cell holding a function of `moduleName` (found with
// loadFunctionFrom) that must be cleared when that module is unloaded; the
// display keeps SurfacePlugin's ioShowSurface this way.
void forgetOnUnload(const char* moduleName, void** cell);

// The system's own moduleUnloaded: told a module name when it is unloaded;
// the display forgets its cached surface function for "SurfacePlugin".
void moduleUnloaded(const char* moduleName);

}  // namespace modules
