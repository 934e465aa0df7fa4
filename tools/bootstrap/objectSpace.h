// The object writer: lays objects out in a growing object space exactly as
// the loader expects them (header forms, formats, identity hashes), starting
// at memory::heapBaseAddress so the image loads with a shift of 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vm/memory/objectFormat.h"

namespace bootstrap {

struct ObjectSpace {
  std::vector<uint32_t> words;  // words[0] is at address base
  oop base = memory::heapBaseAddress;
  uint32_t hashSeed = 999;
  uint32_t objectCount = 0;

  uint32_t& word(oop address) { return words[(address - base) / 4]; }
  uint32_t word(oop address) const { return words[(address - base) / 4]; }
  oop end() const { return base + static_cast<oop>(words.size() * 4); }

  // A new object with `bodyBytes` of body (a multiple of 4), all zero.
  // `format` is the full header format (byte formats with their unused-byte
  // count). The class word is written when `cls` is not 0; setClass does it
  // later for classes allocated afterwards.
  oop allocate(oop cls, uint32_t format, uint32_t compactIndex, uint32_t bodyBytes);
  void setClass(oop object, oop cls);
  bool hasClassWord(oop object) const { return (word(object) & 3) != memory::headerTypeShort; }

  oop newPointers(oop cls, uint32_t format, uint32_t compactIndex, uint32_t slots, oop fill);
  oop newBytes(oop cls, uint32_t compactIndex, const std::string& bytes);
  oop newWords(oop cls, uint32_t compactIndex, const std::vector<uint32_t>& values);
  oop newMethod(oop cls, uint32_t compactIndex, uint32_t header, const std::vector<oop>& literals,
                const std::vector<uint8_t>& bytecodes);

  void storePointer(uint32_t index, oop object, oop value) { word(object + 4 + 4 * index) = value; }
  oop fetchPointer(uint32_t index, oop object) const { return word(object + 4 + 4 * index); }
  uint32_t hashOf(oop object) const { return (word(object) >> memory::hashShift) & memory::hashMask; }
  uint32_t slotCount(oop object) const;  // pointer and word objects
};

}  // namespace bootstrap
