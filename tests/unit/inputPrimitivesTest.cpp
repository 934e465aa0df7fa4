// The input primitives on a fixture heap: mouse point and buttons,
// keystrokes, the input semaphore, and event records copied into the
// image's array (with the failures that leave the stack as it was).
#include <gtest/gtest.h>

#include "platform/inputEvents.h"
#include "tests/support/heapBuilder.h"
#include "tests/unit/primitivesTestSupport.h"
#include "vm/memory/collector.h"
#include "vm/memory/verifier.h"
#include "vm/primitives/arithmeticPrimitives.h"

using namespace memory;

namespace {

struct InputPrimitives : ::testing::Test {
  void SetUp() override {
    fixture::buildHeap();
    input::reset();
  }
  void TearDown() override { input::reset(); }
  static int32_t intOf(oop o) { return isSmallInteger(o) ? smallIntegerValue(o) : -999999; }
};

TEST_F(InputPrimitives, MousePointButtonsAndKeys) {
  input::polling.mouseX = 0xFFFF;  // the point's halves are signed
  input::polling.mouseY = 300;
  input::polling.buttonState = 4 | 16;
  oop p = *primtest::run(90, {nilObject});
  ASSERT_EQ(classOf(p), splObj(soClassPoint));
  EXPECT_EQ(intOf(fetchPointer(0, p)), -1);
  EXPECT_EQ(intOf(fetchPointer(1, p)), 300);
  EXPECT_EQ(intOf(*primtest::run(107, {nilObject})), 20);

  EXPECT_EQ(*primtest::run(108, {nilObject}), nilObject);
  input::HostEvent typed;
  typed.kind = input::HostEvent::character;
  typed.key = 'x';
  input::dispatch(typed);
  EXPECT_EQ(intOf(*primtest::run(109, {nilObject})), 'x');
  EXPECT_EQ(intOf(*primtest::run(108, {nilObject})), 'x');
  EXPECT_EQ(*primtest::run(109, {nilObject}), nilObject);
  EXPECT_EQ(intOf(*primtest::run(95, {nilObject})), 0);
}

TEST_F(InputPrimitives, InputSemaphoreIndexOrObject) {
  oop rcvr = nilObject;
  EXPECT_EQ(*primtest::run(93, {rcvr, smallIntegerFor(4)}), rcvr);
  EXPECT_EQ(input::inputSemaphoreIndex, 4);
  EXPECT_EQ(*primtest::run(93, {rcvr, smallIntegerFor(0)}), rcvr);
  EXPECT_EQ(input::inputSemaphoreIndex, 0);
  oop sema = fixture::newSemaphore();
  primtest::run(93, {rcvr, sema});
  EXPECT_EQ(splObj(soInputSemaphore), sema);
  primtest::run(93, {rcvr, fixture::newArray(1)});  // not a Semaphore: nil is stored
  EXPECT_EQ(splObj(soInputSemaphore), nilObject);
  EXPECT_EQ(input::inputSemaphoreIndex, 0);
}

TEST_F(InputPrimitives, NextEventIntoAnArrayOfEight) {
  oop buffer = fixture::newArray(8);
  // No event: all zeros (type 0).
  primtest::run(94, {nilObject, buffer});
  for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(fetchPointer(i, buffer), smallIntegerFor(0)) << i;

  input::queueEvent({2, static_cast<int32_t>(0xE0000123u), -7, 1, 2, 0x7FFFFFFF, -1, static_cast<int32_t>(0x80000000u)});
  EXPECT_EQ(*primtest::run(94, {nilObject, buffer}), nilObject);
  EXPECT_EQ(intOf(fetchPointer(0, buffer)), 2);
  EXPECT_EQ(intOf(fetchPointer(1, buffer)), 0x123);  // time stamp masked to 29 bits
  EXPECT_EQ(intOf(fetchPointer(2, buffer)), -7);
  EXPECT_EQ(prims::positive32BitValueOf(fetchPointer(5, buffer)), 0x7FFFFFFFu);
  EXPECT_EQ(intOf(fetchPointer(6, buffer)), -1);
  EXPECT_EQ(classOf(fetchPointer(7, buffer)), splObj(soClassLargePositiveInteger));
  EXPECT_EQ(prims::positive32BitValueOf(fetchPointer(7, buffer)), 0x80000000u);
  std::string err;
  EXPECT_TRUE(verifyHeap(&err)) << err;

  // Not an Array of exactly 8: fails, nothing consumed.
  input::queueEvent({1, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_FALSE(primtest::run(94, {nilObject, fixture::newArray(7)}));
  EXPECT_FALSE(primtest::run(94, {nilObject, fixture::newArray(9)}));
  EXPECT_FALSE(primtest::run(94, {nilObject, smallIntegerFor(8)}));
  EXPECT_EQ(input::queuedEvents(), 1);
  // An event type that is no SmallInteger fails.
  input::reset();
  input::queueEvent({0x40000000, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_FALSE(primtest::run(94, {nilObject, buffer}));
}

}  // namespace
