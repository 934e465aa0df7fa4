// A small heap for the plugin machinery's tests: nil, true, false, the
// classes the proxy and the named primitives use, the special objects
// array, and named-primitive methods. Built with the object memory's own
// allocation API on a fresh heap.
#pragma once

#include <cstdint>
#include <string>

#include "vm/memory/objectMemory.h"

namespace modulestest {

struct Heap {
  oop classClass, classArray, classString, classFloat, classPoint, classLargePositive,
      classLargeNegative, classMethod, classObject, classThing, classSubThing;
  uint32_t stack[64];
};

// Builds the heap and resets the interpreter registers the tests use; the
// stack holds one receiver (nil) and the stack pointer points at it.
Heap& buildHeap();
oop newString(const std::string& s);
// A method with primitive 117 whose literal 0 is {module, function, 0, slot};
// module "" stands for nil.
oop namedPrimitiveMethod(const std::string& module, const std::string& function, int32_t slot = 0);
oop literalOf(oop method);
int32_t slotOf(oop method);
// Runs primitive 117 for `method` as a send of selector `selector` to the
// receiver on the stack; answers the success flag.
bool callNamed(oop method, oop selector = 0);

}  // namespace modulestest
