// SoundPlugin through the real interpreter proxy on fixture heaps, playing
// to and recording from the null audio device stepped by hand (and once
// paced by its own thread): buffer sizes and device choice, buffers played
// in order with the play semaphore signalled for each, stop and stopAfter,
// insertion into the queued buffers at the play position, volume, and
// recording delivered in order across the input buffers.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/audio.h"
#include "plugins/sound/soundOutput.h"
#include "plugins/sound/soundPlugin.h"
#include "plugins/sound/soundRecording.h"
#include "tests/support/heapBuilder.h"
#include "tests/unit/pluginCall.h"
#include "vm/interpreter/processes.h"
#include "vm/memory/collector.h"
#include "vm/modules/namedPrimitives.h"
#include "vm/primitives/arithmeticPrimitives.h"

using namespace memory;
using pluginCall::intOf;

namespace {

// Drives the plugin's primitives from a fixture that builds a new heap for each test and puts the
// null device under manual control. A test calls a primitive through run, steps the device with
// advance, and then looks at the bytes captured, the external signals pending and the module's
// buffer state. Time and playback move separately: fakeNow changes only what the plugin reads as
// the clock, advance only what the device has consumed. The last two tests let a real thread play
// instead, so they poll for the result until a deadline.
uint32_t fakeNow = 100000;
uint32_t fakeClock() { return fakeNow; }

uint32_t frame(int16_t left, int16_t right) {
  const int16_t pair[2] = {left, right};
  uint32_t w;
  std::memcpy(&w, pair, 4);
  return w;
}
std::vector<uint8_t> bytesOf(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> b(words.size() * 4);
  std::memcpy(b.data(), words.data(), b.size());
  return b;
}
// from is a byte offset while count is in samples. from must not exceed the size, because the
// subtraction is unsigned and would wrap; an odd byte at the end is dropped.
std::vector<int16_t> samplesIn(const std::vector<uint8_t>& bytes, size_t from = 0, size_t count = SIZE_MAX) {
  std::vector<int16_t> s(std::min(count, (bytes.size() - from) / 2));
  std::memcpy(s.data(), bytes.data() + from, s.size() * 2);
  return s;
}

class SoundPlugin : public ::testing::Test {
 public:
  // The heap comes first, because the steps below use its objects, down to the receiver, which is
  // that heap's nil. Manual mode and capture are set after the device reset, so they are in force
  // when the test body starts.
  void SetUp() override {
    fixture::buildHeap({.heapBytes = 4u << 20});
    ASSERT_EQ(sound::setInterpreter(modules::buildInterpreterProxy()), 1);
    audio::useBackend(audio::Backend::null);
    audio::nullDevice::reset();
    audio::nullDevice::setManual(true);
    audio::nullDevice::capturePlayed(true);
    sound::playClock = fakeClock;
    // Both channels at full scale, left in the low 16 bits and right in the high ones. The tests
    // that compare captured bytes with the queued ones need them unscaled, and the volume test
    // leaves other values behind.
    hostAudioSetVolume(0xFFFFFFFF);
    interp::loadInitialContext();
    storePointer(1, fixture::activeProcess(), nilObject);
    interp::resetInterruptState();
    receiver = nilObject;
  }
  void TearDown() override {
    sound::shutdownModule();
    audio::nullDevice::reset();
    // playClock is a global that outlives the fixture; left on fakeClock it would keep reading a
    // time that stands still.
    sound::playClock = hostMillisecondClock;
  }

  static oop integer(int64_t v) { return smallIntegerFor(static_cast<int32_t>(v)); }
  static oop boolean(bool b) { return b ? trueObject : falseObject; }
  // The stack takes a braced list, whose length is fixed when compiling, so each argument count
  // has its own call. The default case reads five entries: the receiver and four arguments are the
  // most this helper passes on.
  oop run(void (*primitive)(), std::initializer_list<oop> args) {
    std::vector<oop> all{receiver};
    all.insert(all.end(), args.begin(), args.end());
    pluginCall::Stack stack;
    switch (all.size()) {
      case 1: return stack.run(primitive, {all[0]});
      case 2: return stack.run(primitive, {all[0], all[1]});
      case 3: return stack.run(primitive, {all[0], all[1], all[2]});
      case 4: return stack.run(primitive, {all[0], all[1], all[2], all[3]});
      default: return stack.run(primitive, {all[0], all[1], all[2], all[3], all[4]});
    }
  }
  // Tells about the latest primitive run, whichever it was. Helpers such as available() and rate()
  // run primitives too and overwrite the flag, so check it directly after the call in question.
  bool succeeded() const { return interp::successFlag; }

