// The ADPCM coder of ADPCMCodecPlugin over plain buffers: IMA step sizes and
// index adjustments from tables the image supplies, a variable number of
// bits per delta, frames that start with a 16-bit sample and a 6-bit step
// index, bits packed most significant first.
//
// Preconditions (checked by the primitive layer): bits per sample 1..16,
// masks within those bits, step indices 0..88, the step table holding at
// least 89 entries and the index table every delta magnitude, and the
// sample and byte arrays holding every element the count reaches
// (samplesNeeded, bytesToRead, bytesToWrite).
#pragma once

#include <cstdint>
#include <span>

namespace adpcm {

constexpr int64_t maxStepIndex = 88;

struct Format {
  int64_t signMask = 0, valueMask = 0, highBit = 0, frameMask = 0, bitsPerSample = 0;
  std::span<const int16_t> stepSizes, indexAdjustments;
  bool startsFrame(int64_t i) const { return (i & frameMask) == 1; }
};

// The partially read or written byte and the position in the byte array
// (1-based index of the last byte read or written). When reading, bitPosition
// counts the bits of currentByte still unread; when writing, the bits of
// currentByte already used.
struct BitStream {
  std::span<uint8_t> bytes;
  int64_t currentByte = 0, bitPosition = 0, byteIndex = 0;
  int64_t read(int64_t n);
  void write(int64_t n, int64_t value);
};

struct Channel {
  int64_t predicted = 0, index = 0;
};

// Decodes count samples (sample pairs for stereo) into the arrays after
// sampleIndex, advancing it.
void decodeMono(const Format& f, BitStream& in, Channel& c, std::span<int16_t> samples, int64_t& sampleIndex,
                int64_t count);
void decodeStereo(const Format& f, BitStream& in, Channel& left, Channel& right, std::span<int16_t> leftSamples,
                  std::span<int16_t> rightSamples, int64_t& sampleIndex, int64_t count);
// Encodes count samples after sampleIndex. The last partial byte is stored
// and counted in byteIndex; a later call goes on filling it in place, so an
// encoding split across calls produces the same bytes as one call.
void encodeMono(const Format& f, BitStream& out, Channel& c, std::span<const int16_t> samples,
                int64_t& sampleIndex, int64_t count);

// Bits that count samples take (frame headers and deltas), for one channel.
int64_t bitsFor(const Format& f, int64_t count);
// Bytes fetched to read `bits` more bits, or stored to write them.
int64_t bytesToRead(const BitStream& s, int64_t bits);
int64_t bytesToWrite(const BitStream& s, int64_t bits);

}  // namespace adpcm
