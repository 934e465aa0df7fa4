// ZipPlugin's module entries, export rows and primitives: the thin layer
// between the image's stream objects and the inner loops of zipCodec.h.
//
// Buffers are taken only from byte objects of formats 8-11 (never from a
// compiled method, whose literal frame must not be written) and from word
// objects of format 6. Every field value written back is checked to fit a
// SmallInteger before the first store, so a failure writes nothing.
#include "plugins/zip/zipPlugin.h"

#include <optional>
#include <span>

#include "plugins/zip/zipCodec.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/pluginSupport.h"

namespace zip {
using pluginSupport::takes;
using pluginSupport::isWords;
using pluginSupport::isBytes;
namespace {

// Moves a call's arguments from the interpreter stack and the fields of image objects into the
// codec's records, runs one inner loop and puts the changed scalars back. Buffers go in as spans
// over the objects' own memory, so what a loop writes there takes effect at once, while scalars
// are copies that count only after the final stores. The primitives share this proxy pointer, so
// setInterpreter has to run before them. They pop their operands last, once nothing more can fail,
// so a failing call leaves its operands on the stack.
InterpreterProxy* vm;

std::optional<std::span<uint8_t>> bytesOf(oop o) {
  if (!isBytes(vm, o)) return std::nullopt;
  return std::span<uint8_t>(static_cast<uint8_t*>(vm->firstIndexableFieldAddress(o)),
                            static_cast<size_t>(vm->byteCountOf(o)));
}
// The span's length counts 32-bit words, not bytes, so the codec's table sizes compare with it
// directly.
std::optional<std::span<uint32_t>> wordsOf(oop o) {
  if (!isWords(vm, o)) return std::nullopt;
  return std::span<uint32_t>(static_cast<uint32_t*>(vm->firstIndexableFieldAddress(o)),
                             static_cast<size_t>(vm->slotCountOf(o)));
}

// A pointer object with at least `fields` fields.
bool isRecord(oop o, int32_t fields) {
  // The tests run in this order because a SmallInteger is no object and has no slots to count.
  // Passing is the precondition for Fields, which does not check field indices itself.
  return !vm->isSmallIntegerOop(o) && vm->isPointerObject(o) && vm->slotCountOf(o) >= fields;
}

// Reads fields of one record, remembering any failure.
struct Fields {
  oop record;
  // Sticky: a later good field cannot set it back to true. Callers can therefore read a whole
  // record in a row and test this once, before using any of the values.
  bool ok = true;
  std::span<uint8_t> bytes(int32_t index) {
    auto b = bytesOf(vm->pointerOfField(index, record));
    ok = ok && b.has_value();
    // A failed read yields an empty span, a harmless placeholder until the caller tests ok.
    return b.value_or(std::span<uint8_t>{});
  }
  std::span<uint32_t> words(int32_t index) {
    auto w = wordsOf(vm->pointerOfField(index, record));
    ok = ok && w.has_value();
    return w.value_or(std::span<uint32_t>{});
  }
  int64_t integer(int32_t index) {
    oop value = vm->pointerOfField(index, record);
    ok = ok && vm->isSmallIntegerOop(value);
    // After any failure, even of an earlier field, this answers 0 without decoding the value. A 0
    // therefore means a real field value only while ok is true.
    return ok ? vm->integerOf(value) : 0;
  }
};

// A SmallInteger has 31 bits, so the range runs from -1073741824 to 1073741823; 1073741824 is
// already refused.
bool fitsSmallInteger(int64_t value) { return value >= -(int64_t{1} << 30) && value < (int64_t{1} << 30); }

// N is deduced from the braced list at the call, so a further field needs only one more element.
// Unsigned values such as bitBuffer must be cast there, since a braced list does not allow the
// narrowing to int64_t.
template <size_t N>
bool allFit(const int64_t (&values)[N]) {
  for (int64_t v : values)
    if (!fitsSmallInteger(v)) return false;
  return true;
}

// The value must have passed allFit first, because the cast to 32 bits does not check the range.
void store(oop record, int32_t index, int64_t value) {
  vm->storeIntegerIntoField(index, record, static_cast<int32_t>(value));
}

}  // namespace

int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }

const char* getModuleName() { return "ZipPlugin 3 May 2002 (i)"; }