  // The semaphore is a 1-based index into the external objects array, not an object. Success also
  // requires the receiver as the answer, which shows that the arguments were popped.
  bool start(int64_t frames, int64_t rate, bool stereo, int64_t semaphore = 0) {
    const oop r = run(sound::primitiveSoundStartWithSemaphore,
                      {integer(frames), integer(rate), boolean(stereo), integer(semaphore)});
    return succeeded() && r == receiver;
  }
  // A word buffer of `n` frames whose samples count from `base`.
  static std::vector<uint32_t> ramp(size_t n, int16_t base) {
    std::vector<uint32_t> w(n);
    for (size_t i = 0; i < n; ++i)
      w[i] = frame(static_cast<int16_t>(base + 2 * i), static_cast<int16_t>(base + 2 * i + 1));
    return w;
  }
  // A negative count stands for the whole vector, and startIndex is 1-based. The answer is the
  // number of frames accepted, which may be less than asked: a single call fills at most one
  // device buffer.
  int32_t play(const std::vector<uint32_t>& frames, int64_t count = -1, int64_t startIndex = 1) {
    const oop buffer = fixture::newBitmap(frames);
    return intOf(run(sound::primitiveSoundPlaySamples,
                     {integer(count < 0 ? int64_t(frames.size()) : count), buffer, integer(startIndex)}));
  }
  // The handle is read at the time of the call, so a test that steps a device after it has closed
  // must save the handle first. A failed ASSERT here ends only this helper, not the calling test.
  void advance(uint32_t frames) { ASSERT_TRUE(audio::nullDevice::advance(sound::outputHandle(), frames)); }
  // In bytes, not frames. It gives the size of one buffer while one is free, however many are, and
  // 0 when all are queued or no device is open.
  int32_t available() { return intOf(run(sound::primitiveSoundAvailableSpace, {})); }

