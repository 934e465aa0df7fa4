// The scheduler on fixture heaps: wait and signal switching processes,
// preemption, excess signals, resume and suspend with their checks, and the
// fatal error when nothing can run.
#include <gtest/gtest.h>


#include "tests/support/heapBuilder.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/processes.h"
#include "vm/memory/collector.h"
#include "vm/memory/verifier.h"
#include "vm/primitives/primitiveTable.h"

using namespace memory;

namespace {

oop intOop(int32_t v) { return smallIntegerFor(v); }

class Scheduler : public ::testing::Test {
 protected:
  oop process0, context0;
  void SetUp() override {
    fixture::buildHeap();
    process0 = fixture::activeProcess();
    context0 = fetchPointer(1, process0);
    interp::loadInitialContext();
    storePointer(1, process0, nilObject);  // running
    interp::resetInterruptState();
  }
  // A suspended process with a fresh context of its own.
  oop newProcess(int32_t priority) {
    fixture::MethodSpec spec;
    spec.bytecodes = {0x78};
    oop ctx = fixture::newMethodContext(fixture::newMethod(spec), nilObject);
    pushRemappableOop(ctx);
    oop p = fixture::newInstance(fixture::classNamed("Process"));
    ctx = popRemappableOop();
    storePointer(1, p, ctx);
    storePointer(2, p, intOop(priority));
    return p;
  }
  oop list(int32_t priority) { return interp::processListAt(priority); }
  // Runs primitive `index` on the active context's stack and answers whether
  // it succeeded (a failure must leave the stack as it was). The result is
  // popped unless the primitive switched processes: then it stays on the
  // stack of the process that ran it.
  bool primitive(int index, std::initializer_list<oop> receiverAndArgs) {
    uint32_t* before = interp::stackPointer;
    oop context = interp::activeContext;
    for (oop o : receiverAndArgs) interp::push(o);
    interp::argumentCount = static_cast<int32_t>(receiverAndArgs.size()) - 1;
    if (!prims::dispatchPrimitive(index)) {
      EXPECT_EQ(interp::stackPointer, before + receiverAndArgs.size());
      interp::pop(static_cast<int32_t>(receiverAndArgs.size()));
      return false;
    }
    if (interp::activeContext == context) interp::pop(1);
    return true;
  }
  std::vector<oop> members(oop linkedList) {
    std::vector<oop> result;
    for (oop p = fetchPointer(0, linkedList); p != nilObject; p = fetchPointer(0, p)) result.push_back(p);
    return result;
  }
};

TEST_F(Scheduler, WaitSwitchesAndSignalWakesWithoutPreemptingTheSamePriority) {
  oop process1 = newProcess(4);
  oop context1 = fetchPointer(1, process1);
  oop s = fixture::newSemaphore();
  ASSERT_TRUE(primitive(87, {process1}));  // same priority: queued, no switch
  EXPECT_EQ(interp::activeProcess(), process0);
  EXPECT_EQ(members(list(4)), std::vector<oop>{process1});

  ASSERT_TRUE(primitive(86, {s}));  // process0 waits, process1 runs
  EXPECT_EQ(interp::activeProcess(), process1);
  EXPECT_EQ(interp::activeContext, context1);
  EXPECT_EQ(fetchPointer(1, process1), nilObject);
  EXPECT_EQ(fetchPointer(1, process0), context0);
  EXPECT_EQ(fetchPointer(3, process0), s);
  EXPECT_EQ(fetchPointer(3, process1), nilObject);  // taken off its list
  EXPECT_EQ(members(s), std::vector<oop>{process0});
  EXPECT_TRUE(members(list(4)).empty());

  ASSERT_TRUE(primitive(85, {s}));  // wakes process0 at the same priority: queued
  EXPECT_EQ(interp::activeProcess(), process1);
  EXPECT_EQ(members(list(4)), std::vector<oop>{process0});
  EXPECT_EQ(fetchPointer(3, process0), list(4));

  oop s2 = fixture::newSemaphore();
  ASSERT_TRUE(primitive(86, {s2}));  // process1 waits: back to process0
  EXPECT_EQ(interp::activeProcess(), process0);
  EXPECT_EQ(interp::activeContext, context0);
  EXPECT_EQ(interp::stackTop(), s);  // its wait answered the semaphore
  std::string err;
  EXPECT_TRUE(verifyHeap(&err)) << err;
}

TEST_F(Scheduler, SignalOfAHigherPriorityWaiterPreempts) {
  oop high = newProcess(6);
  oop s = fixture::newSemaphore();
  storePointer(0, s, high);
  storePointer(1, s, high);
  storePointer(3, high, s);
  ASSERT_TRUE(primitive(85, {s}));
  EXPECT_EQ(interp::activeProcess(), high);
  EXPECT_EQ(members(list(4)), std::vector<oop>{process0});  // preempted, runnable
  EXPECT_TRUE(members(s).empty());
}

TEST_F(Scheduler, ExcessSignalsCountAndAreConsumedWithoutSwitching) {
  oop s = fixture::newSemaphore();
  ASSERT_TRUE(primitive(85, {s}));
  ASSERT_TRUE(primitive(85, {s}));
  EXPECT_EQ(fetchPointer(2, s), intOop(2));
  ASSERT_TRUE(primitive(86, {s}));
  EXPECT_EQ(interp::activeProcess(), process0);
  EXPECT_EQ(fetchPointer(2, s), intOop(1));
  // The count stops at the largest SmallInteger: the signal fails.
  storePointer(2, s, intOop(maxSmallInteger));
  EXPECT_FALSE(primitive(85, {s}));
  EXPECT_EQ(fetchPointer(2, s), intOop(maxSmallInteger));
  // Not Semaphores, or a broken count.
  EXPECT_FALSE(primitive(85, {fixture::newArray(3)}));
  storePointer(2, s, nilObject);
  EXPECT_FALSE(primitive(86, {s}));
  EXPECT_FALSE(primitive(86, {intOop(3)}));
}

TEST_F(Scheduler, ResumeRefusesBadPrioritiesListedActiveAndContextlessProcesses) {
  oop p = newProcess(4);
  struct Case {
    const char* what;
    uint32_t field;
    oop value;
  };
  const Case cases[] = {
      {"priority 0", 2, intOop(0)},
      {"priority above the lists", 2, intOop(9)},
      {"priority not an integer", 2, nilObject},
      {"already in a list", 3, fixture::newSemaphore()},
      {"no context", 1, nilObject},
  };
  for (const Case& c : cases) {
    oop saved = fetchPointer(c.field, p);
    storePointer(c.field, p, c.value);
    EXPECT_FALSE(primitive(87, {p})) << c.what;
    storePointer(c.field, p, saved);
  }
  EXPECT_FALSE(primitive(87, {process0})) << "the active process";
  EXPECT_FALSE(primitive(87, {intOop(1)}));
  EXPECT_TRUE(members(list(4)).empty());
  // Priority 8, the highest list, is valid and preempts.
  storePointer(2, p, intOop(8));
  ASSERT_TRUE(primitive(87, {p}));
  EXPECT_EQ(interp::activeProcess(), p);
}

TEST_F(Scheduler, SuspendStopsOnlyTheActiveProcess) {
  oop other = newProcess(2);
  ASSERT_TRUE(primitive(87, {other}));
  EXPECT_FALSE(primitive(88, {other}));
  interp::push(process0);
  interp::argumentCount = 0;
  ASSERT_TRUE(prims::dispatchPrimitive(88));
  EXPECT_EQ(interp::activeProcess(), other);
  EXPECT_EQ(fetchPointer(3, process0), nilObject);  // in no list
  // process0's stack slot became nil; it resumes there later.
  oop ctx = fetchPointer(1, process0);
  EXPECT_EQ(fetchPointer(5 + static_cast<uint32_t>(smallIntegerValue(fetchPointer(2, ctx))), ctx), nilObject);
  ASSERT_TRUE(primitive(87, {process0}));  // higher priority than `other`
  EXPECT_EQ(interp::activeProcess(), process0);
  EXPECT_EQ(interp::stackTop(), nilObject);
}

TEST_F(Scheduler, NoRunnableProcessIsFatal) {
  EXPECT_EXIT(primitive(86, {fixture::newSemaphore()}), ::testing::ExitedWithCode(255), "");
}

}  // namespace
