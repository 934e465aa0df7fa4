// Heap verifier: a debugging aid that tests run after anything that changes
// the heap (allocation, collection, become, loading).
#pragma once

#include <string>

namespace memory {

// Checks, outside a collection:
//   - the registers: heapBase <= youngBase <= freeTail < objectsEnd <= heapLimit;
//   - every chunk from heapBase is walkable and the walk ends at freeTail;
//   - header types follow the header type rule, class words carry the type
//     bits of their header, size words are whole words;
//   - every object's class, and every reference in its pointer fields, is
//     an object of the heap (compact indices name non-nil compact classes);
//   - no mark bits; root bits exactly on the old objects in the root table;
//   - the write barrier: an old object (not a context) that refers to a young
//     one is in the root table, unless the table is full;
//   - the free tail chunk reaches objectsEnd, which holds the end marker.
// Answers false with a description of the first fault in *error.
bool verifyHeap(std::string* error);

}  // namespace memory