  oop receiver = 0;
};

TEST_F(SoundPlugin, IsFoundByNameAndByItsOldNumbers) {
  EXPECT_STREQ(sound::getModuleName(), "SoundPlugin 3 May 2002 (i)");
  EXPECT_EQ(modules::loadFunctionFrom("primitiveSoundInsertSamples", "SoundPlugin"),
            reinterpret_cast<void*>(sound::primitiveSoundInsertSamples));
  EXPECT_EQ(modules::loadFunctionFrom("primitiveSoundGetVolume", "SoundPlugin"),
            reinterpret_cast<void*>(sound::primitiveSoundGetVolume));
  ASSERT_TRUE(start(1024, 22050, true));
  // The call goes through the dispatcher for old indexes, which picks the function from
  // primitiveIndex. The answer matches the open device: 1024 frames * 4 bytes / 2 = 2048.
  interp::primitiveIndex = 173;  // the old available-space number
  EXPECT_EQ(intOf(run(modules::primitiveObsoleteIndexed, {})), 2048);
}

// Each size is half the requested bytes, then rounded: 1024 mono frames of 2 bytes give 1024,
// while 100 stereo frames give only 200 and are raised to the minimum of 512.
TEST_F(SoundPlugin, StartSizesTheBuffersForTheFormat) {
  struct Case {
    int64_t frames, rate;
    bool stereo;
    int32_t bufferBytes;
  } cases[] = {{1024, 22050, true, 2048}, {4096, 44100, true, 8192}, {1024, 11025, false, 1024},
               {100, 8000, true, 512}};
  for (const Case& c : cases) {
    ASSERT_TRUE(start(c.frames, c.rate, c.stereo)) << c.frames;
    EXPECT_EQ(sound::outputFormat(), (HostAudioFormat{c.stereo ? 2 : 1, int32_t(c.rate), 16}));
    EXPECT_EQ(available(), c.bufferBytes) << c.frames;
  }
  // The same request keeps the device; another rate opens a new one.
  const int32_t handle = sound::outputHandle();
  // Repeats the last case of the loop, so the device already open fits and its handle must stay.
  ASSERT_TRUE(start(100, 8000, true));
  EXPECT_EQ(sound::outputHandle(), handle);
  ASSERT_TRUE(start(100, 11025, true));
  EXPECT_NE(sound::outputHandle(), handle);

  EXPECT_EQ(run(sound::primitiveSoundStart, {integer(1024), integer(22050), trueObject}), receiver);
  EXPECT_EQ(available(), 2048);
}

TEST_F(SoundPlugin, StartRefusesBadArgumentsAndFormatsNoDeviceTakes) {
  ASSERT_TRUE(start(1024, 22050, true));
  const int32_t handle = sound::outputHandle();
  // Refused arguments leave the open device alone.
  run(sound::primitiveSoundStartWithSemaphore, {integer(1024), integer(22050), integer(1), integer(0)});
  EXPECT_FALSE(succeeded());
  run(sound::primitiveSoundStartWithSemaphore, {integer(-1), integer(22050), trueObject, integer(0)});
  EXPECT_FALSE(succeeded());
  // 2^29 frames still fit a small integer, so it is the size limit and not the type check that
  // refuses them.
  run(sound::primitiveSoundStartWithSemaphore, {integer(1 << 29), integer(22050), trueObject, integer(0)});
  EXPECT_FALSE(succeeded());
  run(sound::primitiveSoundStartWithSemaphore, {integer(1024), nilObject, trueObject, integer(0)});
  EXPECT_FALSE(succeeded());
  run(sound::primitiveSoundStart, {integer(1024), integer(22050)});
  EXPECT_FALSE(succeeded());
  EXPECT_EQ(sound::outputHandle(), handle);
  // A rate no device plays fails the primitive.
  EXPECT_FALSE(start(1024, 500, true));
  // Unlike the refused arguments above, this request was well formed, so the earlier device was
  // given up before the new open failed. Nothing is open afterwards.
  EXPECT_FALSE(sound::outputOpen());
  EXPECT_EQ(available(), 0);
}

// Device -1 is turned down here, so a request can be met only by trying the numbered devices. The
// channel count is not looked at.
bool offersOnly8BitAt22050OnDevice1(bool input, int32_t device, const HostAudioFormat& f) {
  if (input) return device == 1 && f.bitsPerSample == 8 && f.samplesPerSec == 22050;
  return device == 1 && f.bitsPerSample == 8 && f.samplesPerSec == 22050;
}
bool defaultOffers8BitOnly(bool, int32_t device, const HostAudioFormat& f) {
  return device == -1 && f.bitsPerSample == 8;
}

TEST_F(SoundPlugin, StartFallsBackTo8BitsThenSearchesTheDevices) {
  audio::nullDevice::setOffers(defaultOffers8BitOnly, 2);
  ASSERT_TRUE(start(1024, 16000, true));
  EXPECT_EQ(sound::outputFormat(), (HostAudioFormat{2, 16000, 8}));
  EXPECT_EQ(available(), 1024);  // 1024 frames of 2 bytes, halved
  EXPECT_EQ(play({frame(-32768, 32767), frame(0, 256)}), 2);
  // A whole buffer is 512 frames, but only two were queued. The capture holds just their 4 bytes,
  // so a short buffer goes out at its filled length without padding.
  advance(512);
  EXPECT_EQ(audio::nullDevice::takePlayed(), (std::vector<uint8_t>{0, 255, 128, 129}));

  sound::closeOutput();
  audio::nullDevice::setOffers(offersOnly8BitAt22050OnDevice1, 2);
  ASSERT_TRUE(start(1024, 22050, false));
  EXPECT_EQ(sound::outputFormat(), (HostAudioFormat{1, 22050, 8}));
  // Only the three standard rates are searched for.
  sound::closeOutput();
  // Output does not move to a nearby rate: 22000 fails although device 1 offers 22050. Recording
  // does snap, as the test with 20000 shows.
  EXPECT_FALSE(start(1024, 22000, false));
}

TEST_F(SoundPlugin, BuffersPlayInOrderAndEachSignalsThePlaySemaphore) {
  // Index 2 given to start must reach the second entry, mine; other is there to catch an index
  // that is off by one.
  oop mine = fixture::newSemaphore(), other = fixture::newSemaphore();
  storePointer(soExternalObjects, specialObjects, fixture::newArrayOf({other, mine}));
  ASSERT_TRUE(start(1024, 22050, true, 2));
  std::vector<uint8_t> expected;
  for (int i = 0; i < 4; ++i) {
    const auto frames = ramp(600, int16_t(1000 * i));
    EXPECT_EQ(play(frames), 512) << "a buffer holds 512 frames";
    const auto b = bytesOf(frames);
    expected.insert(expected.end(), b.begin(), b.begin() + 2048);
  }
  EXPECT_EQ(play(ramp(10, 0)), 0) << "all four buffers are queued";
  EXPECT_EQ(available(), 0);
  EXPECT_EQ(interp::pendingExternalSignals(), 0);

  // 612 frames finish the first buffer and go 100 into the second. So there is one signal, the
  // current buffer is 1 counting from 0, and that buffer's user field holds the clock time at
  // which it began.
  advance(512 + 100);
  EXPECT_EQ(interp::pendingExternalSignals(), 1);
  EXPECT_EQ(sound::currentBuffer(), 1);
  EXPECT_EQ(sound::outputBuffer(1).user.load(), fakeNow);
  EXPECT_EQ(available(), 2048);
  // The freed buffer queues behind the other three.
  const auto late = ramp(30, -3000);
  // Twenty frames from 1-based index 11 are words 10 to 29, hence bytes 40 to 119 in the expected
  // data.
  EXPECT_EQ(play(late, 20, 11), 20);
  const auto lateBytes = bytesOf(late);
  expected.insert(expected.end(), lateBytes.begin() + 40, lateBytes.begin() + 120);
  // Left to play are 412 + 512 + 512 + 20 = 1456 frames, and this steps 1556. The surplus must add
  // nothing to the capture.
  advance(3 * 512 + 20);
  EXPECT_EQ(audio::nullDevice::takePlayed(), expected);
  EXPECT_EQ(interp::pendingExternalSignals(), 5);
  // Signals raised by the device callback only wait in a pending count until the interpreter
  // checks for interrupts. No process waits on mine, so the five signals add up in its excess
  // count.
  interp::checkForInterrupts();
  EXPECT_EQ(smallIntegerValue(fetchPointer(2, mine)), 5);
  EXPECT_EQ(smallIntegerValue(fetchPointer(2, other)), 0);
  EXPECT_EQ(available(), 2048);
}

TEST_F(SoundPlugin, PlaySamplesRefusesRangesOutsideTheBuffer) {
  ASSERT_TRUE(start(1024, 22050, true));
  const oop buffer = fixture::newBitmap(ramp(10, 0));
  const uint8_t raw[8] = {};
  const oop bytes = fixture::newByteArray(raw);
  // With 10 frames in the buffer, startIndex + count may be at most 11. Starting at 2 with 10
  // gives 12 and is refused, and so is an empty range from 12. The empty range from 11, one past
  // the end, is accepted below.
  struct Case {
    oop count, buffer, startIndex;
  } bad[] = {{integer(10), buffer, integer(0)},  {integer(10), buffer, integer(2)},
             {integer(-1), buffer, integer(1)},  {integer(2), bytes, integer(1)},
             {integer(1), integer(3), integer(1)}, {integer(1), buffer, nilObject},
             {integer(0), buffer, integer(12)}};
  for (const Case& c : bad) {
    run(sound::primitiveSoundPlaySamples, {c.count, c.buffer, c.startIndex});
    EXPECT_FALSE(succeeded());
  }
  EXPECT_EQ(available(), 2048);
  EXPECT_EQ(intOf(run(sound::primitiveSoundPlaySamples, {integer(1), buffer, integer(10)})), 1);
  EXPECT_EQ(intOf(run(sound::primitiveSoundPlaySamples, {integer(0), buffer, integer(11)})), 0);
  // Without a device nothing is queued.
  sound::closeOutput();
  EXPECT_EQ(intOf(run(sound::primitiveSoundPlaySamples, {integer(1), buffer, integer(1)})), 0);
  EXPECT_EQ(intOf(run(sound::primitiveSoundPlaySilence, {})), 0);
}

TEST_F(SoundPlugin, SilenceFillsAWholeBuffer) {
  ASSERT_TRUE(start(1024, 22050, false));
  EXPECT_EQ(intOf(run(sound::primitiveSoundPlaySilence, {})), 1024 / 2);
  // 2000 frames run far past the 512 queued, yet just the 1024 bytes of the buffer are captured.
  advance(2000);
  EXPECT_EQ(audio::nullDevice::takePlayed(), std::vector<uint8_t>(1024, 0));
}

TEST_F(SoundPlugin, StopClosesAtOnceWhenNothingPlays) {
  ASSERT_TRUE(start(1024, 22050, true));
  EXPECT_EQ(run(sound::primitiveSoundStop, {}), receiver);
  EXPECT_FALSE(sound::outputOpen());
  EXPECT_EQ(run(sound::primitiveSoundStop, {}), receiver);  // nothing open: nothing done
  ASSERT_TRUE(start(1024, 22050, true));
  EXPECT_TRUE(sound::outputOpen());
}

TEST_F(SoundPlugin, StopLetsTheQueuedBuffersPlayFirst) {
  ASSERT_TRUE(start(1024, 22050, true, 1));
  EXPECT_EQ(play(ramp(512, 0)), 512);
  EXPECT_EQ(play(ramp(512, 5)), 512);
  run(sound::primitiveSoundStop, {});
  // The mark is the index of the first buffer after the queued ones. Buffers 0 and 1 are queued,
  // so the device closes when the current buffer becomes 2: not after the first 512 frames, but
  // after the second.
  EXPECT_EQ(sound::stopAfterBuffer(), 2);
  // Saved now because the close from the callback gives up the output handle, and the check below
  // has to step the closed device.
  const int32_t handle = sound::outputHandle();
  advance(512);
  EXPECT_TRUE(sound::outputOpen());
  advance(512);
  EXPECT_FALSE(sound::outputOpen()) << "closed from the device's callback";
  EXPECT_FALSE(audio::nullDevice::advance(handle, 1));
  EXPECT_EQ(audio::nullDevice::takePlayed().size(), 2u * 2048);
  EXPECT_EQ(interp::pendingExternalSignals(), 2);

  // All four queued: stop after the last, back at the current buffer.
  ASSERT_TRUE(start(1024, 22050, true));
  for (int i = 0; i < 4; ++i) play(ramp(512, 0));
  run(sound::primitiveSoundStop, {});
  // With all four buffers queued the mark wraps round to the current index, (0 + 4) % 4 = 0. It
  // must therefore be compared only when a buffer finishes; compared earlier, it would cut off
  // everything still queued.
  EXPECT_EQ(sound::stopAfterBuffer(), sound::currentBuffer());
  advance(3 * 512);
  EXPECT_TRUE(sound::outputOpen());
  advance(512);
  EXPECT_FALSE(sound::outputOpen());

  // Starting again before the end keeps playing.
  ASSERT_TRUE(start(1024, 22050, true));
  play(ramp(512, 0));
  run(sound::primitiveSoundStop, {});
  ASSERT_TRUE(start(1024, 22050, true));
  // -1 means that no stop is pending. The start found the device already open and cancelled the
  // stop, so running out of buffers no longer closes it.
  EXPECT_EQ(sound::stopAfterBuffer(), -1);
  advance(2048);
  EXPECT_TRUE(sound::outputOpen());
}

TEST_F(SoundPlugin, InsertedSamplesMixIntoTheQueuedBuffersFromThePlayPosition) {
  ASSERT_TRUE(start(1024, 22050, true));
  const std::vector<uint32_t> loud(512, frame(20000, -20000));
  play(loud);
  play(loud);
  const std::vector<uint32_t> insert(700, frame(10000, 10000));
  const oop buffer = fixture::newBitmap(insert);
  // 10 ms into the first buffer is 220 frames; 100 more lead.
  fakeNow += 10;
  EXPECT_EQ(intOf(run(sound::primitiveSoundInsertSamples, {integer(600), buffer, integer(100)})), 600);
  advance(1024);
  const auto played = audio::nullDevice::takePlayed();
  const auto s = samplesIn(played);
  ASSERT_EQ(s.size(), 2048u);
  EXPECT_EQ(s[2 * 319], 20000);
  // A mix is the average of both samples: (20000 + 10000) / 2 = 15000 on the left and (-20000 +
  // 10000) / 2 = -5000 on the right. Frame 319 is the last one left as it was.
  EXPECT_EQ(s[2 * 320], 15000);
  EXPECT_EQ(s[2 * 320 + 1], -5000);
  EXPECT_EQ(s[2 * 511], 15000);
  EXPECT_EQ(s[2 * (512 + 407)], 15000);  // 192 frames in the first, 408 in the second
  EXPECT_EQ(s[2 * (512 + 408)], 20000);

  // Only queued buffers take samples; past the played part of the current
  // one nothing is mixed into it.
  play(loud);
  // One second is 22050 frames, well past the end of a 512-frame buffer, so the current buffer
  // offers no room.
  fakeNow += 1000;
  EXPECT_EQ(intOf(run(sound::primitiveSoundInsertSamples, {integer(700), buffer, integer(0)})), 0);
  play(loud);
  // The second buffer has not begun, so it takes samples from its first frame. It holds 512, and
  // the other 188 of the 700 are not taken.
  EXPECT_EQ(intOf(run(sound::primitiveSoundInsertSamples, {integer(700), buffer, integer(0)})), 512);

  // Refused: negative lead, too many frames, no device.
  run(sound::primitiveSoundInsertSamples, {integer(10), buffer, integer(-1)});
  EXPECT_FALSE(succeeded());
  run(sound::primitiveSoundInsertSamples, {integer(701), buffer, integer(0)});
  EXPECT_FALSE(succeeded());
  sound::closeOutput();
  run(sound::primitiveSoundInsertSamples, {integer(10), buffer, integer(0)});
  EXPECT_FALSE(succeeded());
}

TEST_F(SoundPlugin, VolumeIsClampedAndReadBackAsTwoFloats) {
  auto volume = [&]() {
    const oop a = run(sound::primitiveSoundGetVolume, {});
    EXPECT_TRUE(succeeded());
    EXPECT_EQ(slotCount(a), 2u);
    return std::pair{prims::fetchFloat(fetchPointer(0, a)), prims::fetchFloat(fetchPointer(1, a))};
  };
  // Values are clamped to 0..1 and scaled by 65535, with left in the low half: 1.5 and -0.2 become
  // 0xFFFF and 0. Below, 0.5 gives 32767.5, cut to 32767, and a NaN counts as 0.
  EXPECT_EQ(run(sound::primitiveSoundSetLeftVolume, {fixture::newFloat(1.5), fixture::newFloat(-0.2)}), receiver);
  EXPECT_EQ(hostAudioVolume(), 0xFFFFu);
  EXPECT_EQ(volume(), (std::pair{1.0, 0.0}));
  run(sound::primitiveSoundSetLeftVolume, {fixture::newFloat(0.5), fixture::newFloat(std::nan(""))});
  EXPECT_EQ(hostAudioVolume(), 32767u);
  EXPECT_EQ(volume(), (std::pair{32767 * (1.0 / 65535.0), 0.0}));
  run(sound::primitiveSoundSetLeftVolume, {fixture::newFloat(0.5), nilObject});
  EXPECT_FALSE(succeeded());
  EXPECT_EQ(hostAudioVolume(), 32767u);

  // The device plays at that volume: left halved, right silent.
  ASSERT_TRUE(start(1024, 22050, true));
  play({frame(20000, 20000)});
  advance(1);
  // 20000 scaled by 32767 / 65535 falls just short of 10000 and is truncated to 9999.
  EXPECT_EQ(samplesIn(audio::nullDevice::takePlayed()), (std::vector<int16_t>{9999, 0}));
}

// Input bytes numbered by their position, as 16-bit samples.
void countingSource(uint8_t* out, size_t bytes, uint64_t position) {
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const auto v = static_cast<int16_t>((position + i) / 2);
    std::memcpy(out + i, &v, 2);
  }
}
void byteSource(uint8_t* out, size_t bytes, uint64_t position) {
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(position + i);
}

