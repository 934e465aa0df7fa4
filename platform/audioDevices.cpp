// The host audio operations over a table of open devices: queues of
// caller-owned buffers, the copy in and out under each device's lock, the
// volume, reset and close (also from a device's own callback), and the
// choice between SDL and the null device.
//
// A handle is slot + 1 in its low 4 bits and the slot's generation above
// them, so a handle kept after its close never reaches the slot's next
// device.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>

#include "platform/audio.h"
#include "platform/audioDevice.h"

namespace audio {
namespace {

constexpr int32_t slotCount = 8;
constexpr uint32_t fullVolume = 0xFFFFFFFFu;

std::array<Device, slotCount> devices;
// Guards inUse, closing, releasePending and generation of every slot.
std::mutex tableLock;
std::atomic<uint32_t> volume{fullVolume};
Backend backend = Backend::automatic;
// The device whose callbacks this thread is running, so that a close from
// inside one does not wait for itself.
thread_local Device* callingDevice = nullptr;

Device* find(int32_t handle) {
  const int32_t slot = (handle & 15) - 1;
  if (handle <= 0 || slot < 0 || slot >= slotCount) return nullptr;
  Device& d = devices[static_cast<size_t>(slot)];
  return d.inUse && !d.closing && d.generation == static_cast<uint32_t>(handle >> 4) ? &d : nullptr;
}
int32_t handleOf(const Device& d) {
  return static_cast<int32_t>(d.generation << 4) + static_cast<int32_t>(&d - devices.data()) + 1;
}

// Stops the device's thread (or SDL's) and frees its slot. No lock held.
void release(Device& d) {
  if (d.backend == Backend::sdl)
    sdlBackend::close(d.sdlDevice);
  else
    nullBackend::close(&d);
  std::lock_guard<std::mutex> hold(tableLock);
  d.inUse = false;
  d.closing = false;
  d.releasePending = false;
  d.generation = (d.generation + 1) & 0x3FFFFFF;
  if (d.generation == 0) d.generation = 1;
}

// Releases the devices that were closed from their own callbacks.
void reapClosed() {
  std::array<Device*, slotCount> pending{};
  size_t n = 0;
  {
    std::lock_guard<std::mutex> hold(tableLock);
    for (Device& d : devices)
      if (d.releasePending && callingDevice != &d) {
        d.releasePending = false;
        pending[n++] = &d;
      }
  }
  for (size_t i = 0; i < n; ++i) release(*pending[i]);
}

Backend chosenBackend() {
  if (backend == Backend::automatic)
    backend = hostHasWindow() && sdlBackend::start() ? Backend::sdl : Backend::null;
  return backend;
}

// Marks every queued buffer done without a callback and empties the queue.
void resetQueue(Device& d) {
  for (uint32_t i = 0; i < d.count; ++i) d.queue[(d.head + i) % d.queue.size()]->done = true;
  d.head = d.count = 0;
  d.offset = 0;
}

// At exit every device stops, before the statics its thread uses are gone.
void closeAllDevices() {
  for (Device& d : devices) {
    bool open;
    {
      std::lock_guard<std::mutex> hold(tableLock);
      open = d.inUse;
      d.closing = true;
      d.releasePending = false;
    }
    if (!open) continue;
    {
      std::lock_guard<std::mutex> hold(d.lock);
      d.closed = true;
      resetQueue(d);
    }
    release(d);
  }
}

void fireCallbacks(Device& d, std::span<HostAudioBuffer* const> finished) {
  if (finished.empty()) return;
  Device* outer = callingDevice;
  callingDevice = &d;
  for (HostAudioBuffer* b : finished) {
    if (d.closed) break;
    d.callback(b, d.context);
  }
  callingDevice = outer;
}

// 16-bit samples scale by their channel's volume; 8-bit ones around 128.
void applyVolume(const HostAudioFormat& f, uint8_t* bytes, size_t count) {
  const uint32_t v = volume.load(std::memory_order_relaxed);
  if (v == fullVolume) return;
  const uint32_t gain[2] = {v & 0xFFFF, v >> 16};
  if (f.bitsPerSample == 16) {
    for (size_t i = 0; i + 1 < count; i += 2) {
      const uint32_t channel = f.channels == 2 ? (i / 2) & 1 : 0;
      int16_t s;
      std::memcpy(&s, bytes + i, 2);
      s = static_cast<int16_t>(int32_t{s} * static_cast<int32_t>(gain[channel]) / 65535);
      std::memcpy(bytes + i, &s, 2);
    }
  } else {
    for (size_t i = 0; i < count; ++i) {
      const uint32_t channel = f.channels == 2 ? i & 1 : 0;
      const int32_t s = (int32_t{bytes[i]} - 128) * static_cast<int32_t>(gain[channel]) / 65535;
      bytes[i] = static_cast<uint8_t>(s + 128);
    }
  }
}

}  // namespace

void useBackend(Backend b) { backend = b == Backend::sdl && !sdlBackend::start() ? Backend::null : b; }
Backend backendInUse() { return chosenBackend(); }

bool isPlausibleFormat(const HostAudioFormat& f) {
  return (f.channels == 1 || f.channels == 2) && (f.bitsPerSample == 8 || f.bitsPerSample == 16) &&
         f.samplesPerSec >= 1000 && f.samplesPerSec <= 192000;
}

bool isInput(const Device* d) { return d->input; }
HostAudioFormat formatOf(const Device* d) { return d->format; }
bool isClosed(const Device* d) { return d->closed; }

size_t pullOutput(Device* d, uint8_t* out, size_t bytes) {
  std::array<HostAudioBuffer*, queueCapacity> finished{};
  size_t finishedCount = 0, taken = 0;
  {
    std::lock_guard<std::mutex> hold(d->lock);
    while (!d->closed && d->count > 0) {
      HostAudioBuffer* b = d->queue[d->head];
      const size_t n = std::min<size_t>(b->length - d->offset, bytes - taken);
      if (n == 0 && b->length != d->offset) break;  // out is full
      if (n > 0) std::memcpy(out + taken, b->data + d->offset, n);
      taken += n;
      d->offset += static_cast<uint32_t>(n);
      if (d->offset < b->length) break;
      d->offset = 0;
      d->head = (d->head + 1) % queueCapacity;
      --d->count;
      b->done = true;
      finished[finishedCount++] = b;
    }
  }
  applyVolume(d->format, out, taken);
  if (taken < bytes) std::memset(out + taken, d->format.bitsPerSample == 8 ? 0x80 : 0, bytes - taken);
  fireCallbacks(*d, std::span(finished.data(), finishedCount));
  return taken;
}

void pushInput(Device* d, const uint8_t* in, size_t bytes) {
  std::array<HostAudioBuffer*, queueCapacity> finished{};
  size_t finishedCount = 0;
  {
    std::lock_guard<std::mutex> hold(d->lock);
    while (!d->closed && d->started && d->count > 0 && bytes > 0) {
      HostAudioBuffer* b = d->queue[d->head];
      const uint32_t recorded = b->recorded;
      const size_t n = std::min<size_t>(b->length - recorded, bytes);
      if (n > 0) std::memcpy(b->data + recorded, in, n);
      in += n;
      bytes -= n;
      b->recorded = recorded + static_cast<uint32_t>(n);
      if (b->recorded < b->length) break;
      d->head = (d->head + 1) % queueCapacity;
      --d->count;
      b->done = true;
      finished[finishedCount++] = b;
    }
  }
  fireCallbacks(*d, std::span(finished.data(), finishedCount));
}

Device* deviceFor(int32_t handle) {
  std::lock_guard<std::mutex> hold(tableLock);
  return find(handle);
}

}  // namespace audio

