// Fuzzes bit block transfers. The first byte picks the mode:
//   even: a transfer over plain buffers of exactly the forms' size (so the
//         sanitizers see any read or write outside them) with fuzz-chosen
//         depths, orders, rule, rectangle, clip, halftone and colour map; where
//         the per-pixel model covers the case the pixels must agree with it.
//   odd:  a BitBlt object of fuzz-chosen fields (forms of any shape, wrong
//         sizes, Floats, nil, strings) on a fixture heap, run through one of
//         the four primitives; a failure must leave the stack as it was, and
//         the heap must verify afterwards.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugins/bitblt/bitBltPlugin.h"
#include "plugins/bitblt/blitTransfer.h"
#include "tests/support/heapBuilder.h"
#include "tests/unit/bitbltReference.h"
#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"
#include "vm/memory/verifier.h"
#include "vm/modules/interpreterProxy.h"

using namespace memory;

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint32_t byte() { return at < size ? data[at++] : 0; }
  uint32_t word() { return byte() | byte() << 8 | byte() << 16 | byte() << 24; }
  int32_t coordinate() {  // mostly small, sometimes far out
    const uint32_t b = byte();
    // Bytes below 200 give -20 to 59 (130 becomes 30), the next 30 values take a raw word, and the
    // last 26 give 230000 to 255000.
    if (b < 200) return static_cast<int32_t>(b % 80) - 20;
    if (b < 230) return static_cast<int32_t>(word());
    return static_cast<int32_t>(b) * 1000;
  }
};

void check(bool ok, const char* what) {
  // Aborting is what makes the fuzzer keep the input as a failure, so the message has to be
  // printed first.
  if (!ok) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
  }
}

constexpr int32_t depths[] = {1, 2, 4, 8, 16, 32};

// --- plain buffers -------------------------------------------------------------

