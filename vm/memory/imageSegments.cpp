// Image segments (see imageSegments.h).
#include "vm/memory/imageSegments.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"

namespace memory {

namespace {

inline uint32_t reversed(uint32_t w) { return __builtin_bswap32(w); }

inline uint32_t typeByRule(uint32_t header) {
  if ((header & sizeMask) == 0) return headerTypeSizeAndClass;
  return (header & compactClassField) ? headerTypeShort : headerTypeClass;
}

// Whether a word array can carry a segment or the rest of one cut down:
// its size lives in a size word.
inline bool hasSizeWord(oop o) { return headerType(o) == headerTypeSizeAndClass; }

// Cuts o (size-and-class header) to newSize bytes and makes the bytes after
// it a word array with the header words of `model`, so the heap stays
// walkable. The caller made sure at least 12 bytes are left over.
void cutWithRest(oop o, uint32_t newSize, oop model) {
  oop oldEnd = o + sizeBits(o);
  oop rest = o + newSize;
  longAtPut(o - 8, newSize);
  longAtPut(rest, oldEnd - rest - 8);
  longAtPut(rest + 4, longAt(model - 4));
  longAtPut(rest + 8, longAt(model) & ~(markBit | rootBit));
  objectCount++;
}

void clearAllMarks() {
  for (oop o = firstAccessibleObject(); o; o = accessibleObjectAfter(o))
    longAtPut(o, longAt(o) & ~markBit);
}

// --- store ------------------------------------------------------------------------
struct Store {
  oop segment, outPointers;
  oop segmentEnd;    // end of the segment's body
  oop tables;        // start of the two tables in the segment's last eighth
  uint32_t tableEntries;
  uint32_t saved = 0;  // entries used in the tables
  oop next;            // next free place for a copy
  uint32_t outHalf, outLimit, outUsed = 0;

  oop savedObjectAt(uint32_t i) const { return tables + 4 * i; }
  oop savedHeaderAt(uint32_t i) const { return tables + 4 * (tableEntries + i); }

  // Copies o's whole chunk into the segment and marks o as copied (its
  // header becomes the copy's offset | 2). Answers the copy, or 0.
  oop copy(oop o) {
    uint32_t header = longAt(o);
    uint32_t extra = extraHeaderBytes(o);
    uint64_t bytes = uint64_t{extra} + sizeBits(o);
    if (next + bytes > tables || saved >= tableEntries) return 0;
    memmove(memoryBase + next, memoryBase + o - extra, bytes);
    oop c = next + extra;
    longAtPut(c, longAt(c) & ~(markBit | rootBit));
    longAtPut(savedObjectAt(saved), o);
    longAtPut(savedHeaderAt(saved), header);
    saved++;
    longAtPut(o, (c - segment) | headerTypeFree);
    next += static_cast<uint32_t>(bytes);
    return c;
  }

  // The segment word for a reference to the object o, or 1 on failure (a
  // SmallInteger is never a valid answer).
  uint32_t wordFor(oop o) {
    if (!isHeapObject(o)) return 1;
    uint32_t h = longAt(o);
    if ((h & typeMask) == headerTypeFree) return h & ~typeMask;
    if (!(h & markBit)) return copy(o) ? longAt(o) & ~typeMask : 1;
    if (outUsed >= outLimit) return 1;
    storePointerUnchecked(outUsed, outPointers, o);
    storeWord(outHalf + outUsed, outPointers, h);
    uint32_t word = outPointerFlag | (4 + 4 * outUsed);
    longAtPut(o, word | headerTypeFree);
    outUsed++;
    return word;
  }

  // Rewrites the references of every copy, including copies made meanwhile.
  bool rewriteCopies() {
    for (oop chunk = segment + 8; chunk < next;) {
      oop c = firstObjectAt(chunk);
      oop last = c + lastPointerOf(c);
      for (oop a = c + 4; a <= last; a += 4) {
        oop v = longAt(a);
        if (isSmallInteger(v)) continue;
        uint32_t w = wordFor(v);
        if (w == 1) return false;
        longAtPut(a, w);
      }
      if (headerType(c) != headerTypeShort) {
        uint32_t cw = longAt(c - 4);
        uint32_t w = wordFor(cw & ~typeMask);
        if (w == 1) return false;
        longAtPut(c - 4, w | (cw & typeMask));
      }
      chunk = c + sizeBits(c);
    }
    return true;
  }

