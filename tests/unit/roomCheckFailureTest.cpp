// The primitives that ask for room, each run with its n-th room check failing
// (memory::failRoomCheck) for every n it reaches: it must fail as a
// primitive (stack and operands as they were, remap stack balanced) and
// leave a heap that verifies, however much it had made before; past its last
// room check it must succeed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/host.h"
#include "tests/support/gcTestSupport.h"
#include "tests/support/heapBuilder.h"
#include "tests/unit/pluginCall.h"
#include "vm/memory/collector.h"
#include "vm/memory/verifier.h"
#include "vm/modules/namedPrimitives.h"
#include "vm/primitives/primitiveTable.h"

using namespace memory;

namespace {

oop si(int32_t v) { return smallIntegerFor(v); }

// The fixture's integer classes hang off Object; LargeIntegers wants a kind
// of Integer.
oop largeInteger(const char* className, std::vector<uint8_t> bytes) {
  if (!fixture::classNamed("Integer")) {
    oop integer = fixture::newClass("Integer", fixture::classNamed("Object"), 0, 0);
    for (const char* name : {"SmallInteger", "LargePositiveInteger", "LargeNegativeInteger"})
      storePointer(classSuperclassIndex, fixture::classNamed(name), integer);
  }
  oop o = fixture::newInstance(fixture::classNamed(className), static_cast<uint32_t>(bytes.size()));
  for (size_t i = 0; i < bytes.size(); i++) storeByte(static_cast<uint32_t>(i), o, bytes[i]);
  return o;
}

oop identityMatrix() {
  const uint32_t one = 0x3F800000;  // 1.0f
  const uint32_t words[6] = {one, 0, 0, 0, one, 0};
  return fixture::newBitmap(words);
}

struct Case {
  const char* what;
  std::function<void()> primitive;
  std::function<std::vector<oop>()> operands;  // receiver first
  int roomChecks;                              // at least this many are reached
};

void (*numbered(int index))() { return prims::primitiveTable[index].function; }

std::function<void()> named(const char* module, const char* function) {
  return [module, function] {
    auto f = reinterpret_cast<void (*)()>(modules::loadFunctionFrom(function, module));
    ASSERT_NE(f, nullptr) << module << " " << function;
    f();
  };
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"70 new", numbered(70), [] { return std::vector{fixture::classNamed("Point")}; }, 1},
      {"71 new:", numbered(71), [] { return std::vector{fixture::classNamed("Array"), si(5)}; }, 1},
      {"79 newMethod:header:", numbered(79),
       [] {
         return std::vector{fixture::classNamed("CompiledMethod"), si(6),
                            fixture::methodHeader({.literals = {nilObject, nilObject}})};
       },
       1},
      {"148 clone", numbered(148), [] { return std::vector{fixture::newArray(3)}; }, 1},
      {"90 mousePoint", numbered(90), [] { return std::vector{nilObject}; }, 1},
      {"106 screenSize", numbered(106), [] { return std::vector{nilObject}; }, 1},
      {"121 imageName", numbered(121), [] { return std::vector{nilObject}; }, 1},
      {"141 clipboardText", numbered(141),
       [] {
         hostClipboardWrite(5, reinterpret_cast<const uint8_t*>("hello"), 0);
         return std::vector{nilObject};
       },
       1},
      {"149 getAttribute", numbered(149), [] { return std::vector{nilObject, si(1001)}; }, 1},
      {"572 listBuiltinModule", numbered(572), [] { return std::vector{nilObject, si(1)}; }, 1},
      {"LargeIntegers primDigitAdd", named("LargeIntegers", "primDigitAdd"),
       [] {
         return std::vector{largeInteger("LargePositiveInteger", {1, 2, 3, 4, 5}),
                            largeInteger("LargePositiveInteger", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF})};
       },
       1},
      {"LargeIntegers primDigitDivNegative", named("LargeIntegers", "primDigitDivNegative"),
       [] {
         return std::vector{largeInteger("LargePositiveInteger", {1, 2, 3, 4, 5, 6, 7, 8}),
                            largeInteger("LargePositiveInteger", {9, 8, 7, 6, 5}), falseObject};
       },
       3},
      {"Matrix2x3Plugin primitiveTransformPoint", named("Matrix2x3Plugin", "primitiveTransformPoint"),
       [] {
         oop m = identityMatrix();
         pushRemappableOop(m);
         oop p = fixture::newPoint(3, 4);
         return std::vector{popRemappableOop(), p};
       },
       1},
      {"Matrix2x3Plugin primitiveTransformRectInto", named("Matrix2x3Plugin", "primitiveTransformRectInto"),
       [] {
         oop m = identityMatrix();
         std::vector<oop> rects;
         for (int i = 0; i < 2; i++) {
           oop r = fixture::newArrayOf({fixture::newPoint(1, 2), fixture::newPoint(5, 6)});
           rects.push_back(r);
         }
         return std::vector{m, rects[0], rects[1]};
       },
       2},
  };
  return all;
}

// The primitive under test, for the stack's plain function pointer.
const Case* current = nullptr;
void runCurrent() { current->primitive(); }

class RoomCheckFailure : public gctest::HeapTest, public ::testing::WithParamInterface<size_t> {
 protected:
  void SetUp() override {
    freshHeap({.heapBytes = 8u << 20});
    modules::resetModules();
    // The operands live on a stack outside the heap, which a collection
    // would not update: none is due.
    allocationsPerGC = 1u << 30;
    allocationsSinceGC = 0;
  }
  void TearDown() override {
    failRoomCheck = 0;
    allocationsPerGC = defaultAllocationsPerGC;
    HeapTest::TearDown();
  }
};

TEST_P(RoomCheckFailure, EachCheckFailsThePrimitiveCleanly) {
  const Case& c = cases()[GetParam()];
  std::vector<oop> operands = c.operands();
  fixture::makeOld();  // the operands stay put whatever the primitive makes
  pluginCall::Stack stack;
  current = &c;
  auto run = [&] {
    switch (operands.size()) {
      case 1: return stack.run(runCurrent, {operands[0]});
      case 2: return stack.run(runCurrent, {operands[0], operands[1]});
      default: return stack.run(runCurrent, {operands[0], operands[1], operands[2]});
    }
  };
  int reached = 0;
  for (uint32_t n = 1;; n++) {
    failRoomCheck = n;
    oop answer = run();
    std::string error;
    if (failRoomCheck != 0) {  // fewer than n checks: nothing was refused
      failRoomCheck = 0;
      EXPECT_NE(answer, 0u) << c.what << ": fails with room to spare";
      EXPECT_TRUE(verifyHeap(&error)) << c.what << ": " << error;
      break;
    }
    reached = static_cast<int>(n);
    EXPECT_EQ(answer, 0u) << c.what << ": succeeds though room check " << n << " failed";
    EXPECT_TRUE(verifyHeap(&error)) << c.what << " with room check " << n << " failing: " << error;
    if (answer != 0) break;
  }
  EXPECT_GE(reached, c.roomChecks) << c.what << " asks for room fewer times than it allocates";
  // What the failed attempts made is garbage a collection reclaims.
  clearRegisters();
  youngCollect();
  std::string error;
  EXPECT_TRUE(verifyHeap(&error)) << c.what << " after a collection: " << error;
}

INSTANTIATE_TEST_SUITE_P(Primitives, RoomCheckFailure, ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name = cases()[info.param].what;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