void plainTransfer(Input& in) {
  using namespace bitblt;
  using bitbltReference::Form;
  auto form = [&]() {
    const int32_t d = depths[in.byte() % 6];
    // Widths of 0 to 69 and heights of 0 to 8 include empty forms and rows that end partway
    // through a word.
    return Form(static_cast<int32_t>(in.byte() % 70), static_cast<int32_t>(in.byte() % 9), d, in.byte() & 1);
  };
  Form dest = form();
  Form source = form();
  const uint32_t flags = in.byte();
  const bool sameForm = flags & 1, withSource = flags & 2;
  for (auto& w : dest.words) w = in.word();
  for (auto& w : source.words) w = in.word();
  bitbltReference::Request q;
  q.rule = static_cast<int32_t>(in.byte() % ruleCount);
  // Rules 16 and 17 are not tried in this mode; they run as rule 3 instead.
  if (q.rule == 16 || q.rule == 17) q.rule = 3;
  q.destX = in.coordinate(), q.destY = in.coordinate(), q.width = in.coordinate(), q.height = in.coordinate();
  q.sourceX = in.coordinate(), q.sourceY = in.coordinate();
  // Without this flag the clip fields keep the defaults of the request.
  if (flags & 4) q.clipX = in.coordinate(), q.clipY = in.coordinate(), q.clipWidth = in.coordinate(), q.clipHeight = in.coordinate();
  if (flags & 8)
    for (uint32_t i = 1 + in.byte() % 4; i > 0; i--) q.halftone.push_back(in.word());
  q.sourceAlpha = in.byte();
  // With one form for both ends, source and destination pixels can overlap, so the order of
  // copying matters.
  Form* src = withSource ? (sameForm ? &dest : &source) : nullptr;
  if (!(flags & 16)) {
    // Without a colour map: the model must agree where it covers the rule.
    Form expected = dest;
    // The model works on its own copy, taken before the engine changes anything. When source and
    // destination are one form the model must also read from that copy, or it would not see its
    // own earlier writes.
    const bool modelled = bitbltReference::referenceTransfer(expected, src == &dest ? &expected : src, q);
    bitbltReference::engineTransfer(dest, src, q);
    // The comparison is left out for rule 34 from a separate 32-bit source to a shallower
    // destination; the transfer itself has still run.
    if (modelled && !(src && src != &dest && q.rule == 34 && src->depth == 32 && dest.depth < 32))
      check(bitbltReference::pixelsOf(dest) == bitbltReference::pixelsOf(expected), "differs from the model");
    return;
  }
  // With a colour map (not modelled): no fault is all that is asked.
  Transfer t;
  t.rule = q.rule;
  // Rules 0, 5, 10 and 15 are run without a source even if one was chosen, and further down
  // without a halftone too.
  t.sourceUsed = src && !(q.rule == 0 || q.rule == 5 || q.rule == 10 || q.rule == 15);
  t.dest = dest.bits();
  if (t.sourceUsed) t.source = src->bits(), t.sameForm = src == &dest;
  // The size is a power of two from 1 to 32768 entries. The transfer keeps plain pointers to this
  // vector and to the shifts and masks, so all three must live until it has run.
  std::vector<uint32_t> lookup(size_t{1} << (in.byte() % 16));
  for (auto& w : lookup) w = in.word();
  std::vector<uint32_t> shifts(4), masks(4);
  // Shifts go from -40 to 39, past the 32 bits of a word in both directions.
  for (auto& w : shifts) w = static_cast<uint32_t>(static_cast<int32_t>(in.byte() % 80) - 40);
  for (auto& w : masks) w = in.word();
  t.map.flags = mapFlag::present;
  if (flags & 32) {
    t.map.flags |= mapFlag::fullStyle;
    t.map.shifts = shifts.data(), t.map.masks = masks.data();
    // This comes after both pointers are set, because it works on the map as filled in so far.
    settleFixedPart(t.map);
  }
  // This flag is independent of the one for shifts and masks, so a map may have both parts, either
  // one or neither.
  if (flags & 64) {
    t.map.lookup = lookup.data();
    setLookupSize(t.map, lookup.size());
  }
  // Masks are derived from the two depths only when none were given, so both forms must already be
  // in the transfer.
  if (t.sourceUsed && !(t.map.flags & mapFlag::fullStyle)) setupImplicitColorMasks(t.map, t.source.depth, t.dest.depth);
  if (!q.halftone.empty() && !(q.rule == 0 || q.rule == 5 || q.rule == 10 || q.rule == 15)) {
    t.halftoneUsed = true;
    t.halftone = q.halftone.data();
    t.halftoneHeight = static_cast<int32_t>(q.halftone.size());
  }
  t.destX = q.destX, t.destY = q.destY, t.width = q.width, t.height = q.height;
  t.sourceX = q.sourceX, t.sourceY = q.sourceY;
  t.clipX = q.clipX, t.clipY = q.clipY, t.clipWidth = q.clipWidth, t.clipHeight = q.clipHeight;
  t.sourceAlpha = q.sourceAlpha;
  clipToDestination(t);
  // The transfer runs only if something is left after clipping, and the clip rectangle is first
  // cut to the destination.
  if (clipRange(t)) runTransfer(t);
}

// --- BitBlt objects on a heap -------------------------------------------------------

oop formClass = 0, bitBltClass = 0;

// Most kinds carry one possible flaw each: nil, an Array instead of a form, an odd depth, a
// negative width, a wrong size, a String or a SmallInteger for the bits. Kind 7 is well formed.
oop makeForm(Input& in) {
  const uint32_t kind = in.byte() % 8;
  if (kind == 0) return nilObject;
  if (kind == 1) return fixture::newArray(in.byte() % 5);
  const int32_t depth = (in.byte() & 1 ? -1 : 1) * (kind == 2 ? static_cast<int32_t>(in.byte() % 40) : depths[in.byte() % 6]);
  const int32_t width = static_cast<int32_t>(in.byte() % 50) - (kind == 3 ? 3 : 0);
  const int32_t height = static_cast<int32_t>(in.byte() % 8);
  // Depth 0 would divide by zero and a depth above 32 would give 0 pixels a word, so both count as
  // one pixel a word.
  const int32_t ppw = depth == 0 ? 1 : 32 / std::min(32, std::abs(depth));
  // Each row is rounded up to whole words: width 10 at depth 8 has 4 pixels a word, so (10 + 3) /
  // 4 = 3 words, and height 2 makes 6.
  int64_t words = (int64_t{std::max(width, 0)} + ppw - 1) / ppw * height;
  if (kind == 4) words += static_cast<int32_t>(in.byte() % 3) - 1;  // a wrong size
  // Taking a word away from an empty form would give -1, hence the lower bound.
  std::vector<uint32_t> pixels(static_cast<size_t>(std::max<int64_t>(words, 0)));
  for (auto& w : pixels) w = in.word();
  oop bits = kind == 5 ? fixture::newString(std::string(pixels.size() * 4, 'x')) : fixture::newBitmap(pixels);
  if (kind == 6) bits = smallIntegerFor(static_cast<int32_t>(in.byte() % 4));  // an unknown surface
  // Making the form allocates and may move the bits, so they wait on the remap stack and are read
  // back afterwards.
  pushRemappableOop(bits);
  oop form = fixture::newInstance(formClass);
  bits = popRemappableOop();
  storePointerUnchecked(0, form, bits);
  storePointerUnchecked(1, form, smallIntegerFor(width));
  storePointerUnchecked(2, form, smallIntegerFor(height));
  storePointerUnchecked(3, form, smallIntegerFor(depth));
  return form;
}

