// Fuzz target for the SoundPlugin: each input is a sequence of primitive
// calls with fuzz-chosen counts, indices, lead frames, rates and buffer
// sizes, interleaved with the null device playing and recording by hand and
// the play clock jumping, so that every buffer index the plugin computes is
// checked by the sanitizers. A failing primitive must leave the stack alone.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/audio.h"
#include "plugins/sound/soundOutput.h"
#include "plugins/sound/soundPlugin.h"
#include "plugins/sound/soundRecording.h"
#include "tests/support/heapBuilder.h"
#include "vm/interpreter/interpreter.h"

using namespace memory;

namespace {

struct Input {
  // Decodes the fuzz bytes in order. Reads past the end give 0, so a call begun near the end of
  // the input still gets all its arguments.
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint32_t byte() { return at < size ? data[at++] : 0; }
  int32_t small() {  // mostly small values, sometimes the edges
    // The top three bits pick the range. Byte 0x25 gives case 1 and maxSmallInteger - 5; 0x62
    // gives case 3 and 512 plus the next byte; bytes from 0x80 up give 0 to 63.
    const uint32_t b = byte();
    switch (b >> 5) {
      case 0: return static_cast<int32_t>(byte() | byte() << 8 | byte() << 16 | byte() << 24) >> 2;
      case 1: return maxSmallInteger - static_cast<int32_t>(b & 31);
      case 2: return -static_cast<int32_t>(b & 31);
      case 3: return static_cast<int32_t>((b & 31) * 256 + byte());
      default: return static_cast<int32_t>(b & 63);
    }
  }
};

uint32_t now = 1000;
uint32_t fuzzClock() { return now; }

bool eightBitOnly(bool, int32_t, const HostAudioFormat& f) { return f.bitsPerSample == 8; }

std::array<uint32_t, 16> stack{};

void call(void (*primitive)(), std::initializer_list<oop> receiverAndArgs) {
  // Each call starts on an empty stack, so the depth afterwards depends on this primitive alone.
  // The longest call pushes five oops, well inside the 16 slots.
  interp::stackPointer = stack.data();
  for (oop o : receiverAndArgs) interp::push(o);
  interp::argumentCount = static_cast<int32_t>(receiverAndArgs.size()) - 1;
  interp::successFlag = true;
  primitive();
  const size_t depth = static_cast<size_t>(interp::stackPointer - stack.data());
  // Success must replace receiver and arguments by one result; failure must leave them all in
  // place.
  if (!interp::successFlag ? depth != receiverAndArgs.size() : depth != 1) std::abort();
}

oop buffer(Input& in) {
  // About a third of buffers are large, up to 4080 words; the rest have 0 to 39, so empty buffers
  // occur too.
  std::vector<uint32_t> words(in.byte() % 3 == 0 ? in.byte() * 16 : in.byte() % 40);
  for (uint32_t& w : words) w = in.byte() * 0x01030507u;
  return fixture::newBitmap(words);
}
oop integer(int32_t v) { return smallIntegerFor(std::clamp(v, minSmallInteger, maxSmallInteger)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The backend and the clock are process-wide, so they are set on the first input only, while the
  // heap and the device state are renewed for each one.
  static bool once = [] {
    audio::useBackend(audio::Backend::null);
    sound::playClock = fuzzClock;
    return true;
  }();
  (void)once;
  fixture::buildHeap({.heapBytes = 4u << 20});
  sound::setInterpreter(modules::buildInterpreterProxy());
  audio::nullDevice::reset();
  // In manual mode the device moves only through the advance calls below, which keeps a run
  // repeatable.
  audio::nullDevice::setManual(true);
  Input in{data, size};
  if (in.byte() & 1) audio::nullDevice::setOffers(eightBitOnly, 1);
  static constexpr int32_t rates[] = {8000, 11025, 22050, 44100, 500, 16538, 33075};
  const oop r = nilObject;
  for (int step = 0; step < 40 && in.at < size; ++step) {
    switch (in.byte() % 12) {
      case 0:
        call(sound::primitiveSoundStartWithSemaphore,
             {r, integer(in.small()), integer(rates[in.byte() % 7]), in.byte() & 1 ? trueObject : falseObject,
              integer(in.small())});
        break;
      case 1: {
        // The buffer is made before the argument list because it is the one argument that
        // allocates; the integers are immediate.
        const oop b = buffer(in);
        call(sound::primitiveSoundPlaySamples, {r, integer(in.small()), b, integer(in.small())});
        break;
      }
      case 2: call(sound::primitiveSoundPlaySilence, {r}); break;
      case 3: {
        const oop b = buffer(in);
        call(sound::primitiveSoundInsertSamples, {r, integer(in.small()), b, integer(in.small())});
        break;
      }
      case 4: call(sound::primitiveSoundStop, {r}); break;
      case 5: audio::nullDevice::advance(sound::outputHandle(), in.byte() * 37); break;
      case 6:
        // The rate lands up to 2 off a listed one, for example 7998 to 8002.
        call(sound::primitiveSoundStartRecording,
             {r, integer(rates[in.byte() % 7] + in.small() % 3), in.byte() & 1 ? trueObject : falseObject,
              integer(in.small())});
        break;
      case 7: {
        const oop b = buffer(in);
        call(sound::primitiveSoundRecordSamples, {r, b, integer(in.small())});
        break;
      }
      case 8: audio::nullDevice::advance(sound::inputHandle(), in.byte() * 53); break;
      // A negative jump wraps in unsigned arithmetic and so moves the clock back.
      case 9: now += static_cast<uint32_t>(in.small()); break;
      case 10: call(sound::primitiveSoundStopRecording, {r}); break;
      default: call(sound::primitiveSoundAvailableSpace, {r}); break;
    }
  }
  sound::shutdownModule();
  return 0;
}
