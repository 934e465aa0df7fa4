// The heap verifier finds the faults other modules' tests rely on it for.
#include <gtest/gtest.h>

#include "tests/support/heapBuilder.h"
#include "vm/memory/collector.h"
#include "vm/memory/verifier.h"

using namespace memory;

namespace {

// Breaks a sound heap one word at a time and expects verifyHeap to return false with a message
// naming that very fault. Each word is put back and the heap verified again before the next case,
// so faults never add up. The last part covers a rule between two places, the root bit of an old
// object and the root table.
TEST(HeapVerifier, ReportsEachFault) {
  fixture::buildHeap();
  oop a = fixture::newArray(4);
  oop s = fixture::newByteArray(std::vector<uint8_t>{1, 2, 3});  // class header
  // The dangling value s + 4 lies within the heap but inside an object, so a plain range check
  // would not catch it.
  struct Case {
    const char* what;
    oop address;
    uint32_t value;
    const char* message;
  } cases[] = {
      {"mark bit", a, baseHeader(a) | markBit, "mark bit set outside a collection"},
      {"dangling field", a + 4, s + 4, "field refers to no object"},
      {"root bit on a young object", a, baseHeader(a) | rootBit, "root bit on a young object"},
      {"class inside an object", s - 4, (a + 8) | headerTypeClass, "class word is not an object"},
      {"header type against the rule", s, (baseHeader(s) & ~typeMask) | headerTypeShort,
       "chunk and base header disagree on the header type"},
      {"end marker", objectsEnd, 0, "end marker missing"},
      {"free tail header", freeTail, 6, "free tail chunk does not reach objectsEnd"},
  };
  std::string error;
  ASSERT_TRUE(verifyHeap(&error)) << error;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t saved = longAt(c.address);
    longAtPut(c.address, c.value);
    EXPECT_FALSE(verifyHeap(&error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    longAtPut(c.address, saved);
    ASSERT_TRUE(verifyHeap(&error)) << error;
  }
  // An old object with a root bit must be in the root table, and back.
  oop old = splObj(soClassArray);
  longAtPut(old, baseHeader(old) | rootBit);
  EXPECT_FALSE(verifyHeap(&error));
  // Entries start at index 1, hence the increment before the store.
  rootTable[++rootCount] = old;
  EXPECT_TRUE(verifyHeap(&error)) << error;
}

// An old object holding a young one without being in the root table is what
// a missed write barrier leaves; contexts are written without the barrier.
TEST(HeapVerifier, OldObjectsHoldingYoungOnesAreRoots) {
  fixture::buildHeap();
  oop young = fixture::newArray(1);
  oop old = splObj(soClassArray);
  ASSERT_LT(old, youngBase);
  ASSERT_FALSE(isRoot(old));
  oop saved = fetchPointer(0, old);
  storePointerUnchecked(0, old, young);
  std::string error;
  EXPECT_FALSE(verifyHeap(&error));
  EXPECT_NE(error.find("old object refers to a young one without its root bit"), std::string::npos) << error;
  storePointer(0, old, young);  // the barrier records it
  EXPECT_TRUE(isRoot(old));
  EXPECT_TRUE(verifyHeap(&error)) << error;
  storePointerUnchecked(0, old, saved);
}

}  // namespace