class SoundRecording : public SoundPlugin {
 public:
  // Both startIndex and the answer count 16-bit samples, not frames or words: a stereo frame is
  // two of them. The index is 1-based.
  int32_t record(oop buffer, int64_t startIndex) {
    return intOf(run(sound::primitiveSoundRecordSamples, {buffer, integer(startIndex)}));
  }
  void advanceInput(uint32_t frames) { ASSERT_TRUE(audio::nullDevice::advance(sound::inputHandle(), frames)); }
  // True does not mean that a device is recording: the primitive also succeeds when no device
  // offers the format. rate() tells the two apart, as it is 0.0 when nothing records.
  bool startRecording(int64_t rate, bool stereo, int64_t semaphore) {
    return run(sound::primitiveSoundStartRecording, {integer(rate), boolean(stereo), integer(semaphore)}) == receiver;
  }
  double rate() { return prims::fetchFloat(run(sound::primitiveSoundGetRecordingSampleRate, {})); }
};

TEST_F(SoundRecording, DeliversTheRecordedSamplesInOrder) {
  audio::nullDevice::setSource(countingSource);
  ASSERT_TRUE(startRecording(22050, true, 3));
  EXPECT_EQ(rate(), 22050.0);
  const oop buffer = fixture::newBitmap(std::vector<uint32_t>(1000));  // 2000 samples
  EXPECT_EQ(record(buffer, 1), 0) << "no input buffer is full yet";
  // A buffer is handed over only when full. 1034 frames fill one buffer of 1024 frames, that is
  // 2048 samples, and the 10 frames in the second stay out of reach.
  advanceInput(1024 + 10);  // one 4096-byte buffer full
  EXPECT_EQ(interp::pendingExternalSignals(), 1);
  EXPECT_EQ(record(buffer, 1), 2000);
  auto got = samplesIn(std::vector<uint8_t>(firstIndexableBytes(buffer), firstIndexableBytes(buffer) + 4000));
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(got[i], i);
  // The rest of the first buffer, then the start of the next ones.
  advanceInput(2 * 1024);
  // One call draws on two input buffers here: the last 48 samples of the first and 952 of the
  // second, written from sample 1001 on. The first half of the target must stay as it was.
  EXPECT_EQ(record(buffer, 1001), 1000);
  got = samplesIn(std::vector<uint8_t>(firstIndexableBytes(buffer), firstIndexableBytes(buffer) + 4000));
  EXPECT_EQ(got[999], 999);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[1000 + i], 2000 + i);
  EXPECT_EQ(record(buffer, 1), 2000);
  // Three full buffers hold 6144 samples and 5000 have been read, which leaves 1144. The answer
  // falls short of the 2000 that would fit, and the call does not wait for more.
  EXPECT_EQ(record(buffer, 1), 1144) << "what is left of the third buffer";
  EXPECT_EQ(samplesIn(std::vector<uint8_t>(firstIndexableBytes(buffer), firstIndexableBytes(buffer) + 4))[0], 5000);
  // The input buffers were queued again and keep filling.
  advanceInput(4 * 1024);
  EXPECT_EQ(record(buffer, 1), 2000);
  EXPECT_EQ(samplesIn(std::vector<uint8_t>(firstIndexableBytes(buffer), firstIndexableBytes(buffer) + 2))[0],
            int16_t(6144));
  // In all 1034 + 2048 + 4096 = 7178 frames were stepped. That fills seven buffers of 1024, with
  // one signal for each.
  EXPECT_EQ(interp::pendingExternalSignals(), 7);

  EXPECT_EQ(run(sound::primitiveSoundStopRecording, {}), receiver);
  EXPECT_EQ(rate(), 0.0);
  record(buffer, 1);
  EXPECT_FALSE(succeeded());
}

