// JPEGReaderPlugin's inner loops over plain buffers: the byte-stuffed bit
// reader, the multi-level Huffman decode of one 8x8 block, the accurate
// integer inverse DCT and the conversion of one MCU of samples to 32-bit
// pixels, in colour and grey. The primitive layer (jpegReaderPlugin.cpp)
// checks the image's objects and hands these plain views of them.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace jpeg {

// The scan data and the reader's position in it. Invariants kept by every
// operation once checked by the caller: 0 <= position <= readLimit <=
// data.size(), 0 <= bitCount <= 32, and only the low bitCount bits of
// bitBuffer are meaningful (reads mask the rest away).
struct BitStream {
  std::span<const uint8_t> data;
  int64_t position;
  int64_t readLimit;
  uint64_t bitBuffer;
  int32_t bitCount;
};

// Reads n bits (0 <= n <= 16), most significant first, refilling from the
// data while the buffer holds at most 16 bits: 0xFF 0x00 yields 0xFF, a
// 0xFF before anything else (a marker) or at the end stops the refill with
// position on the 0xFF. Answers -1, consuming nothing, when the buffer still
// holds fewer than n bits.
int32_t readBits(BitStream& s, int32_t n);

// A Huffman table's leaf symbol for the next code, or -1 when a read runs
// short, a level's bit count is outside 1..16, an index falls outside the
// table, or a word is 0x11000000 or more. Table layout: word 0 bits 24 and
// up give the first level's bit count; reading v at a level with base b
// (2 for the first) selects word v + b - 1; a word with bits 24-29 zero is a
// leaf holding the symbol, any other gives the next level's bit count (bits
// 24 and up) and base (bits 0-15).
int32_t decodeSymbol(BitStream& s, std::span<const uint32_t> table);

// The natural (row-major) position of each zigzag index.
extern const std::array<uint8_t, 64> zigzagToNatural;

// Decodes one block's coefficients into block (natural order, DC first as
// predictor + difference). On failure (a DC or AC lookup fails, a DC size
// above 16, a coefficient index outside 0..63, a predictor leaving the
// SmallInteger range) answers false and leaves block, predictor and stream
// as they were. Extra bits cut off by the end of the
// data give the value 0. Bytes are taken well ahead and codes of up to 9 bits
// looked up at once in tables built from (and cached against) the table's
// words, yet the stream ends exactly as readBits and decodeSymbol's
// level-by-level walk leave it.
bool decodeBlock(std::span<int32_t, 64> block, int32_t& predictor, std::span<const uint32_t> dcTable,
                 std::span<const uint32_t> acTable, BitStream& s);

// Dequantizes and inverse-transforms the block in place (Loeffler-Ligtenberg-
// Moschytz, 13-bit constants, 2 extra fraction bits between the passes),
// leaving samples 0..255 level-shifted by 127. Exact for every input: the
// passes run in 32 bits while their inputs stay below 2^15, else in 64 bits,
// and in 128 bits when a dequantized coefficient does not fit 32. The block
// may be its own quantization table (every path reads before it writes).
void idctInt(std::span<int32_t, 64> block, std::span<const int32_t, 64> quantization);

// One component of an MCU as the conversions read it.
struct ComponentSamples {
  int32_t horizontalDivisor;  // both 0: sample (x, y) itself
  int32_t verticalDivisor;
  int32_t blocksPerRow;
  int32_t mcuWidthInBlocks;
  std::span<const int32_t* const> blocks;  // each 64 samples
};

// Whether converting `pixels` pixels reads only blocks the component has:
// divisors both 0 or both positive, a positive MCU width, non-negative
// blocks per row, every block number inside blocks.
bool componentCovers(const ComponentSamples& c, int64_t pixels);

// Fill out with pixels from Y, Cb and Cr (or Y alone), carrying the dither
// residuals (red, green, blue; grey uses green). Require componentCovers.
void colorConvert(const ComponentSamples& y, const ComponentSamples& cb, const ComponentSamples& cr,
                  std::span<uint32_t> out, std::span<int32_t, 3> residuals, int32_t ditherMask);
void colorConvertGrayscale(const ComponentSamples& y, std::span<uint32_t> out, std::span<int32_t, 3> residuals,
                           int32_t ditherMask);

}  // namespace jpeg