oop makeValue(Input& in) {
  const uint32_t kind = in.byte() % 10;
  // The shift keeps even a raw 32-bit coordinate within SmallInteger range; the common small ones
  // become -5 to 14.
  if (kind < 6) return smallIntegerFor(in.coordinate() >> 2);
  if (kind == 6) return nilObject;
  if (kind == 7) return fixture::newFloat(static_cast<double>(in.coordinate()) * 1.37);
  // Up to about 3.0e13, far beyond what 32 bits can hold.
  if (kind == 8) return fixture::newFloat(static_cast<double>(in.word()) * 7.0e3);
  return fixture::newString("x");
}

oop makeMap(Input& in) {
  const uint32_t kind = in.byte() % 6;
  if (kind < 3) return nilObject;
  // One time in three the table has 0 to 19 entries, usually not a power of two; otherwise it has
  // a power of two up to 4096.
  std::vector<uint32_t> table(in.byte() % 3 == 0 ? in.byte() % 20 : size_t{1} << (in.byte() % 13));
  for (auto& w : table) w = in.word();
  if (kind == 3) return fixture::newBitmap(table);
  oop lookup = fixture::newBitmap(table);
  pushRemappableOop(lookup);
  // Half the time there are only three shifts beside the four masks, so the map is incomplete.
  std::vector<uint32_t> shifts(in.byte() % 2 ? 4 : 3);
  for (auto& w : shifts) w = static_cast<uint32_t>(static_cast<int32_t>(in.byte() % 80) - 40);
  oop s = fixture::newBitmap(shifts);
  pushRemappableOop(s);
  std::vector<uint32_t> masks(4);
  for (auto& w : masks) w = in.word();
  oop m = fixture::newBitmap(masks);
  // Pops come in the reverse order of the pushes, and give the places the objects have now.
  s = popRemappableOop();
  lookup = popRemappableOop();
  return fixture::newArrayOf({s, m, kind == 4 ? lookup : nilObject});
}