TEST_F(SoundRecording, EightBitInputBecomesSixteenBitSamples) {
  audio::nullDevice::setOffers(defaultOffers8BitOnly, 1);
  audio::nullDevice::setSource(byteSource);
  ASSERT_TRUE(startRecording(11025, false, 0));
  EXPECT_EQ(sound::inputFormat(), (HostAudioFormat{1, 11025, 8}));
  // At one byte a frame, 4096 frames fill exactly one input buffer.
  advanceInput(4096);
  const oop buffer = fixture::newBitmap(std::vector<uint32_t>(2));
  EXPECT_EQ(record(buffer, 2), 3);  // samples 2 to 4 of four
  const auto got = samplesIn(std::vector<uint8_t>(firstIndexableBytes(buffer), firstIndexableBytes(buffer) + 8));
  EXPECT_EQ(got, (std::vector<int16_t>{0, -128 * 256, -127 * 256, -126 * 256}));
  // The earlier call took three input bytes for its three samples, so reading goes on at byte 3.
  // Were the place kept in output bytes, it would have moved by six.
  EXPECT_EQ(record(buffer, 1), 4);
  EXPECT_EQ(samplesIn(std::vector<uint8_t>(firstIndexableBytes(buffer), firstIndexableBytes(buffer) + 2))[0],
            (3 - 128) * 256);
}

