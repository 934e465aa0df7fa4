// The host operations the core calls. Every name begins with `host`; the
// host layer (platform/) implements them once for Linux, with the window
// side served by the SDL host (platform/sdl/) or the headless display kept in
// memory (platform/hostDisplay.cpp), chosen at start.
//
// All of these run on the interpreter's thread except hostSignalSemaphore,
// which host threads call, and the audio operations that say otherwise.
#pragma once

#include <atomic>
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

// --- window and display (platform/hostDisplay.cpp, platform/display.h) -------------
// True when a window exists (the SDL host with a display).
bool hostHasWindow();
// Opens the window a display was found for at start, if it is not open yet
// (the window waits until the image shows its display); true when one is.
bool hostOpenWindow();
// Pumps the host's pending events (window, input) into the input state
// (platform/inputEvents.h) and delivers a pending repaint. Answers true; a
// closed window asks the user and ends the program itself.
bool hostProcessEvents();
// Shows the rectangle [left, right) x [top, bottom) of the display form
// whose bits are `pixels` (rows of ceil(width * |depth| / 32) words, as the
// image stores them; the caller checked the body holds height rows) on the
// screen, converting them to host pixels. depth is one of +-1, 2, 4, 8, 16,
// 32 (hostHasDisplayDepth). Answers 1 (also when nothing was drawn).
int32_t hostShowDisplay(const uint32_t* pixels, int32_t width, int32_t height, int32_t depth,
                        int32_t left, int32_t right, int32_t top, int32_t bottom);
// Brings what was shown to the window now (and a deferred repaint). Answers 1.
int32_t hostForceDisplayUpdate();
// Screen size as (width << 16) | height: the window's client area, the
// headless display's size without a window.
int32_t hostScreenSize();
// Bits per pixel of the screen; 0 if it cannot be read.
int32_t hostScreenDepth();
// 1 when the display can be shown at `depth` (+-1, 2, 4, 8, 16, 32), else 0.
int32_t hostHasDisplayDepth(int32_t depth);
// Resizes the window to width x height (depth must be showable); 1 if done,
// 0 if declined (always, headless).
int32_t hostSetDisplayMode(int32_t depth, int32_t width, int32_t height, int32_t fullScreen);
// Switches the window to or from full screen; remembered in fullScreenFlag
// (memory::fullScreenFlag, saved by the snapshot). Answers 1.
int32_t hostSetFullScreen(int32_t flag);
// The cursor: 16 rows of 16 pixels, one row per word in its high half (most
// significant bit leftmost), 1 = black; `mask` (null for none) marks the
// opaque pixels, else the set bits are. The hot spot is (-offsetX,
// -offsetY). Answers 1.
int32_t hostSetCursor(const uint32_t* bits, int32_t offsetX, int32_t offsetY, const uint32_t* mask);
// Prints a form: there is no printer here, so it answers 0 (the print
// primitive fails).
int32_t hostPrintForm(const uint32_t* pixels, int32_t width, int32_t height, int32_t depth,
                      double hScale, double vScale, int32_t landscape);

// --- input (platform/inputEvents.cpp) ------------------------------------------------
// The polling path: mouse position as (x << 16) | y, the button and
// modifier word, and keystrokes (code | modifiers << 8) or -1 when none.
int32_t hostGetMousePoint();
int32_t hostGetButtonState();
int32_t hostGetKeystroke();
int32_t hostPeekKeystroke();
// The event path: index 0 returns to polling. Answers 1.
int32_t hostSetInputSemaphore(int32_t index);
// Nonzero: the wheel comes to the event path as wheel records (type 7);
// zero (the start of a run): as Control with the arrow keys, which images
// that know no wheel record read. Answers 1.
int32_t hostSetWheelEvents(int32_t on);
// Copies the oldest of the queued 8-word event records into `record` (left
// as it was when there is none). Answers 1.
int32_t hostGetNextEvent(int32_t record[8]);
// Pops up the preferences menu (F2); nothing without a window.
void hostShowPreferencesMenu();
void hostBeep();

// --- the image and the program -------------------------------------------------
// The absolute image file name and the directory holding it (ending in '/').
const char* hostImageName();
const char* hostImageDirectory();
// The directory of the running executable (ending in '/').
const char* hostVMDirectory();
// Sets the image name (the image-name primitive); false when image writes are off.
bool hostImageNameSet(const char* name, int32_t length);
// Before a snapshot replaces `target`: true when no other Morrow runs that
// file (this process then holds it alone until hostImageFileSaved); false,
// with a message on standard error, when one does.
bool hostImageFileClaim(const char* target);
// After the snapshot: when it replaced `target` this process's shared lock
// moves to the new file, else it is taken back on the old one.
void hostImageFileSaved(const char* target, bool replaced);
// System attribute n: 0 the executable, 1 the image name, 2 and up the image's
// arguments, 1001 "unix", 1002 the OS release, 1003 the processor, 1004 the
// version (platform/version.h); nullptr for any other (the primitive answers "").
const char* hostAttribute(int32_t n);
// Nonzero keeps the screen saver off (through the window) until called with
// zero; always true.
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

// --- audio (platform/audio*.cpp) -------------------------------------------------
// Wave output and input on the host's audio (SDL with a window, else the
// null device, which plays to nowhere and records silence at the nominal
// rate on its own thread). A device plays or fills the buffers queued on it
// in order; when one has played (output) or is full (input) the device sets
// its done flag and calls the callback given at open on a host thread.
// Buffers and their memory belong to the caller and stay valid while queued.
struct HostAudioFormat {
  int32_t channels;       // 1 or 2
  int32_t samplesPerSec;  // frames per second
  int32_t bitsPerSample;  // 16 (signed) or 8 (unsigned, 128 is silence)
  int32_t blockAlign() const { return channels * bitsPerSample / 8; }
  bool operator==(const HostAudioFormat&) const = default;
};
struct HostAudioBuffer {
  uint8_t* data = nullptr;
  uint32_t length = 0;                // bytes to play, or the input capacity
  std::atomic<uint32_t> recorded{0};  // input: bytes filled so far
  std::atomic<bool> done{true};       // not queued on a device
  std::atomic<uint32_t> user{0};      // the owner's word
};
// Runs on the device's thread; it may close its own device.
using HostAudioCallback = void (*)(HostAudioBuffer* buffer, void* context);

// Devices are numbered from 0; -1 is the default device. Handles are
// non-zero; 0 means none. Open answers 0 when the device or the format is
// not to be had.
int32_t hostAudioDeviceCount(bool input);
bool hostAudioDeviceOffers(bool input, int32_t device, const HostAudioFormat& format);
int32_t hostAudioOpen(bool input, int32_t device, const HostAudioFormat& format,
                      HostAudioCallback callback, void* context);
// Queues a buffer (clearing its done flag and, for input, its recorded
// count); false when the handle is stale or the queue is full. Output
// starts at once; input starts with hostAudioStartInput.
bool hostAudioQueue(int32_t handle, HostAudioBuffer* buffer);
void hostAudioStartInput(int32_t handle);
// Runs `critical` while the device reads or fills no buffer, so queued
// bytes may be changed in place.
void hostAudioWithDeviceLocked(int32_t handle, void (*critical)(void*), void* context);
// Resets and closes: every queued buffer is marked done without a callback
// (input keeps what it recorded). Safe from any thread, the device's own
// callback included; a stale handle is ignored.
void hostAudioClose(int32_t handle);
// The output volume word: left in the low 16 bits, right in the high 16.
uint32_t hostAudioVolume();
void hostAudioSetVolume(uint32_t volume);