void heapTransfer(Input& in) {
  static int runs = 0;
  // Every 200 runs the heap is built afresh. The two classes lived in the old one, so they must be
  // made again along with it.
  if (runs++ % 200 == 0 || !formClass) {
    fixture::buildHeap({.heapBytes = 8u << 20});
    formClass = fixture::newClass("Form", fixture::classNamed("Object"), 1, 4);
    // The 27 fields are the indices 0 to 26 filled in below, as the 4 of the other class are those
    // set in makeForm.
    bitBltClass = fixture::newClass("BitBlt", fixture::classNamed("Object"), 1, 27);
    bitblt::setInterpreter(modules::buildInterpreterProxy());
  }
  oop blt = fixture::newInstance(bitBltClass);
  pushRemappableOop(blt);
  // Each value is made (arguments first) while the BitBlt is on the remap stack.
  auto store = [](uint32_t index, oop value) {
    // The value was made before this call and may have moved the BitBlt, so its present place is
    // taken from the remap stack. It goes back at once to be covered while the next value is made.
    oop b = popRemappableOop();
    storePointer(index, b, value);
    pushRemappableOop(b);
  };
  const uint32_t shape = in.byte();
  store(0, makeForm(in));
  if (shape & 1) {
    oop b = popRemappableOop();
    storePointer(1, b, fetchPointer(0, b));  // source and destination one form
    pushRemappableOop(b);
  } else {
    store(1, makeForm(in));
  }
  store(2, shape & 2 ? makeForm(in) : shape & 4 ? fixture::newBitmap(std::vector<uint32_t>(in.byte() % 4, in.word())) : nilObject);
  // The rule runs from -1 to 40, so a negative one is included.
  store(3, smallIntegerFor(static_cast<int32_t>(in.byte() % 42) - 1));
  for (uint32_t i = 4; i < 14; i++) store(i, in.byte() % 3 ? makeValue(in) : nilObject);
  store(14, makeMap(in));
  // Warp corners: mostly near the source, sometimes anywhere in SmallInteger range.
  for (uint32_t i = 15; i < 27; i++) store(i, smallIntegerFor(static_cast<int32_t>(in.word()) >> (in.byte() % 4 ? 12 : 2)));
  blt = popRemappableOop();

  std::vector<oop> operands = {blt};
  void (*primitive)() = bitblt::primitiveCopyBits;
  switch (in.byte() % 6) {
    case 0: case 1: break;
    // The argument is 0 to 255, and one time in eight 200 more, so that it can exceed a byte.
    case 2: operands.push_back(smallIntegerFor(static_cast<int32_t>(in.byte()) + (in.byte() % 8 == 0 ? 200 : 0))); break;
    case 3:
      primitive = bitblt::primitiveDrawLoop;
      operands.push_back(smallIntegerFor(static_cast<int32_t>(in.byte() % 60) - 30));
      operands.push_back(smallIntegerFor(static_cast<int32_t>(in.byte() % 60) - 30));
      break;
    case 4:
      primitive = bitblt::primitiveWarpBits;
      if (in.byte() & 1) {
        operands.push_back(smallIntegerFor(static_cast<int32_t>(in.byte() % 5)));
        pushRemappableOop(blt);
        oop map = in.byte() & 1 ? nilObject : fixture::newBitmap(std::vector<uint32_t>(in.byte() % 300, in.word()));
        blt = popRemappableOop();
        // Making the map may have moved the BitBlt, and the operand list still holds its former
        // place.
        operands[0] = blt;
        operands.push_back(map);
      }
      break;
    default: {
      primitive = bitblt::primitiveDisplayString;
      pushRemappableOop(blt);
      oop xTable = fixture::newArray(1 + in.byte() % 6);
      for (uint32_t i = 0; i < slotCount(xTable); i++) storePointerUnchecked(i, xTable, smallIntegerFor(static_cast<int32_t>(in.byte() % 60) - 5));
      pushRemappableOop(xTable);
      // One time in eight the glyph map is one entry short of covering every byte value.
      oop glyphMap = fixture::newArray(in.byte() % 8 ? 256 : 255);
      // Entries cycle through -1 to 5, while the x table has only 2 to 7 reachable sizes less one,
      // so some glyphs fall outside it.
      for (uint32_t i = 0; i < slotCount(glyphMap); i++) storePointerUnchecked(i, glyphMap, smallIntegerFor(static_cast<int32_t>(i % 7) - 1));
      pushRemappableOop(glyphMap);
      oop string = fixture::newString(std::string(in.byte() % 6, static_cast<char>(in.byte())));
      // All three come off in reverse order, after the last allocation, so the operands below are
      // current.
      glyphMap = popRemappableOop(), xTable = popRemappableOop(), blt = popRemappableOop();
      operands = {blt, string, smallIntegerFor(static_cast<int32_t>(in.byte() % 4)), smallIntegerFor(static_cast<int32_t>(in.byte() % 8)),
                  glyphMap, xTable, smallIntegerFor(static_cast<int32_t>(in.byte() % 5) - 2)};
    }
  }
  static uint32_t stack[16];
  // Pushing advances the pointer before it stores, so entry 0 stays unused and operand i lands at
  // i + 1. The longest list has 7 operands, well within the 16 entries.
  interp::stackPointer = stack;
  for (oop o : operands) interp::push(o);
  // The receiver is not counted as an argument.
  interp::argumentCount = static_cast<int32_t>(operands.size()) - 1;
  // The flag must be set beforehand, or a failure left from an earlier run would be taken for one
  // of this primitive.
  interp::successFlag = true;
  primitive();
  if (!interp::successFlag) {
    check(interp::stackPointer == stack + operands.size(), "a failure moved the stack");
    for (size_t i = 0; i < operands.size(); i++) check(stack[i + 1] == operands[i], "a failure changed the stack");
  } else {
    // On success the receiver and arguments must have given way to a single entry.
    check(interp::stackPointer == stack + 1, "the answer is not alone on the stack");
  }
  std::string error;
  // The heap is checked after failures too, since a primitive may have written something before it
  // gave up.
  if (!verifyHeap(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  if (in.byte() & 1) heapTransfer(in);
  else plainTransfer(in);
  return 0;
}
