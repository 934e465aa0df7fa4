// One open audio device, shared by the device table (audioDevices.cpp) and
// the two implementations (audioSdl.cpp, audioNull.cpp). Nothing outside
// platform/audio*.cpp includes this.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/audio.h"

namespace audio {

constexpr uint32_t queueCapacity = 8;

struct Device {
  // Under lock: the queue (a ring from head), the bytes of the front output
  // buffer already played, and whether input has started.
  std::mutex lock;
  std::array<HostAudioBuffer*, queueCapacity> queue{};
  uint32_t head = 0, count = 0, offset = 0;
  bool started = false;
  std::atomic<bool> closed{true};

  // Set by open before the device runs; read-only while it runs.
  bool input = false;
  HostAudioFormat format{};
  HostAudioCallback callback = nullptr;
  void* context = nullptr;
  Backend backend = Backend::null;
  uint32_t sdlDevice = 0;
  std::thread pacer;  // the null device's thread, when paced
  uint64_t position = 0;  // bytes the null device has moved

  // Under the table's lock.
  bool inUse = false, closing = false, releasePending = false;
  uint32_t generation = 1;
};

// The open device with this handle, or null.
Device* deviceFor(int32_t handle);

}  // namespace audio