TEST_F(SoundRecording, SnapsTheRateWhenOnlyADeviceOffersIt) {
  audio::nullDevice::setOffers(offersOnly8BitAt22050OnDevice1, 2);
  ASSERT_TRUE(startRecording(20000, false, 0));
  EXPECT_EQ(rate(), 22050.0);
  // Nothing offered: the primitive succeeds but nothing records.
  ASSERT_TRUE(startRecording(40000, false, 0));
  EXPECT_EQ(rate(), 0.0);
  record(fixture::newBitmap(std::vector<uint32_t>(4)), 1);
  EXPECT_FALSE(succeeded());
}

TEST_F(SoundRecording, RefusesBadArguments) {
  ASSERT_TRUE(startRecording(22050, true, 0));
  const oop buffer = fixture::newBitmap(std::vector<uint32_t>(4));
  const uint8_t raw[16] = {};
  record(buffer, 0);
  EXPECT_FALSE(succeeded());
  // The input buffers are still empty, so this transfers nothing; it succeeds because an index
  // inside the target is all it needs.
  record(buffer, 5);  // byte 8 of 16 is fine
  EXPECT_TRUE(succeeded());
  record(buffer, 9);  // 2 x 8 = 16: past the end
  EXPECT_FALSE(succeeded());
  // Its 16 bytes would be room enough, but the target must be an object of words.
  record(fixture::newByteArray(raw), 1);
  EXPECT_FALSE(succeeded());
  run(sound::primitiveSoundStartRecording, {integer(22050), nilObject, integer(0)});
  EXPECT_FALSE(succeeded());
  EXPECT_EQ(run(sound::primitiveSoundSetRecordLevel, {integer(500)}), receiver);
  run(sound::primitiveSoundSetRecordLevel, {nilObject});
  EXPECT_FALSE(succeeded());
}

