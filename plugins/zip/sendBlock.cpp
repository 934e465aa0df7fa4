// Writing the Huffman codes of a block's literals and matches
// (primitiveZipSendBlock).
#include "plugins/zip/zipCodec.h"
#include "plugins/zip/zipTables.h"

namespace zip {
namespace {

// Packs codes least significant bit first: buffer holds count pending bits, the oldest in bit 0.
// It works on copies of the scalars, so a failed sendBlock leaves the stream record alone.
struct BitWriter {
  uint8_t* out;
  int64_t size;
  int64_t position;
  uint64_t buffer;
  uint32_t count;

  void flush() {
    // A full output is no failure here: the remaining bits just stay pending.
    while (count >= 8 && position < size) {
      out[position++] = static_cast<uint8_t>(buffer);
      buffer >>= 8;
      count -= 8;
    }
  }

  // A value that does not fit its bit count is an error.
  bool write(uint32_t value, uint32_t bits) {
    // The limit on bits is tested first because shifting a 32-bit value by 32 or more is
    // undefined.
    if (bits > 31 || value >> bits != 0) return false;
    buffer |= static_cast<uint64_t>(value) << count;
    count += bits;
    flush();
    return true;
  }

  // The caller must have checked symbol against the tree's size.
  bool writeCode(const CodeTree& tree, uint32_t symbol) {
    uint32_t length = tree.bitLengths[symbol];
    return length <= 16 && write(tree.codes[symbol], length);
  }
};

}  // namespace

SendResult sendBlock(EncoderStream& e, const BlockEntries& entries, const CodeTree& literalTree,
                     const CodeTree& distanceTree) {
  SendResult result;
  if (e.position < 0 || e.bitCount < 0 || e.bitCount > 31 || entries.position < 0 ||
      entries.readLimit > static_cast<int64_t>(entries.literals.size()) ||
      entries.readLimit > static_cast<int64_t>(entries.distances.size()) ||
      literalTree.bitLengths.size() != literalTree.codes.size() ||
      distanceTree.bitLengths.size() != distanceTree.codes.size())
    return result;
  const int64_t literalSymbols = static_cast<int64_t>(literalTree.bitLengths.size());
  const int64_t distanceSymbols = static_cast<int64_t>(distanceTree.bitLengths.size());
  // Bits above bitCount are masked off, since write only ORs new bits in.
  BitWriter w{e.output.data(), static_cast<int64_t>(e.output.size()), e.position,
              e.bitBuffer & ((uint64_t{1} << e.bitCount) - 1), static_cast<uint32_t>(e.bitCount)};
  w.flush();
  int64_t sum = 0;
  int64_t i = entries.position;
  // Five free bytes mean the last flush left at most 7 bits. An entry adds at most 16 + 5 + 16 +
  // 13 = 50, so at most 57 - 40 = 17 stay pending, within the record's 0..31.
  for (; i < entries.readLimit && w.position + 4 < w.size; ++i) {
    const uint32_t literal = entries.literals[i];
    const uint32_t distance = entries.distances[i];
    if (distance == 0) {
      if (literal >= literalSymbols || !w.writeCode(literalTree, literal)) return result;
      sum += 1;
      continue;
    }
    const uint32_t code = lengthCodes[literal];  // literal bytes are below 256
    const CodeRange& length = lengthRanges[code - 257];
    // Entry 11 is match length 14: code 266 has base 13 and one extra bit, which is written as 1.
    if (code >= literalSymbols || !w.writeCode(literalTree, code) ||
        !w.write(literal + 3 - length.base, length.extra))
      return result;
    // Must precede distanceCodeOf, which covers only 1-32768.
    if (distance - 1 >= 32768) return result;
    const uint32_t distanceCode = distanceCodeOf(distance);
    const CodeRange& range = distanceRanges[distanceCode];
    if (distanceCode >= distanceSymbols || !w.writeCode(distanceTree, distanceCode) ||
        !w.write(distance - range.base, range.extra))
      return result;
    sum += literal + 3;
  }
  e.position = w.position;
  e.bitBuffer = w.buffer;
  e.bitCount = w.count;
  result.ok = true;
  result.byteCount = sum;
  result.reachedIndex = i;
  return result;
}

}  // namespace zip