  void restoreHeaders() {
    for (uint32_t i = 0; i < saved; i++) longAtPut(longAt(savedObjectAt(i)), longAt(savedHeaderAt(i)));
    for (uint32_t i = 0; i < outUsed; i++)
      longAtPut(fetchPointer(i, outPointers), fetchWord(outHalf + i, outPointers));
    clearAllMarks();
  }
};

// Marks everything the system reaches other than through the roots: the
// roots are marked first, so tracing stops at them.
void markFromOutside(oop roots) {
  uint32_t n = slotCount(roots);
  auto setRootMarks = [&](bool on) {
    auto apply = [on](oop o) { longAtPut(o, on ? longAt(o) | markBit : longAt(o) & ~markBit); };
    apply(roots);
    for (uint32_t i = 0; i < n; i++)
      if (!isSmallInteger(fetchPointer(i, roots))) apply(fetchPointer(i, roots));
  };
  setRootMarks(true);
  interp::saveRegistersForGC();
  interp::emptyFreeContextLists();
  oop savedYoungBase = youngBase;
  youngBase = heapBase;
  prepareMarking();
  markRegisterRoots();
  youngBase = savedYoungBase;
  setRootMarks(false);
}

}  // namespace

uint32_t imageSegmentVersion() {
  oop dnu = isHeapObject(specialObjects) ? splObj(soSelectorDoesNotUnderstand) : 0;
  uint32_t top = isHeapObject(dnu) && byteSizeOf(dnu) >= 4 ? fetchWord(0, dnu) >> 24 : 0;
  return segmentVersionNumber | (top << 24);
}

bool storeImageSegment(oop roots, oop segment, oop outPointers) {
  if (!isHeapObject(roots) || !isHeapObject(segment) || !isHeapObject(outPointers)) return false;
  if (formatOf(roots) != 2 || formatOf(outPointers) != 2 || formatOf(segment) != 6) return false;
  if (!hasSizeWord(segment) || !hasSizeWord(outPointers) || roots == outPointers) return false;
  uint32_t segmentSize = sizeBits(segment);
  if (segmentSize < 8) return false;
  Store s;
  s.segment = segment;
  s.outPointers = outPointers;
  s.segmentEnd = segment + segmentSize;
  s.tableEntries = segmentSize / 64;
  if (s.tableEntries == 0) return false;
  s.tables = s.segmentEnd - 8 * s.tableEntries;
  s.next = segment + 8;
  uint32_t outFields = slotCount(outPointers);
  s.outHalf = outFields / 2;
  s.outLimit = s.outHalf >= 1 ? s.outHalf - 1 : 0;

  storeWord(0, segment, imageSegmentVersion());
  markFromOutside(roots);

  bool ok = s.copy(roots) != 0 && s.rewriteCopies();
  s.restoreHeaders();
  uint32_t outLeft = (outFields - s.outUsed) * 4;
  uint32_t segmentLeft = s.segmentEnd - s.next;
  if (ok && outLeft >= 12 && segmentLeft >= 12) {
    cutWithRest(outPointers, 4 + 4 * s.outUsed, segment);
    cutWithRest(segment, s.next - segment, segment);
    recordRootIfOld(outPointers);
    return true;
  }
  for (uint32_t i = s.outUsed; i < outFields; i++) storePointerUnchecked(i, outPointers, nilObject);
  if (s.outUsed) recordRootIfOld(outPointers);
  return false;
}

// --- load -------------------------------------------------------------------------
namespace {

// One step of a walk over the segment's chunks, bounded by end: the object
// at chunk and the next chunk, or false for anything but a well-formed
// object lying wholly inside (free chunks included).
bool stepSegmentChunk(oop chunk, oop end, oop* object, oop* next) {
  if (uint64_t{chunk} + 4 > end) return false;
  uint32_t type = longAt(chunk) & typeMask;
  if (type == headerTypeFree) return false;
  oop o = type == headerTypeSizeAndClass ? chunk + 8 : type == headerTypeClass ? chunk + 4 : chunk;
  if (uint64_t{o} + 4 > end) return false;
  uint32_t h = longAt(o);
  if ((h & typeMask) != type || typeByRule(h) != type) return false;
  if (type != headerTypeShort && (longAt(o - 4) & typeMask) != type) return false;
  uint32_t size = type == headerTypeSizeAndClass ? longAt(chunk) & ~typeMask : h & sizeMask;
  if (size < 4 || uint64_t{o} + size > end) return false;
  uint32_t format = (h >> formatShift) & formatMask;
  if (format >= 12 && (uint64_t{literalCountOfHeader(longAt(o + 4))} + 1) * 4 > size - 4) return false;
  *object = o;
  *next = o + size;
  return true;
}

void reverseBody(oop segment, oop end) {
  for (oop a = segment + 4; a < end; a += 4) longAtPut(a, reversed(longAt(a)));
}

// Byte bodies turned back after the words were reversed (the loader's rule:
// a compiled method's header and literals stay as words).
void reverseByteBodies(const std::vector<oop>& objects) {
  for (oop o : objects) {
    if (formatOf(o) < 8) continue;
    oop from = isCompiledMethod(o) ? o + 8 + 4 * literalCountOf(o) : o + 4;
    for (oop a = from, to = o + sizeBits(o); a < to; a += 4) longAtPut(a, reversed(longAt(a)));
  }
}

struct Load {
  oop segment, outPointers;
  const std::vector<oop>* objects;
  uint32_t outLast;  // lastPointerOf(outPointers)

  bool isObjectStart(oop o) const { return std::binary_search(objects->begin(), objects->end(), o); }
  bool inSegment(oop o) const { return o >= objects->front() && o <= objects->back(); }