// The device's own thread at the nominal rate: the callbacks, the play
// semaphore and the close from the callback run there.
TEST_F(SoundPlugin, APacedDevicePlaysAndStopsOnItsOwnThread) {
  // From here the device runs on a thread of its own. At four times 44100 frames a second, the
  // 1536 queued frames last about 9 ms.
  audio::nullDevice::setManual(false);
  audio::nullDevice::setSpeed(4);
  sound::playClock = hostMillisecondClock;
  ASSERT_TRUE(start(1024, 44100, true, 1));
  std::vector<uint8_t> expected;
  for (int i = 0; i < 3; ++i) {
    const auto frames = ramp(512, int16_t(100 * i));
    ASSERT_EQ(play(frames), 512);
    const auto b = bytesOf(frames);
    expected.insert(expected.end(), b.begin(), b.end());
  }
  run(sound::primitiveSoundStop, {});
  std::vector<uint8_t> played;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The close, the signals and the captured bytes come from the other thread in no order this test
  // relies on, so it waits for all three. takePlayed hands over what has gathered since the last
  // call, hence the appending. The deadline turns a hang into failed checks below.
  while ((sound::outputOpen() || interp::pendingExternalSignals() < 3 || played.size() < expected.size()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto more = audio::nullDevice::takePlayed();
    played.insert(played.end(), more.begin(), more.end());
  }
  EXPECT_FALSE(sound::outputOpen());
  EXPECT_EQ(played, expected);
  EXPECT_EQ(interp::pendingExternalSignals(), 3);
  // The device closed from its thread is released by the next open.
  ASSERT_TRUE(start(1024, 44100, true, 1));
  EXPECT_TRUE(sound::outputOpen());
}

}  // namespace

