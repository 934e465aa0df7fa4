// The host operations the core calls. Every name begins with `host`; the
// host layer (platform/) implements them once for Linux, with the window
// side served by the SDL host or the headless host (platform/headless/,
// platform/sdl/), chosen at start.
//
// All of these run on the interpreter's thread except hostSignalSemaphore,
// which host threads call.
#pragma once

#include <cstdarg>
#include <cstdint>

// --- start and end -------------------------------------------------------------
// The program: morrow [options] [image [arguments...]]. Answers the exit code.
int hostMain(int argc, char** argv);
// A zeroed, writable heap block of `desired` bytes at the fixed object-space
// base (memory::allocateHeap), or null. The minimum is not used.
void* hostAllocateHeap(uint64_t minimum, uint64_t desired);
// Ends the program: code 0 for a normal quit, non-zero for every failure.
[[noreturn]] void hostExit(int32_t code);
// "morrow: <message>" on standard error (and in a message box when a window
// exists), then ends the program with code 1.
[[noreturn]] void hostFatalMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A warning: standard error, and a message box when a window exists.
void hostWarningMessage(const char* caption, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// --- host threads ----------------------------------------------------------------
// Safe from any thread: queues a signal for external semaphore `index` (from
// 1) and wakes an idle interpreter. Host code may call this or the
// interpreter's signalExternalSemaphore (the proxy's slot 82); both take the
// same path.
void hostSignalSemaphore(int32_t index);
// Runs `critical` under the lock hostSignalSemaphore holds (the interpreter
// swaps its signal buffers there). Keep it short: host threads wait on it.
void hostWithSignalLock(void (*critical)());
// Blocks up to `microseconds` or until a host thread signals a semaphore or
// an event arrives; returns at once for 0 or a negative time.
void hostRelinquishProcessor(int32_t microseconds);

// --- clocks --------------------------------------------------------------------------
// Milliseconds since start plus the test offset (platform/clock.h), masked
// to 30 bits: it wraps from 0x3FFFFFFF to 0 about every 12.4 days.
uint32_t hostMillisecondClock();
// A cheap clock (milliseconds, a few of resolution) for noticing that time
// passed; its values mean nothing else.
uint32_t hostCoarseTick();
// Seconds since 1 January 1901, local time.
uint32_t hostSecondsClock();

// --- window and display ------------------------------------------------------------
// True when a window exists (the SDL host with a display).
bool hostHasWindow();
// Pumps the host's pending events (window, input). Answers false when the
// user asked to quit.
bool hostProcessEvents();
// Copies the rectangle [left, right) x [top, bottom) of the display form's
// bits (word object `bits`, width x height at `depth`) to the screen.
void hostShowDisplay(uint32_t bits, int32_t width, int32_t height, int32_t depth,
                     int32_t left, int32_t right, int32_t top, int32_t bottom);
void hostForceDisplayUpdate();
// Screen size as (width << 16) | height.
int32_t hostScreenSize();
int32_t hostScreenDepth();
void hostBeep();

// --- the image and the program -------------------------------------------------
// The absolute image file name and the directory holding it (ending in '/').
const char* hostImageName();
const char* hostImageDirectory();
// The directory of the running executable (ending in '/').
const char* hostVMDirectory();
// Sets the image name (the image-name primitive); false when image writes are off.
bool hostImageNameSet(const char* name, int32_t length);
// A snapshot has replaced the file `name`: if this process holds the image
// lock, it moves to the new file (the old lock stays with the old inode).
void hostImageFileReplaced(const char* name);
// System attribute n: 0 the executable, 1 the image name, 2 and up the image's
// arguments, 1001 "unix", 1002 the OS release, 1003 the processor, 1004 the
// interpreter version; nullptr for any other (the primitive answers "").
const char* hostAttribute(int32_t n);
// The power manager cannot be switched off here: always false.
bool hostDisablePowerManager(int32_t flag);

// --- clipboard (platform/clipboard.cpp) -------------------------------------------
// Text in the image's characters with CR line ends; the host side holds
// UTF-8 with LF (the SDL clipboard once a window exists, else one local to
// this process). Size answers the characters a read will deliver.
int32_t hostClipboardSize();
// Copies at most `count` characters of the clipboard into buffer[offset...].
void hostClipboardRead(int32_t count, uint8_t* buffer, int32_t offset);
// Puts count characters from bytes[offset...] on the clipboard; 1, or 0 when
// the clipboard cannot be written.
int32_t hostClipboardWrite(int32_t count, const uint8_t* bytes, int32_t offset);

// --- security switches and directories ---------------------------------------
bool hostFileAccessAllowed();
bool hostImageWriteAllowed();
bool hostSocketAccessAllowed();
// Request a new value: 1 if the switch now has it, 0 if refused. Turning a
// switch on needs three confirmations in a window; headless it is refused.
int32_t hostRequestFileAccess(bool allowed);
int32_t hostRequestImageWrite(bool allowed);
int32_t hostRequestSocketAccess(bool allowed);
void hostDisableFileAccess();
void hostDisableImageWrite();
void hostDisableSocketAccess();
// Both end with '/'. Set once at start, before the interpreter runs.
const char* hostSecureDirectory();
const char* hostUserDirectory();
