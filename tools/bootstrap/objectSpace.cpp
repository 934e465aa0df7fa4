// Object allocation in the bootstrap's object space.
#include "tools/bootstrap/objectSpace.h"

#include <cstring>

namespace bootstrap {

using namespace memory;

// Appends objects to one growing word array, where an object's address is that of its base header.
// Every constructor here goes through allocate, which picks the header form, writes any size and
// class words in front, and adds a zeroed body for the caller to fill. Each allocation also
// advances the hash seed, so identity hashes depend on the order of creation.
oop ObjectSpace::allocate(oop cls, uint32_t format, uint32_t compactIndex, uint32_t bodyBytes) {
  uint32_t bytes = bodyBytes + 4;  // with the base header
  uint32_t type;
  // The size counts the base header: a 248-byte body still fits the header's size field, while 252
  // bytes make 256 and need a size word.
  if (bytes > 252) type = headerTypeSizeAndClass;
  else if (compactIndex) type = headerTypeShort;
  else type = headerTypeClass;
  if (type == headerTypeSizeAndClass) {
    words.push_back(bytes);  // size word, low bits 00
    words.push_back(cls);    // class word, low bits 00
  } else if (type == headerTypeClass) {
    // The type bits are repeated here so that a walk starting at an object's first word can tell
    // its header form.
    words.push_back(cls | headerTypeClass);
  }
  oop o = end();
  hashSeed = (hashSeed * 27181 + 13849) & 0xFFFF;
  uint32_t hash = hashSeed & hashMask;
  uint32_t header = type | (format << formatShift) | (compactIndex << compactClassShift) |
                    (hash << hashShift);
  if (type != headerTypeSizeAndClass) header |= bytes;
  words.push_back(header);
  words.resize(words.size() + bodyBytes / 4, 0);
  ++objectCount;
  return o;
}

// An object with a short header has no class word and is left unchanged.
void ObjectSpace::setClass(oop object, oop cls) {
  uint32_t type = word(object) & 3;
  if (type == headerTypeClass) word(object - 4) = cls | headerTypeClass;
  else if (type == headerTypeSizeAndClass) word(object - 4) = cls;
}

uint32_t ObjectSpace::slotCount(oop object) const {
  uint32_t h = word(object);
  uint32_t bytes = (h & 3) == headerTypeSizeAndClass ? word(object - 8) & ~3u : h & sizeMask;
  return (bytes - 4) / 4;
}

oop ObjectSpace::newPointers(oop cls, uint32_t format, uint32_t compactIndex, uint32_t slots, oop fill) {
  oop o = allocate(cls, format, compactIndex, slots * 4);
  for (uint32_t i = 0; i < slots; ++i) storePointer(i, o, fill);
  return o;
}

oop ObjectSpace::newBytes(oop cls, uint32_t compactIndex, const std::string& bytes) {
  // Rounds up to whole words and records the padding in the format: 5 bytes give a body of 8, 3
  // unused, format 11.
  uint32_t body = static_cast<uint32_t>((bytes.size() + 3) & ~size_t{3});
  uint32_t unused = body - static_cast<uint32_t>(bytes.size());
  oop o = allocate(cls, 8 + unused, compactIndex, body);
  std::memcpy(reinterpret_cast<uint8_t*>(&word(o + 4)), bytes.data(), bytes.size());
  return o;
}

oop ObjectSpace::newWords(oop cls, uint32_t compactIndex, const std::vector<uint32_t>& values) {
  oop o = allocate(cls, 6, compactIndex, static_cast<uint32_t>(values.size() * 4));
  for (size_t i = 0; i < values.size(); ++i) storePointer(static_cast<uint32_t>(i), o, values[i]);
  return o;
}

oop ObjectSpace::newMethod(oop cls, uint32_t compactIndex, uint32_t header,
                           const std::vector<oop>& literals, const std::vector<uint8_t>& bytecodes) {
  uint32_t fixed = 4 * static_cast<uint32_t>(1 + literals.size());
  uint32_t code = static_cast<uint32_t>(bytecodes.size());
  // With 2 literals and 5 bytecodes, fixed is 12 and the body 20, leaving 3 unused bytes and
  // format 15.
  uint32_t body = (fixed + code + 3) & ~3u;
  uint32_t unused = body - fixed - code;
  oop o = allocate(cls, 12 + unused, compactIndex, body);
  // The literal count inside header must match literals, because imageBytes uses it to find the
  // first bytecode.
  storePointer(0, o, smallIntegerFor(static_cast<int32_t>(header)));
  for (size_t i = 0; i < literals.size(); ++i) storePointer(static_cast<uint32_t>(1 + i), o, literals[i]);
  if (code) std::memcpy(reinterpret_cast<uint8_t*>(&word(o + 4)) + fixed, bytecodes.data(), code);
  return o;
}

}  // namespace bootstrap