using namespace audio;

int32_t hostAudioDeviceCount(bool input) {
  return chosenBackend() == Backend::sdl ? sdlBackend::deviceCount(input) : nullBackend::deviceCount(input);
}

bool hostAudioDeviceOffers(bool input, int32_t device, const HostAudioFormat& format) {
  if (!isPlausibleFormat(format) || device < -1 || device >= hostAudioDeviceCount(input)) return false;
  return chosenBackend() == Backend::sdl || nullBackend::offers(input, device, format);
}

int32_t hostAudioOpen(bool input, int32_t device, const HostAudioFormat& format, HostAudioCallback callback,
                      void* context) {
  reapClosed();
  if (!callback || !hostAudioDeviceOffers(input, device, format)) return 0;
  static const bool stopsAtExit = std::atexit(closeAllDevices) == 0;
  (void)stopsAtExit;
  Device* d = nullptr;
  {
    std::lock_guard<std::mutex> hold(tableLock);
    for (Device& slot : devices)
      if (!slot.inUse) {
        d = &slot;
        break;
      }
    if (!d) return 0;
    d->inUse = true;
    d->closing = true;  // not found by handle until it runs
  }
  d->input = input;
  d->format = format;
  d->callback = callback;
  d->context = context;
  d->head = d->count = d->offset = 0;
  d->started = !input;
  d->closed = false;
  d->backend = chosenBackend();
  bool ok = true;
  if (d->backend == Backend::sdl) {
    d->sdlDevice = sdlBackend::open(d, device, input, format);
    // Without a working default device the null one keeps the image's pace.
    if (!d->sdlDevice) {
      d->backend = Backend::null;
      ok = device == -1;
    }
  }
  if (ok && d->backend == Backend::null) nullBackend::open(d);
  std::lock_guard<std::mutex> hold(tableLock);
  if (!ok) {
    d->inUse = d->closing = false;
    return 0;
  }
  d->closing = false;
  return handleOf(*d);
}

bool hostAudioQueue(int32_t handle, HostAudioBuffer* buffer) {
  Device* d = deviceFor(handle);
  if (!d || !buffer) return false;
  std::lock_guard<std::mutex> hold(d->lock);
  if (d->closed || d->count == queueCapacity) return false;
  buffer->recorded = 0;
  buffer->done = false;
  d->queue[(d->head + d->count) % queueCapacity] = buffer;
  ++d->count;
  return true;
}

void hostAudioStartInput(int32_t handle) {
  if (Device* d = deviceFor(handle)) {
    std::lock_guard<std::mutex> hold(d->lock);
    d->started = true;
  }
}

void hostAudioWithDeviceLocked(int32_t handle, void (*critical)(void*), void* context) {
  Device* d = deviceFor(handle);
  if (!d) return;
  std::lock_guard<std::mutex> hold(d->lock);
  critical(context);
}

void hostAudioClose(int32_t handle) {
  Device* d;
  {
    std::lock_guard<std::mutex> hold(tableLock);
    d = find(handle);
    if (!d) return;
    d->closing = true;
  }
  {
    std::lock_guard<std::mutex> hold(d->lock);
    d->closed = true;
    resetQueue(*d);
  }
  if (callingDevice == d) {
    std::lock_guard<std::mutex> hold(tableLock);
    d->releasePending = true;  // its thread cannot wait for itself
    return;
  }
  release(*d);
}

uint32_t hostAudioVolume() { return volume; }
void hostAudioSetVolume(uint32_t v) { volume = v; }
