// Processes, semaphores and the periodic service.
//
// The scheduler is the value (field 1) of the association in special object
// 3: field 0 the process lists (an Array with one LinkedList per priority,
// priority p at 1-based element p), field 1 the active process.
//   Process:    0 nextLink  1 suspendedContext (nil while running)
//               2 priority (SmallInteger)  3 myList (nil unless in a list)
//   LinkedList: 0 firstLink  1 lastLink (both nil when empty)
//   Semaphore:  a LinkedList of waiting processes, 2 excessSignals
// A process is running (the active process), runnable (in the list of its
// priority), waiting (in a semaphore) or suspended (in no list).
//
// The periodic service runs when interruptCheckCounter reaches 0: it reads
// the clock, adapts the countdown to the machine's speed, pumps host events
// at most every 500 ms, and turns low space (special object 17), the
// interrupt key (30), the timer (29), finalization (41) and the signals host
// threads recorded for the external objects (38) into semaphore signals.
// Clock values here are hostMillisecondClock() & clockMask.
//
// Host threads reach this module only through signalExternalSemaphore (or
// hostSignalSemaphore), which record an index in one of two buffers under
// the host's signal lock; the service swaps the buffers under the same lock
// and drains the full one outside it.
#pragma once

#include <cstdint>

#include "platform/host.h"
#include "vm/interpreter/interpreter.h"

namespace interp {

constexpr uint32_t clockMask = 0x1FFFFFFF;
constexpr int32_t externalSignalCapacity = 500;

// --- service state (reset by resetInterruptState) ------------------------------
extern int32_t interruptCheckCounterResetValue;  // 1000, adapted by feedback
extern int32_t interruptChecksEveryMs;           // 5
extern uint32_t lastTick;                        // clock at the last service
extern uint32_t nextPollTick;                    // when host events are next pumped
extern uint32_t nextWakeupTick;                  // timer semaphore's tick; 0 = none
extern bool interruptPending;                    // the interrupt key was typed
extern int32_t interruptKeycode;                 // 2094; start-up sets 27

inline uint32_t millisecondClock() { return hostMillisecondClock() & clockMask; }

// --- scheduler -------------------------------------------------------------------
oop schedulerPointer();
oop activeProcess();
// The LinkedList for `priority`, or 0 when there is no such list.
oop processListAt(int32_t priority);
bool isSemaphore(oop o);
// Makes `process` run; the active process keeps its context. The
// registers must be stored in the globals; they are loaded from `process`.
void transferTo(oop process);
// Removes and answers the first process of the highest non-empty priority.
oop wakeHighestPriority();
// Makes a suspended process runnable, preempting the active process when
// its priority is higher (equal priority never preempts).
void resume(oop process);
// Excess signal or wake the first waiter; clears the success flag, storing
// nothing, when the excess count would not fit a SmallInteger.
void signalSemaphore(oop semaphore);
// The active process waits on `semaphore` unless it has an excess signal.
void waitOnSemaphore(oop semaphore);
// The active process stops (in no list) and the next runnable one runs.
void suspendActive();

// --- signals ---------------------------------------------------------------------
// Safe from any thread. Queues a signal for the external object at 1-based
// `index` and wakes an idle interpreter; false (nothing done) for index <= 0.
bool signalExternalSemaphore(int32_t index);
// The host's signal path calls this with its signal lock held.
void recordExternalSignal(int32_t index);
// The host's key handling: the interrupt key was typed.
void noteUserInterrupt();

// Counts of the two external signal buffers (tests).
int32_t pendingExternalSignals();

}  // namespace interp
