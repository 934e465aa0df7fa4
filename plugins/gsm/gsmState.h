// GSM 06.10 coding through libgsm with the coder's state held by value in a
// byte buffer that the image owns (so a snapshot or a copy of the buffer
// carries the whole coder state).
//
// libgsm hands its state out only behind a handle to its own structure. The
// structure below mirrors the installed library's layout (libgsm 1.0.x built
// with WAV49 on an LP64 host), only to know its size and alignment; the
// bytes are never interpreted here. A unit test pins the size, the position
// of the field that gsm_create sets to 40 and the last field against the
// installed library. Coding copies the state into an aligned buffer, calls
// the library and copies it back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace gsmcodec {

struct LibraryStateLayout {
  int16_t dp0[280];
  int16_t e[50];
  int16_t z1;
  long L_z2;
  int mp;
  int16_t u[8];
  int16_t LARpp[2][8];
  int16_t j;
  int16_t ltp_cut;
  int16_t nrp;  // 40 in a new state
  int16_t v[9];
  int16_t msr;
  char verbose;
  char fast;
  char wav_fmt;
  unsigned char frame_index;
  unsigned char frame_chain;
};

constexpr size_t stateBytes = sizeof(LibraryStateLayout);
constexpr size_t samplesPerFrame = 160;
constexpr size_t bytesPerFrame = 33;

// A fresh state as gsm_create makes it. Answers false when the library
// cannot make one.
bool newState(std::span<uint8_t, stateBytes> state);
// One frame each; the state is updated in place.
void encodeFrame(std::span<uint8_t, stateBytes> state, const int16_t* samples, uint8_t* frame);
// A frame the library refuses decodes as silence; answers false for it.
bool decodeFrame(std::span<uint8_t, stateBytes> state, const uint8_t* frame, int16_t* samples);

}  // namespace gsmcodec