// deflate stream; last index, chain length, good match -> true when the block is full
void primitiveDeflateBlock() {
  if (!takes(vm, 3)) return;
  // Arguments lie on the stack in reverse: the last one is at offset 0 and the receiver is below
  // them, here at 3. A bad integer argument sets the proxy's failure flag, which is tested once
  // after all the reads.
  const int64_t goodMatch = vm->stackIntegerAt(0);
  const int64_t chainLength = vm->stackIntegerAt(1);
  const int64_t lastIndex = vm->stackIntegerAt(2);
  const oop rcvr = vm->stackObjectAt(3);
  if (vm->hasFailed() || !isRecord(rcvr, deflateField::count)) return vm->failPrimitive();
  Fields f{rcvr};
  DeflateStream s;
  s.collection = f.bytes(deflateField::collection);
  s.position = f.integer(deflateField::position);
  s.hashHead = f.words(deflateField::hashHead);
  s.hashTail = f.words(deflateField::hashTail);
  s.hashValue = f.integer(deflateField::hashValue);
  s.blockPosition = f.integer(deflateField::blockPosition);
  s.literals = f.bytes(deflateField::literals);
  s.distances = f.words(deflateField::distances);
  s.literalFrequencies = f.words(deflateField::literalFrequencies);
  s.distanceFrequencies = f.words(deflateField::distanceFrequencies);
  s.literalCount = f.integer(deflateField::literalCount);
  s.matchCount = f.integer(deflateField::matchCount);
  if (!f.ok) return vm->failPrimitive();
  const DeflateAnswer answer = deflateBlock(s, lastIndex, chainLength, goodMatch);
  // moreInput is a success too and ends up as false on the stack; only failed, or a result too
  // large for its field, makes the primitive fail.
  if (answer == DeflateAnswer::failed ||
      !allFit({s.hashValue, s.blockPosition, s.literalCount, s.matchCount}))
    return vm->failPrimitive();
  // Only these four scalars go back. The hash tables, literals, distances and frequencies were
  // changed in place through their spans, and position is only an input.
  store(rcvr, deflateField::hashValue, s.hashValue);
  store(rcvr, deflateField::blockPosition, s.blockPosition);
  store(rcvr, deflateField::literalCount, s.literalCount);
  store(rcvr, deflateField::matchCount, s.matchCount);
  // Drops three arguments and the receiver, so that the boolean takes the receiver's place.
  vm->pop(4);
  vm->pushBoolean(answer == DeflateAnswer::blockFull);
}

// any; table (word object), delta -> the receiver
void primitiveDeflateUpdateHashTable() {
  if (!takes(vm, 2)) return;
  const int64_t delta = vm->stackIntegerAt(0);
  auto table = wordsOf(vm->stackAt(1));
  // The order matters: the table is changed in place, so updateHashTable must come last, after the
  // argument checks have passed.
  if (vm->hasFailed() || !table || !updateHashTable(*table, delta)) return vm->failPrimitive();
  // Only the two arguments go; the receiver stays on top as the answer.
  vm->pop(2);
}

// inflate stream; literal/length table, distance table -> the receiver
void primitiveInflateDecompressBlock() {
  if (!takes(vm, 2)) return;
  auto distanceTable = wordsOf(vm->stackAt(0));
  auto literalTable = wordsOf(vm->stackAt(1));
  const oop rcvr = vm->stackObjectAt(2);
  if (vm->hasFailed() || !distanceTable || !literalTable || !isRecord(rcvr, inflateField::count))
    return vm->failPrimitive();
  Fields f{rcvr};
  InflateStream s;
  s.output = f.bytes(inflateField::collection);
  s.readLimit = f.integer(inflateField::readLimit);
  s.state = f.integer(inflateField::state);
  // The cast to 32 bits keeps a negative field from being sign-extended into the 64-bit buffer: -1
  // becomes 0xFFFFFFFF, with the upper 32 bits clear.
  s.bitBuffer = static_cast<uint32_t>(f.integer(inflateField::bitBuffer));
  s.bitCount = f.integer(inflateField::bitCount);
  s.source = f.bytes(inflateField::source);
  s.sourcePosition = f.integer(inflateField::sourcePosition);
  s.sourceLimit = f.integer(inflateField::sourceLimit);
  // The short circuit keeps inflateBlock from running on placeholder values. Pending bits that
  // amount to 2^30 or more afterwards do not fit the field and fail the call.
  if (!f.ok || !inflateBlock(s, *literalTable, *distanceTable) ||
      !allFit({s.readLimit, s.state, static_cast<int64_t>(s.bitBuffer), s.bitCount, s.sourcePosition}))
    return vm->failPrimitive();
  store(rcvr, inflateField::readLimit, s.readLimit);
  store(rcvr, inflateField::state, s.state);
  store(rcvr, inflateField::bitBuffer, static_cast<int64_t>(s.bitBuffer));
  store(rcvr, inflateField::bitCount, s.bitCount);
  store(rcvr, inflateField::sourcePosition, s.sourcePosition);
  vm->pop(2);
}

