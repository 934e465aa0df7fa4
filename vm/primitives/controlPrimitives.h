// Control and system primitives: perform and primitive invocation by number,
// semaphores and processes, cache flushes, the interrupt key, clocks and the
// timer, bytes left, quit, exit to debugger, and the small host services
// (image name, clipboard, beep, VM path, system attributes, relinquishing
// the processor, power manager, profiling controls).
#pragma once

namespace prims {

void primitivePerform();                  // 83
void primitivePerformWithArgs();          // 84
void primitiveSignal();                   // 85
void primitiveWait();                     // 86
void primitiveResume();                   // 87
void primitiveSuspend();                  // 88
void primitiveFlushCache();               // 89
void primitivePerformInSuperclass();      // 100
void primitiveBytesLeft();                // 112
void primitiveQuit();                     // 113
void primitiveExitToDebugger();           // 114
void primitiveFlushCacheByMethod();       // 116
void primitiveDoPrimitiveWithArgs();      // 118
void primitiveFlushCacheSelective();      // 119
void primitiveImageName();                // 121
void primitiveNoop();                     // 122, 250-253
void primitiveSetInterruptKey();          // 133
void primitiveInterruptSemaphore();       // 134
void primitiveMillisecondClock();         // 135
void primitiveSignalAtMilliseconds();     // 136
void primitiveSecondsClock();             // 137
void primitiveBeep();                     // 140
void primitiveClipboardText();            // 141
void primitiveVMPath();                   // 142
void primitiveGetAttribute();             // 149
void primitiveRelinquishProcessor();      // 230
// Named, in the system's exports.
void primitiveDisablePowerManager();

}  // namespace prims
