// The periodic service on fixture heaps: external signals from host threads
// (the 500-entry buffers, repeats, bad indices, the external objects array),
// the timer with the clock wrap, the special semaphores, the feedback
// countdown.
#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"
#include "tests/support/heapBuilder.h"
#include "vm/interpreter/processes.h"
#include "vm/memory/collector.h"

using namespace memory;

namespace {

oop intOop(int32_t v) { return smallIntegerFor(v); }

class Service : public ::testing::Test {
 protected:
  uint32_t savedOffset = clocks::millisecondOffset;
  void SetUp() override {
    fixture::buildHeap();
    interp::loadInitialContext();
    storePointer(1, fixture::activeProcess(), nilObject);
    interp::resetInterruptState();
  }
  void TearDown() override { clocks::millisecondOffset = savedOffset; }
  // Special object `index` := a new Semaphore, answered.
  oop installSemaphore(uint32_t index) {
    oop s = fixture::newSemaphore();
    storePointer(index, specialObjects, s);
    return s;
  }
  // Moves the clock so that its masked value is about `masked` now.
  void setClock(uint32_t masked) {
    clocks::millisecondOffset += masked - interp::millisecondClock();
  }
  static int32_t excess(oop s) { return smallIntegerValue(fetchPointer(2, s)); }
};

TEST_F(Service, DeliversAtMost500ExternalSignalsBetweenTwoServices) {
  oop a = fixture::newSemaphore();
  oop b = fixture::newSemaphore();
  oop table = fixture::newArrayOf({a, b, fixture::newArray(3)});
  storePointer(soExternalObjects, specialObjects, table);
  std::thread host([] {
    for (int i = 0; i < 600; i++) hostSignalSemaphore(1);
    interp::signalExternalSemaphore(2);
    interp::signalExternalSemaphore(2);  // the same index twice: two signals
  });
  host.join();
  EXPECT_EQ(interp::interruptCheckCounter, 0);  // the service is due
  interp::checkForInterrupts();
  // The buffer filled at 500: the rest, both signals of 2 included, were lost.
  EXPECT_EQ(excess(a), 500);
  EXPECT_EQ(excess(b), 0);
  EXPECT_EQ(interp::pendingExternalSignals(), 0);

  interp::signalExternalSemaphore(2);
  interp::signalExternalSemaphore(2);
  interp::signalExternalSemaphore(3);   // not a Semaphore
  interp::signalExternalSemaphore(4);   // beyond the table
  interp::signalExternalSemaphore(99);  // far beyond
  interp::checkForInterrupts();
  EXPECT_EQ(excess(b), 2);
  EXPECT_EQ(excess(a), 500);
  EXPECT_FALSE(interp::signalExternalSemaphore(0));
  EXPECT_FALSE(interp::signalExternalSemaphore(-3));
  EXPECT_EQ(interp::pendingExternalSignals(), 0);
}

TEST_F(Service, SignalsWaitWhileTheExternalObjectsHoldNoPointers) {
  oop a = fixture::newSemaphore();
  const uint8_t bytes[8] = {};
  storePointer(soExternalObjects, specialObjects, fixture::newByteArray(bytes));
  interp::signalExternalSemaphore(1);
  interp::checkForInterrupts();
  EXPECT_EQ(interp::pendingExternalSignals(), 1);
  storePointer(soExternalObjects, specialObjects, fixture::newArrayOf({a}));
  interp::checkForInterrupts();
  EXPECT_EQ(excess(a), 1);
  EXPECT_EQ(interp::pendingExternalSignals(), 0);
}

TEST_F(Service, SignalsWhileHostThreadsKeepSignallingAreNeitherLostNorRepeated) {
  oop a = fixture::newSemaphore();
  storePointer(soExternalObjects, specialObjects, fixture::newArrayOf({a}));
  constexpr int perThread = 2000;
  std::atomic<int> done{0};
  auto signaller = [&] {
    for (int i = 0; i < perThread; i++) {
      while (interp::pendingExternalSignals() >= 400) std::this_thread::yield();
      interp::signalExternalSemaphore(1);
    }
    done++;
  };
  std::thread t1(signaller), t2(signaller);
  while (done < 2) interp::checkForInterrupts();
  t1.join();
  t2.join();
  interp::checkForInterrupts();
  interp::checkForInterrupts();
  EXPECT_EQ(excess(a), 2 * perThread);
}

TEST_F(Service, TimerFiresOnTimeAndAcrossTheClockWrap) {
  oop timer = installSemaphore(soTimerSemaphore);
  setClock(1000);
  interp::nextWakeupTick = 1;  // any past time fires at the next service
  interp::checkForInterrupts();
  EXPECT_EQ(excess(timer), 1);
  EXPECT_EQ(interp::nextWakeupTick, 0u);

  // A wake-up 200 ms after a service just before the wrap, written as the
  // image does (past the mask): it still comes 200 ms later.
  setClock(interp::clockMask - 50);
  interp::checkForInterrupts();
  interp::nextWakeupTick = interp::lastTick + 200;
  setClock(20);  // wrapped, 70 ms later
  interp::checkForInterrupts();
  EXPECT_EQ(excess(timer), 1);
  EXPECT_GE(interp::nextWakeupTick, 140u);
  EXPECT_LE(interp::nextWakeupTick, 160u);
  setClock(interp::nextWakeupTick - 5);
  interp::checkForInterrupts();
  EXPECT_EQ(excess(timer), 1);
  setClock(interp::nextWakeupTick);
  interp::checkForInterrupts();
  EXPECT_EQ(excess(timer), 2);
}

TEST_F(Service, SignalsOnlySpecialObjectsThatAreSemaphores) {
  oop notSemaphore = fixture::newArray(3);
  for (uint32_t index : {soLowSpaceSemaphore, soTimerSemaphore, soInterruptSemaphore, soFinalizationSemaphore})
    storePointer(index, specialObjects, notSemaphore);
  lowSpacePending = true;
  interp::noteUserInterrupt();
  interp::nextWakeupTick = 1;
  finalizationSignalsPending = 3;
  interp::checkForInterrupts();
  for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(fetchPointer(i, notSemaphore), nilObject);
  EXPECT_FALSE(lowSpacePending);
  EXPECT_FALSE(interp::interruptPending);
  EXPECT_EQ(finalizationSignalsPending, 0u);

  oop lowSpace = installSemaphore(soLowSpaceSemaphore);
  oop interrupt = installSemaphore(soInterruptSemaphore);
  oop finalization = installSemaphore(soFinalizationSemaphore);
  lowSpacePending = true;
  interp::noteUserInterrupt();
  EXPECT_EQ(interp::interruptCheckCounter, 0);
  finalizationSignalsPending = 2;
  interp::checkForInterrupts();
  EXPECT_EQ(excess(lowSpace), 1);
  EXPECT_EQ(excess(interrupt), 1);
  EXPECT_EQ(excess(finalization), 1);  // once, however many were cleared
  interp::checkForInterrupts();
  EXPECT_EQ(excess(lowSpace) + excess(interrupt) + excess(finalization), 3);
}

TEST_F(Service, FeedbackAdaptsTheCountdownAndNeverGoesBelow1000) {
  setClock(5000);
  interp::checkForInterrupts();
  EXPECT_EQ(interp::interruptCheckCounterResetValue, 1000);  // came late: stays
  interp::checkForInterrupts();                              // at once: too soon
  interp::checkForInterrupts();
  EXPECT_EQ(interp::interruptCheckCounterResetValue, 1020);
  EXPECT_EQ(interp::interruptCheckCounter, 1020);
  setClock(6000);
  interp::checkForInterrupts();
  EXPECT_EQ(interp::interruptCheckCounterResetValue, 1008);
  setClock(7000);
  interp::checkForInterrupts();
  EXPECT_EQ(interp::interruptCheckCounterResetValue, 1000);
}

}  // namespace
