// The SoundPlugin's output side (soundOutput.h).
#include "plugins/sound/soundOutput.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "plugins/sound/soundSamples.h"

namespace sound {

// Plays the image's frames through a ring of four device buffers. startOutput opens or keeps a
// device and sizes the buffers; playSamples and playSilence then fill a done buffer and queue it.
// Each finish reaches bufferDone on the host's thread, which advances `current`, stamps the next
// buffer's start and signals the semaphore. insertSamples uses that stamp to find the play
// position and mixes into buffers already queued. stopOutput marks where the run ends, so the
// close can happen in bufferDone, which is why the handle, `current` and the stop mark are atomic.
uint32_t (*playClock)() = hostMillisecondClock;

namespace {

constexpr uint32_t clockMask = 0x3FFFFFFF;  // hostMillisecondClock's 30 bits

std::atomic<int32_t> device{0};
std::mutex handleLock;  // held only while the handle is swapped out
HostAudioFormat format{};
std::array<HostAudioBuffer, bufferCount> buffers;
std::vector<uint8_t> storage;
int32_t bufferSize = 0;
std::atomic<int32_t> current{0};
// The value `current` must reach for bufferDone to close the device; -1 matches no index, so no
// stop is pending.
std::atomic<int32_t> stopAfter{-1};
std::atomic<int32_t> playSemaphoreIndex{0};

int32_t next(int32_t i, int32_t k = 1) { return (i + k) % bufferCount; }

// The first done buffer from `from` on, or -1.
int32_t firstDone(int32_t from) {
  // With `current` 2 and buffers 2 and 3 queued, the search passes both, wraps and answers 0.
  for (int32_t k = 0; k < bufferCount; ++k)
    if (buffers[next(from, k)].done) return next(from, k);
  return -1;
}
// The buffer playing: the first queued one from `current` on (the callback
// may not yet have advanced past one just finished), or -1.
int32_t playing() {
  const int32_t c = current;
  for (int32_t k = 0; k < bufferCount; ++k)
    if (!buffers[next(c, k)].done) return next(c, k);
  return -1;
}
bool nothingQueued() { return playing() < 0; }

void bufferDone(HostAudioBuffer* finished, void*) {
  // The index comes from the buffer's place in the array, so the device must be handed elements of
  // `buffers` itself, not copies.
  const int32_t now = next(static_cast<int32_t>(finished - buffers.data()));
  current = now;
  buffers[now].user = playClock();
  // `current` has already moved on, so a stop mark equal to it means the last buffer of the run
  // has finished.
  if (now == stopAfter) closeOutput();
  if (const int32_t index = playSemaphoreIndex; index > 0) hostSignalSemaphore(index);
}

bool makeBuffers(int32_t size) {
  if (size == bufferSize && !storage.empty()) return true;
  // Reallocating moves the memory the data pointers refer to, so no buffer may be queued here;
  // startOutput closes a device whose buffer size differs before it gets this far.
  storage.assign(static_cast<size_t>(size) * bufferCount, 0);
  bufferSize = size;
  for (int32_t i = 0; i < bufferCount; ++i) {
    buffers[i].data = storage.data() + static_cast<size_t>(i) * size;
    buffers[i].length = 0;
    buffers[i].done = true;
  }
  return true;
}

int32_t openDevice(int32_t index, const HostAudioFormat& f) {
  return hostAudioOpen(false, index, f, bufferDone, nullptr);
}

// Step 4 of opening: a device that lists the format, 16 bits first.
int32_t searchDevices(int32_t rate, int32_t channels, HostAudioFormat& chosen) {
  if (rate != 11025 && rate != 22050 && rate != 44100) return 0;
  const int32_t count = hostAudioDeviceCount(false);
  // Depth is the outer loop, so a later device offering 16 bits wins over an earlier one offering
  // only 8.
  for (int32_t bits : {16, 8})
    for (int32_t i = 0; i < count; ++i) {
      const HostAudioFormat f{channels, rate, bits};
      if (hostAudioDeviceOffers(false, i, f)) {
        chosen = f;
        return openDevice(i, f);
      }
    }
  return 0;
}

// Queues buffer i; stamps the start time when nothing was playing.
bool queue(int32_t i) {
  const int32_t h = device;
  // bufferDone stamps a buffer when the one before it finishes, so the first of a run gets its
  // start time here. The test must come before the queuing, which ends the idle state.
  if (nothingQueued()) buffers[current].user = playClock();
  return h && hostAudioQueue(h, &buffers[i]);
}

}  // namespace

bool startOutput(int64_t frames, int32_t rate, bool stereo, int32_t semaphoreIndex) {
  const int32_t channels = stereo ? 2 : 1;
  // Refused before anything changes: 16 bits make the largest buffers.
  if (outputBufferSize(frames, channels * 2) < 0) return false;
  if (device) {
    // The size is worked out for the open device's own depth, so a device that fell back to 8 bits
    // can be kept too.
    const int64_t size = outputBufferSize(frames, format.blockAlign());
    if (rate != format.samplesPerSec || channels != format.channels || size != bufferSize) closeOutput();
  }
  playSemaphoreIndex = semaphoreIndex;
  // Read again, since the close above or the callback may have cleared it. Keeping the device also
  // cancels a pending stop.
  if (device) {
    stopAfter = -1;
    return true;
  }
  HostAudioFormat f{channels, rate, 16};
  int32_t h = openDevice(-1, f);
  if (!h) {
    f.bitsPerSample = 8;
    h = openDevice(-1, f);
  }
  if (!h) h = searchDevices(rate, channels, f);
  if (!h) return false;
  format = f;
  makeBuffers(static_cast<int32_t>(outputBufferSize(frames, f.blockAlign())));
  // makeBuffers leaves the flags alone when the size is unchanged, so those left from the previous
  // device are reset here.
  for (HostAudioBuffer& b : buffers) b.done = true;
  current = 0;
  stopAfter = -1;
  device = h;
  return true;
}

int32_t availableSpace() { return device && firstDone(current) >= 0 ? bufferSize : 0; }

int32_t playSamples(std::span<const uint32_t> frames) {
  if (!device) return 0;
  const int32_t i = firstDone(current);
  if (i < 0) return 0;
  const int32_t align = format.blockAlign();
  // With 4096-byte buffers and 4-byte frames, 3000 frames are cut to 1024; the caller learns that
  // from the answer and must pass the rest again.
  const int64_t bytes = std::min<int64_t>(bufferSize, static_cast<int64_t>(frames.size()) * align);
  const auto count = static_cast<size_t>(bytes / align);
  convertFrames(frames.first(count), format, buffers[i].data);
  buffers[i].length = static_cast<uint32_t>(bytes);
  return queue(i) ? static_cast<int32_t>(count) : 0;
}

int32_t playSilence() {
  if (!device) return 0;
  const int32_t i = firstDone(current);
  if (i < 0) return 0;
  std::memset(buffers[i].data, 0, static_cast<size_t>(bufferSize));
  buffers[i].length = static_cast<uint32_t>(bufferSize);
  return queue(i) ? bufferSize / format.blockAlign() : 0;
}

namespace {

// Carries the arguments and the result through the host's void pointer; `mixed` stays 0 when
// nothing is queued.
struct Insertion {
  std::span<const uint32_t> frames;
  int64_t lead;
  int32_t mixed;
};

// Under the device's lock: the queued buffers neither change nor play.
void mixInto(void* context) {
  auto& job = *static_cast<Insertion*>(context);
  const int32_t p = playing();
  if (p < 0) return;
  const int64_t align = format.blockAlign();
  int64_t lead = job.lead;
  // Elapsed time becomes frames: 100 ms at 22050 per second is 2205, so a lead of 500 lands on
  // frame 2705. The mask keeps the difference right when the clock wraps. If `current` still names
  // a finished buffer, p has no start stamp yet and counts from its beginning.
  if (p == current) lead += int64_t{(playClock() - buffers[p].user) & clockMask} * format.samplesPerSec / 1000;
  const auto total = static_cast<int64_t>(job.frames.size());
  int64_t done = 0;
  const int64_t playingFrames = buffers[p].length / align;
  if (lead < playingFrames) {
    // With 4096 frames in the playing buffer and a lead of 2705, 1391 fit here; the rest goes on
    // at the start of the next queued buffer.
    done = std::min(total, playingFrames - lead);
    mixFrames(job.frames.first(static_cast<size_t>(done)), format, buffers[p].data, static_cast<size_t>(lead));
  }
  for (int32_t k = 1; k < bufferCount && done < total; ++k) {
    HostAudioBuffer& b = buffers[next(p, k)];
    if (b.done) break;  // not queued: what is mixed there would never play
    const int64_t n = std::min<int64_t>(b.length / align, total - done);
    mixFrames(job.frames.subspan(static_cast<size_t>(done), static_cast<size_t>(n)), format, b.data, 0);
    done += n;
  }
  job.mixed = static_cast<int32_t>(done);
}

}  // namespace

int32_t insertSamples(std::span<const uint32_t> frames, int64_t leadFrames) {
  const int32_t h = device;
  if (!h) return -1;
  Insertion job{frames, leadFrames, 0};
  // The job lives on this stack frame and its result is read next, so mixInto must have run by the
  // time this call returns.
  hostAudioWithDeviceLocked(h, mixInto, &job);
  return job.mixed;
}

void stopOutput() {
  if (!device) return;
  const int32_t p = playing();
  if (p < 0) {
    closeOutput();
    return;
  }
  // If all four buffers are queued the search finds none done and the mark stays at p, which is
  // where `current` arrives after the fourth one finishes.
  int32_t after = p;
  for (int32_t k = 1; k <= bufferCount; ++k)
    if (buffers[next(p, k)].done) {
      after = next(p, k);
      break;
    }
  stopAfter = after;
  // The last buffer may have finished before stopAfter was set.
  if (nothingQueued()) closeOutput();
}

void closeOutput() {
  stopAfter = -1;
  int32_t h;
  {
    // Both threads may get here at once; the exchange gives the handle to one of them and 0 to the
    // other, so the device is closed once. The lock is released before the host call.
    std::lock_guard<std::mutex> hold(handleLock);
    h = device.exchange(0);
  }
  if (h) hostAudioClose(h);
}

bool outputOpen() { return device != 0; }
HostAudioFormat outputFormat() { return format; }
int32_t bufferBytes() { return bufferSize; }
int32_t currentBuffer() { return current; }
int32_t stopAfterBuffer() { return stopAfter; }
int32_t outputHandle() { return device; }
const HostAudioBuffer& outputBuffer(int32_t index) { return buffers[static_cast<size_t>(index)]; }

}  // namespace sound