// encoder stream; literal stream, distance stream, literal tree, distance
// tree -> the number of input bytes the written entries stand for
void primitiveZipSendBlock() {
  if (!takes(vm, 4)) return;
  const oop distanceTreeOop = vm->stackObjectAt(0);
  const oop literalTreeOop = vm->stackObjectAt(1);
  const oop distanceStream = vm->stackObjectAt(2);
  const oop literalStream = vm->stackObjectAt(3);
  const oop rcvr = vm->stackObjectAt(4);
  if (vm->hasFailed() || !isRecord(rcvr, encoderField::count) ||
      !isRecord(literalStream, entryStreamField::count) ||
      !isRecord(distanceStream, entryStreamField::count) ||
      !isRecord(literalTreeOop, treeField::count) || !isRecord(distanceTreeOop, treeField::count))
    return vm->failPrimitive();
  Fields encoderFields{rcvr}, literalFields{literalStream}, distanceFields{distanceStream},
      literalTreeFields{literalTreeOop}, distanceTreeFields{distanceTreeOop};
  EncoderStream e;
  e.output = encoderFields.bytes(encoderField::collection);
  e.position = encoderFields.integer(encoderField::position);
  e.bitBuffer = static_cast<uint32_t>(encoderFields.integer(encoderField::bitBuffer));
  e.bitCount = encoderFields.integer(encoderField::bitCount);
  BlockEntries entries;
  entries.literals = literalFields.bytes(entryStreamField::collection);
  entries.position = literalFields.integer(entryStreamField::position);
  entries.readLimit = literalFields.integer(entryStreamField::readLimit);
  entries.distances = distanceFields.words(entryStreamField::collection);
  const int64_t distancePosition = distanceFields.integer(entryStreamField::position);
  const int64_t distanceReadLimit = distanceFields.integer(entryStreamField::readLimit);
  CodeTree literalTree{literalTreeFields.words(treeField::bitLengths), literalTreeFields.words(treeField::codes)};
  CodeTree distanceTree{distanceTreeFields.words(treeField::bitLengths), distanceTreeFields.words(treeField::codes)};
  // Entry i of the literals belongs to entry i of the distances, so both streams must agree on
  // position and limit. With the literals at 41 and the distances at 40 the call fails before any
  // output is written.
  if (!encoderFields.ok || !literalFields.ok || !distanceFields.ok || !literalTreeFields.ok ||
      !distanceTreeFields.ok || distancePosition != entries.position ||
      distanceReadLimit != entries.readLimit)
    return vm->failPrimitive();
  const SendResult r = sendBlock(e, entries, literalTree, distanceTree);
  if (!r.ok || !allFit({e.position, static_cast<int64_t>(e.bitBuffer), e.bitCount, r.reachedIndex, r.byteCount}))
    return vm->failPrimitive();
  store(rcvr, encoderField::position, e.position);
  store(rcvr, encoderField::bitBuffer, static_cast<int64_t>(e.bitBuffer));
  store(rcvr, encoderField::bitCount, e.bitCount);
  // Both streams get the same new position; if only one moved, the next call would fail the
  // equality check above.
  store(literalStream, entryStreamField::position, r.reachedIndex);
  store(distanceStream, entryStreamField::position, r.reachedIndex);
  vm->pop(5);
  vm->pushInteger(static_cast<int32_t>(r.byteCount));
}

// any; crc, start index, stop index (1-based), byte object -> the new crc
void primitiveUpdateGZipCrc32() {
  if (!takes(vm, 4)) return;
  auto bytes = bytesOf(vm->stackAt(0));
  const int64_t stop = vm->stackIntegerAt(1);
  const int64_t start = vm->stackIntegerAt(2);
  const uint32_t crc = vm->positive32BitOf(vm->stackAt(3));
  // Both indices are inclusive, so start equal to stop means one byte, and an empty range is a
  // failure.
  if (vm->hasFailed() || !bytes || start <= 0 || start > stop ||
      stop > static_cast<int64_t>(bytes->size()))
    return vm->failPrimitive();
  // Turns the 1-based inclusive range into offset and length: start 3 and stop 5 give offset 2 and
  // length 3.
  const uint32_t result = updateCrc32(crc, bytes->subspan(start - 1, stop - start + 1));
  // A CRC uses all 32 bits and may exceed the SmallInteger range, so it cannot go through
  // pushInteger like the byte count of primitiveZipSendBlock.
  const oop answer = vm->positive32BitFor(result);  // may allocate; nothing held across it
  if (vm->hasFailed()) return;
  vm->pop(5);
  vm->push(answer);
}

namespace {
constexpr modules::ModuleRows rows{"ZipPlugin"};
// Rows made with entry have C arguments or results; rows made with primitive take no parameters
// and communicate through the interpreter stack. A new primitive needs a row here as well as its
// declaration in the header.
const modules::ExportRow exports[] = {
    rows.entry("getModuleName", getModuleName),
    rows.entry("setInterpreter", setInterpreter),
    rows.primitive("primitiveDeflateBlock", primitiveDeflateBlock),
    rows.primitive("primitiveDeflateUpdateHashTable", primitiveDeflateUpdateHashTable),
    rows.primitive("primitiveInflateDecompressBlock", primitiveInflateDecompressBlock),
    rows.primitive("primitiveUpdateGZipCrc32", primitiveUpdateGZipCrc32),
    rows.primitive("primitiveZipSendBlock", primitiveZipSendBlock),
};
MORROW_EXPORTS(exports);
}  // namespace

}  // namespace zip
