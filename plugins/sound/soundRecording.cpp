// The SoundPlugin's input side (soundRecording.h).
#include "plugins/sound/soundRecording.h"

#include <array>
#include <utility>
#include <vector>

#include "plugins/sound/soundSamples.h"

namespace sound {
namespace {

// Records through a ring of four buffers that the host fills and recordSamples empties in the same
// order. startRecording closes an earlier device, opens a new one, queues all the buffers and
// starts input; recordSamples copies from `current` on and queues each emptied buffer again. The
// host's callback touches none of this state: it only signals the semaphore, whose index travels
// in the context pointer.
constexpr int32_t inputCount = 4;

int32_t device = 0;
HostAudioFormat format{};
std::array<HostAudioBuffer, inputCount> buffers;
std::vector<uint8_t> storage;
int32_t current = 0;

void bufferFull(HostAudioBuffer*, void* context) {
  if (const auto index = static_cast<int32_t>(reinterpret_cast<intptr_t>(context)); index > 0)
    hostSignalSemaphore(index);
}

int32_t openDevice(int32_t index, const HostAudioFormat& f, int32_t semaphoreIndex) {
  return hostAudioOpen(true, index, f, bufferFull, reinterpret_cast<void*>(intptr_t{semaphoreIndex}));
}

// For example, 8000 becomes 11025, 32000 becomes 22050, and anything above 33075 becomes 44100.
int32_t snappedRate(int32_t rate) { return rate <= 16538 ? 11025 : rate <= 33075 ? 22050 : 44100; }

}  // namespace

bool startRecording(int32_t rate, bool stereo, int32_t semaphoreIndex) {
  // Allocated once and not resized afterwards, so the data pointers stay valid across recordings.
  if (storage.empty()) {
    storage.assign(inputBufferBytes * inputCount, 0);
    for (int32_t i = 0; i < inputCount; ++i) {
      buffers[i].data = storage.data() + static_cast<size_t>(i) * inputBufferBytes;
      buffers[i].length = inputBufferBytes;
    }
  }
  stopRecording();
  const int32_t channels = stereo ? 2 : 1;
  HostAudioFormat f{channels, rate, 16};
  int32_t h = 0;
  // The exact rate is tried first, at 16 and then 8 bits, in two rounds; only then are the listed
  // devices searched at the snapped rate. `f` ends as the format opened, which recordingRate
  // reports.
  for (int32_t attempt = 0; attempt < 2 && !h; ++attempt)
    for (int32_t bits : {16, 8})
      if (!h) {
        f.bitsPerSample = bits;
        h = openDevice(-1, f, semaphoreIndex);
      }
  if (!h) {
    const int32_t count = hostAudioDeviceCount(true);
    for (int32_t bits : {16, 8})
      for (int32_t i = 0; i < count && !h; ++i) {
        const HostAudioFormat candidate{channels, snappedRate(rate), bits};
        if (hostAudioDeviceOffers(true, i, candidate)) {
          f = candidate;
          h = openDevice(i, f, semaphoreIndex);
        }
      }
  }
  if (!h) return false;
  device = h;
  format = f;
  for (HostAudioBuffer& b : buffers) {
    b.user = 0;
    hostAudioQueue(h, &b);
  }
  current = 0;
  hostAudioStartInput(h);
  return true;
}

int32_t recordSamples(std::span<uint8_t> out) {
  if (!device) return -1;
  size_t consumed = 0, written = 0;
  // At most one pass round the ring. With 16-bit input, two full buffers and 6000 bytes of room,
  // the first gives 4096 bytes and is queued again; the second gives 1904 and keeps that offset in
  // its user word for the next call. The answer is 3000 samples.
  for (int32_t k = 0; k < inputCount; ++k) {
    HostAudioBuffer& b = buffers[current];
    if (!b.done) break;
    const uint32_t readOffset = b.user, recorded = b.recorded;
    const std::span<const uint8_t> unread(b.data + readOffset, recorded - readOffset);
    const size_t used = convertRecorded(unread, format.bitsPerSample, out.subspan(written));
    consumed += used;
    // Each 8-bit sample takes one byte of input but two of output, so the two counts are kept
    // apart.
    written += format.bitsPerSample == 16 ? used : 2 * used;
    if (used < unread.size()) {
      b.user = readOffset + static_cast<uint32_t>(used);  // the image's buffer is full
      break;
    }
    b.user = 0;
    hostAudioQueue(device, &b);
    current = (current + 1) % inputCount;
  }
  return static_cast<int32_t>(consumed / static_cast<size_t>(format.bitsPerSample / 8));
}

int32_t recordingRate() { return device ? format.samplesPerSec : 0; }

void stopRecording() {
  if (device) hostAudioClose(std::exchange(device, 0));
}

HostAudioFormat inputFormat() { return format; }
int32_t inputHandle() { return device; }

}  // namespace sound