namespace {

// SDL's own thread pulling from the queue, with SDL's dummy driver (which
// plays to nowhere at the nominal rate), when this SDL has it.
TEST_F(SoundPlugin, SdlPlaysTheBuffersAndStopsFromItsCallback) {
  // SDL reads this variable when its audio starts up, so it has to be set before the backend is
  // chosen.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  audio::useBackend(audio::Backend::sdl);
  if (audio::backendInUse() != audio::Backend::sdl) GTEST_SKIP() << "no SDL audio here";
  sound::playClock = hostMillisecondClock;
  ASSERT_TRUE(start(1024, 44100, true, 1));
  for (int i = 0; i < 2; ++i) ASSERT_EQ(play(ramp(512, int16_t(i))), 512);
  run(sound::primitiveSoundStop, {});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The null device's capture sees nothing of what SDL plays, so only the close and the two
  // signals are checked here.
  while ((sound::outputOpen() || interp::pendingExternalSignals() < 2) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(sound::outputOpen());
  EXPECT_EQ(interp::pendingExternalSignals(), 2);
  // Opening again shows that a device closed from its own callback does not block the next one.
  // The output is then closed while SDL is still the backend that opened it, before switching back
  // to the null one.
  ASSERT_TRUE(start(1024, 44100, true, 1));
  EXPECT_EQ(play(ramp(100, 0)), 100);
  sound::closeOutput();
  audio::useBackend(audio::Backend::null);
}

}  // namespace
