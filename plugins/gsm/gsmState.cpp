// libgsm calls on a state held by value; see gsmState.h.
#include "plugins/gsm/gsmState.h"

#include <gsm.h>

#include <algorithm>
#include <cstring>

namespace gsmcodec {
namespace {

// The state copied out of the image's buffer, aligned as the library's
// structure, and copied back when the call is done.
struct WorkingState {
  alignas(LibraryStateLayout) unsigned char bytes[stateBytes];
  std::span<uint8_t, stateBytes> home;
  explicit WorkingState(std::span<uint8_t, stateBytes> state) : home(state) {
    std::memcpy(bytes, state.data(), stateBytes);
  }
  ~WorkingState() { std::memcpy(home.data(), bytes, stateBytes); }
  gsm handle() { return reinterpret_cast<gsm>(bytes); }
};

}  // namespace

bool newState(std::span<uint8_t, stateBytes> state) {
  gsm g = gsm_create();
  if (!g) return false;
  std::memcpy(state.data(), g, stateBytes);
  gsm_destroy(g);
  return true;
}

void encodeFrame(std::span<uint8_t, stateBytes> state, const int16_t* samples, uint8_t* frame) {
  WorkingState w(state);
  gsm_signal in[samplesPerFrame];
  std::memcpy(in, samples, sizeof in);
  gsm_encode(w.handle(), in, frame);
}

bool decodeFrame(std::span<uint8_t, stateBytes> state, const uint8_t* frame, int16_t* samples) {
  WorkingState w(state);
  gsm_byte in[bytesPerFrame];
  gsm_signal out[samplesPerFrame];
  std::memcpy(in, frame, sizeof in);
  const bool decoded = gsm_decode(w.handle(), in, out) == 0;
  if (!decoded) std::fill(std::begin(out), std::end(out), 0);
  std::memcpy(samples, out, sizeof out);
  return decoded;
}

}  // namespace gsmcodec
