// The null audio device: output goes nowhere (tests may capture it), input
// comes from a source (silence unless a test sets one). A paced device
// moves frames at its nominal rate on a thread of its own; a device opened
// in manual mode moves only when a test calls advance().
#include <algorithm>
#include <chrono>
#include <utility>
#include <mutex>
#include <vector>

#include "platform/audioDevice.h"

namespace audio {
namespace {

std::atomic<bool> manual{false};
std::atomic<uint32_t> speed{1};
nullDevice::OffersFunction offersFunction = nullptr;
int32_t offeredDevices = 1;
std::atomic<bool> capturing{false};
std::mutex playedLock;
std::vector<uint8_t> played;
std::atomic<nullDevice::SourceFunction> source{nullptr};

// Moves `frames` frames through the device on the calling thread.
void step(Device* d, uint64_t frames) {
  if (frames == 0) return;
  const HostAudioFormat f = formatOf(d);
  std::vector<uint8_t> scratch(frames * static_cast<uint64_t>(f.blockAlign()));
  const uint64_t position = std::exchange(d->position, d->position + scratch.size());
  if (isInput(d)) {
    nullDevice::SourceFunction s = source.load();
    if (s)
      s(scratch.data(), scratch.size(), position);
    else
      std::fill(scratch.begin(), scratch.end(), f.bitsPerSample == 8 ? 0x80 : 0);
    pushInput(d, scratch.data(), scratch.size());
  } else {
    const size_t taken = pullOutput(d, scratch.data(), scratch.size());
    if (capturing) {
      std::lock_guard<std::mutex> hold(playedLock);
      played.insert(played.end(), scratch.begin(), scratch.begin() + static_cast<ptrdiff_t>(taken));
    }
  }
}

void pace(Device* d) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const uint64_t rate = static_cast<uint64_t>(formatOf(d).samplesPerSec) * speed.load();
  uint64_t framesDone = 0;
  while (!isClosed(d)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const uint64_t us = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - start).count());
    const uint64_t due = us * rate / 1000000;
    // A stalled thread catches up by at most a quarter second.
    if (due - framesDone > rate / 4) framesDone = due - rate / 4;
    if (due > framesDone) step(d, due - framesDone);
    framesDone = due;
  }
}

}  // namespace

namespace nullBackend {

int32_t deviceCount(bool) { return offeredDevices; }
bool offers(bool input, int32_t index, const HostAudioFormat& format) {
  return isPlausibleFormat(format) && (!offersFunction || offersFunction(input, index, format));
}
void open(Device* d) {
  d->position = 0;
  if (!manual) d->pacer = std::thread(pace, d);
}
void close(Device* d) {
  if (d->pacer.joinable()) d->pacer.join();
}

}  // namespace nullBackend

namespace nullDevice {

void setManual(bool m) { manual = m; }
void setSpeed(uint32_t factor) { speed = factor ? factor : 1; }
bool advance(int32_t handle, uint32_t frames) {
  Device* d = deviceFor(handle);
  if (!d) return false;
  step(d, frames);
  return true;
}
void setOffers(OffersFunction offers, int32_t count) {
  offersFunction = offers;
  offeredDevices = count;
}
void capturePlayed(bool on) { capturing = on; }
std::vector<uint8_t> takePlayed() {
  std::lock_guard<std::mutex> hold(playedLock);
  return std::exchange(played, {});
}
void setSource(SourceFunction s) { source = s; }
void reset() {
  manual = false;
  speed = 1;
  offersFunction = nullptr;
  offeredDevices = 1;
  source = nullptr;
  capturing = false;
  takePlayed();
}

}  // namespace nullDevice
}  // namespace audio