  // The live value of a segment word; false when it is malformed.
  bool resolve(uint32_t word, oop* value) const {
    if (isSmallInteger(word)) return *value = word, true;
    if (word & 3) return false;
    if (word & outPointerFlag) {
      uint32_t offset = word & ~outPointerFlag;
      if (offset < 4 || offset > outLast) return false;
      return *value = longAt(outPointers + offset), true;
    }
    uint64_t o = uint64_t{segment} + word;
    if (o > 0xFFFFFFFFull || !isObjectStart(static_cast<oop>(o))) return false;
    return *value = static_cast<oop>(o), true;
  }

  // The class of an object: a segment object's class word is resolved as
  // it will be after the relocation.
  bool classOfObject(oop o, oop* cls) const {
    uint32_t cc = compactClassIndex(o);
    if (cc) {
      oop classes = splObj(soCompactClasses);
      if (!isHeapObject(classes) || !isPointers(classes) || cc > slotCount(classes)) return false;
      return *cls = compactClassAt(cc), true;
    }
    uint32_t word = longAt(o - 4) & ~typeMask;
    if (inSegment(o)) return resolve(word, cls);
    return *cls = word, true;
  }

  static bool readable(oop o) {
    if (!isHeapObject(o) || headerType(o) == headerTypeFree) return false;
    if (o - heapBase < extraHeaderBytes(o)) return false;
    uint32_t size = sizeBits(o);
    return size >= 4 && uint64_t{o} + size <= objectsEnd;
  }

  bool passesCheck(oop o) const {
    if (isSmallInteger(o)) return true;
    if (!readable(o)) return false;
    oop cls;
    if (!classOfObject(o, &cls) || !readable(cls) || !isPointers(cls) || slotCount(cls) <= 2) return false;
    oop spec = fetchPointer(classInstanceSpecIndex, cls);
    if (!isSmallInteger(spec)) return false;
    uint32_t format = formatOf(o), specFormat = (spec >> formatShift) & formatMask;
    return format >= 8 ? (format >> 2) == (specFormat >> 2) : format == specFormat;
  }

  // Without commit: checks o and every reference of it. With commit (only
  // after every object passed): writes the relocated words.
  bool relocate(oop o, bool commit, bool old) const {
    if (!commit && !passesCheck(o)) return false;
    if (commit) longAtPut(o, longAt(o) & ~(markBit | rootBit));
    oop last = o + lastPointerOf(o);
    for (oop a = o + 4; a <= last; a += 4) {
      oop v;
      if (!resolve(longAt(a), &v) || (!commit && !passesCheck(v))) return false;
      if (commit) {
        longAtPut(a, v);
        if (old) noteStore(o, v);
      }
    }
    if (headerType(o) != headerTypeShort) {
      uint32_t word = longAt(o - 4);
      oop cls;
      if (!resolve(word & ~typeMask, &cls) || isSmallInteger(cls)) return false;
      if (commit) {
        longAtPut(o - 4, cls | (word & typeMask));
        if (old) noteStore(o, cls);
      }
    }
    return true;
  }
};

}  // namespace

oop loadImageSegment(oop segment, oop outPointers) {
  if (!isHeapObject(segment) || !isHeapObject(outPointers)) return 0;
  if (formatOf(outPointers) != 2 || formatOf(segment) != 6) return 0;
  uint32_t segmentSize = sizeBits(segment);
  if (segmentSize < 12) return 0;  // the version word and at least one object header
  oop end = segment + segmentSize;

  bool wordsReversed = false;
  if ((fetchWord(0, segment) & 0xFFFF) != segmentVersionNumber) {
    reverseBody(segment, end);
    wordsReversed = true;
    if ((fetchWord(0, segment) & 0xFFFF) != segmentVersionNumber) {
      reverseBody(segment, end);
      return 0;
    }
  }
  bool otherByteOrder = fetchWord(0, segment) != imageSegmentVersion();

  std::vector<oop> objects;
  bool ok = true;
  for (oop chunk = segment + 8, o; ok && chunk < end;) {
    ok = stepSegmentChunk(chunk, end, &o, &chunk);
    if (ok) objects.push_back(o);
  }
  ok = ok && !objects.empty();
  bool bodiesReversed = ok && otherByteOrder;
  if (bodiesReversed) reverseByteBodies(objects);

  Load load{segment, outPointers, &objects, lastPointerOf(outPointers)};
  for (size_t i = 0; ok && i < objects.size(); i++) ok = load.relocate(objects[i], false, false);
  if (!ok) {
    if (bodiesReversed) reverseByteBodies(objects);
    if (wordsReversed) reverseBody(segment, end);
    return 0;
  }

  bool old = segment < youngBase;
  for (oop o : objects) load.relocate(o, true, old);
  if (hasSizeWord(segment))
    longAtPut(segment - 8, 8);
  else
    longAtPut(segment, (longAt(segment) & ~sizeMask) | 8);
  objectCount += static_cast<uint32_t>(objects.size());
  return objects.front();
}

}  // namespace memory
