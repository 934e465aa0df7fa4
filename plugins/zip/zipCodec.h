// The inner loops of deflate and inflate (RFC 1951) and CRC-32, over plain
// buffers and stream records. The image keeps every stream, buffer and
// Huffman table as its own objects and does all bookkeeping (block headers,
// building and writing trees, gzip framing); these procedures run one inner
// loop on the stream fields and leave the changed fields in the record.
// The primitive layer (zipPlugin.cpp) copies fields in and out; nothing here
// knows about object memory.
//
// A procedure answers false (fail) before touching the record whenever a
// check fails; a failure found while running leaves the record's scalar
// fields as they were (bytes already written to output buffers stay).
#pragma once

#include <cstdint>
#include <span>

namespace zip {

// Fixed sizes of the deflate stream's tables.
constexpr int64_t hashTableSize = 32768;      // hash head and hash tail words
constexpr uint32_t hashMask = 0x7FFF;
constexpr int64_t literalFrequencyCount = 286; // literal/length codes 0-285
constexpr int64_t distanceFrequencyCount = 30; // distance codes 0-29
constexpr int64_t maxMatch = 258;
constexpr int64_t windowSize = 32768;

// --- CRC-32 ------------------------------------------------------------------
// The table-driven update of the reflected polynomial 0xEDB88320, without the
// customary inversion before and after (the image does that).
uint32_t updateCrc32(uint32_t crc, std::span<const uint8_t> bytes);

// --- Inflate -----------------------------------------------------------------
// Huffman decoding tables, as the image builds them in word objects:
//   word 0, bits 24-31: number of bits to read for the first lookup.
//   Tables are addressed by 1-based start indices; reading n bits with value
//   b (first bit read in bit 0) at a table starting at index s selects
//   word (s + b - tableIndexBias). The first table starts at index 2, so its
//   entries are words 1 .. 2^n.
//   Leaf (bits 24-29 zero): value in bits 0-15; literal/length leaves above
//   256 carry (extra bits + 1) in bits 16-23 and their base length as value;
//   distance leaves carry the extra bit count in bits 16-23 and the base
//   distance as value.
//   Pointer (bits 24-29 not zero): sub-table start index in bits 0-15, bits to
//   read next in bits 24-31.
constexpr int64_t tableIndexBias = 1;
constexpr int64_t firstTableStart = 2;
constexpr uint32_t maxTableBits = 16;
constexpr int maxPointerHops = 16;

// Field values of an inflate stream, as stored in the image (1-based
// positions and limits, see zipPlugin.cpp for the field numbers).
struct InflateStream {
  std::span<uint8_t> output;      // collection receiving the output
  int64_t readLimit = 0;          // output bytes produced so far
  int64_t state = 0;              // only the low bit survives a block end
  uint64_t bitBuffer = 0;         // pending bits, least significant first
  int64_t bitCount = 0;           // valid bits in bitBuffer, 0..32
  std::span<const uint8_t> source;
  int64_t sourcePosition = 0;     // 1-based position of the last byte consumed
  int64_t sourceLimit = 0;        // 1-based position of the last valid byte
};

// Decodes symbols of one compressed block until its end-of-block code, until
// the output is nearly full, or until the next symbol (with its extra bits)
// needs input beyond the source limit. The bit state is left exactly as a
// byte-at-a-time reader leaves it, so no input byte is read twice across
// calls. Answers false on a malformed table or stream.
bool inflateBlock(InflateStream& stream, std::span<const uint32_t> literalTable,
                  std::span<const uint32_t> distanceTable);

// --- Deflate -----------------------------------------------------------------
struct DeflateStream {
  std::span<const uint8_t> collection;  // the input
  int64_t position = 0;                 // end of the valid input
  std::span<uint32_t> hashHead;         // hashTableSize words
  std::span<uint32_t> hashTail;         // hashTableSize words
  int64_t hashValue = 0;                // the running hash
  int64_t blockPosition = 0;            // next input position to process
  std::span<uint8_t> literals;          // literal byte or match length - 3
  std::span<uint32_t> distances;        // 0 or match distance, >= literals
  std::span<uint32_t> literalFrequencies;   // literalFrequencyCount words
  std::span<uint32_t> distanceFrequencies;  // distanceFrequencyCount words
  int64_t literalCount = 0;
  int64_t matchCount = 0;
};

enum class DeflateAnswer { failed, blockFull, moreInput };

// Finds matches from blockPosition up to lastIndex with lazy evaluation,
// recording literals and matches with their frequencies, and answers
// blockFull when the literal buffer fills (the image writes the block then).
DeflateAnswer deflateBlock(DeflateStream& stream, int64_t lastIndex, int64_t chainLength,
                           int64_t goodMatch);

// Slides a hash table by delta: entries below delta become 0.
bool updateHashTable(std::span<uint32_t> table, int64_t delta);

// The length code (257-285) of a match length 3-258 and the distance code
// (0-29) of a distance 1-32768.
uint32_t lengthCodeOf(int64_t length);
uint32_t distanceCodeOf(int64_t distance);

// --- Sending a block ---------------------------------------------------------
struct EncoderStream {
  std::span<uint8_t> output;
  int64_t position = 0;     // next output byte, 0-based
  uint64_t bitBuffer = 0;
  int64_t bitCount = 0;     // 0..31
};

// The literal and distance streams' buffers with their shared position and
// read limit, and the two code trees (bit lengths and bit-reversed codes).
struct BlockEntries {
  std::span<const uint8_t> literals;
  std::span<const uint32_t> distances;
  int64_t position = 0;
  int64_t readLimit = 0;
};
struct CodeTree {
  std::span<const uint32_t> bitLengths;
  std::span<const uint32_t> codes;
};

struct SendResult {
  bool ok = false;
  int64_t byteCount = 0;     // input bytes the written entries stand for
  int64_t reachedIndex = 0;  // new position of both entry streams
};

// Writes the Huffman codes of the entries from entries.position until the
// read limit or until the output has fewer than 5 free bytes.
SendResult sendBlock(EncoderStream& encoder, const BlockEntries& entries,
                     const CodeTree& literalTree, const CodeTree& distanceTree);

}  // namespace zip
