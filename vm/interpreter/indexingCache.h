// The indexing cache of the at: and at:put: bytecodes (192, 193), filled by
// the at:, at:put: and string access primitives.
//
// 16 entries of 4 words; entries 0-7 serve at:, 8-15 at:put:. The entry for
// an object is (oop >> 2) & 7 (plus 8 for at:put:).
//   word 0 the object (0 = empty)      word 1 number of indexable elements
//   word 2 format, plus 16 when elements are read and written as Characters
//   word 3 number of fixed fields before the indexable part
// Cleared with a complete method-cache flush, whenever objects move, and
// when an object's class changes.
#pragma once

#include <cstdint>
#include <cstring>

#include "vm/memory/objectFormat.h"

namespace interp {

constexpr int atCacheEntries = 16;
constexpr int atCacheEntryWords = 4;
constexpr uint32_t atCacheCharacterFlag = 16;
extern uint32_t atCache[atCacheEntries * atCacheEntryWords];
enum : int { atCacheOop = 0, atCacheSize = 1, atCacheFormat = 2, atCacheFixedFields = 3 };

inline uint32_t* atCacheEntryFor(oop object, bool forAtPut) {
  return atCache + (((object >> 2) & 7) + (forAtPut ? 8 : 0)) * atCacheEntryWords;
}
inline void flushAtCache() { std::memset(atCache, 0, sizeof atCache); }

}  // namespace interp
