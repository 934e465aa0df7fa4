// ZipPlugin through the real interpreter proxy on fixture heaps: loading the
// module, reading and writing the stream objects' fields, and failing with
// the stack and the fields left as they were.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "plugins/zip/zipPlugin.h"
#include "tests/support/heapBuilder.h"
#include "tests/unit/zipHarness.h"
#include "tests/unit/zipSamples.h"
#include "vm/interpreter/interpreter.h"
#include "vm/modules/namedPrimitives.h"
#include "tests/unit/pluginCall.h"

using namespace memory;

namespace {

// Each test gets a fresh 8 MiB heap, a plugin bound to the interpreter proxy and a class whose
// instances stand in for stream objects. A test lays out such a record field by field in the order
// the plugin indexes it, calls a primitive through run, and reads the changed fields back with
// field or bytesOf. run answers 0 on failure, so failing cases compare with 0u and successful ones
// with the oop the primitive leaves. Several tests reuse one record for failing and succeeding
// calls, so the order of the calls within a test matters.
class ZipPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::buildHeap({.heapBytes = 8u << 20});
    // A fatal failure here makes gtest skip the test body, so no primitive is called without a
    // proxy.
    ASSERT_EQ(zip::setInterpreter(modules::buildInterpreterProxy()), 1);
    record = fixture::newClass("ZipTestRecord", fixture::classNamed("Object"), 1, 16);
  }

  // The position in the list is the field index, so the list must follow the order of the zip
  // field constants. Fields past the end of the list keep what newInstance gave them.
  oop newRecord(std::initializer_list<oop> fields) {
    oop r = fixture::newInstance(record);
    uint32_t i = 0;
    for (oop f : fields) storePointerUnchecked(i++, r, f);
    return r;
  }
  static oop integer(int32_t v) { return smallIntegerFor(v); }
  static int32_t field(oop o, uint32_t i) { return smallIntegerValue(fetchPointer(i, o)); }
  static std::vector<uint8_t> bytesOf(oop o) {
    // Copies the bytes out of the heap, so a test can trim the result without touching the object.
    return {firstIndexableBytes(o), firstIndexableBytes(o) + byteSizeOf(o)};
  }

  // Runs a primitive with receiver and arguments; on failure checks the
  // stack and the operands are as they were and answers 0.
  oop run(void (*primitive)(), std::initializer_list<oop> receiverAndArgs) {
    return stack.run(primitive, receiverAndArgs);
  }

  pluginCall::Stack stack;
  oop record = 0;
};

TEST_F(ZipPlugin, IsFoundByNameAndAnswersItsName) {
  EXPECT_EQ(modules::loadFunctionFrom("primitiveInflateDecompressBlock", "ZipPlugin"),
            reinterpret_cast<void*>(zip::primitiveInflateDecompressBlock));
  EXPECT_STREQ(zip::getModuleName(), "ZipPlugin 3 May 2002 (i)");
}

TEST_F(ZipPlugin, Crc32OverARangeOfAByteObject) {
  const uint8_t bytes[] = {'x', 'a', 'b', 'c', 'y'};
  oop data = fixture::newByteArray(bytes);
  // 0xFFFFFFFF is the usual CRC-32 start value. It does not fit the int32_t that integer() takes,
  // so it is passed as a large integer.
  oop start = fixture::newLargePositiveInteger(0xFFFFFFFF);
  // The range is one-based and inclusive: 2 to 4 picks "abc" out of "xabcy".
  oop crc = run(zip::primitiveUpdateGZipCrc32, {nilObject, start, integer(2), integer(4), data});
  ASSERT_NE(crc, 0u);
  interp::successFlag = true;
  // The primitive leaves out the final inversion of CRC-32. The complement of its answer is the
  // standard checksum of "abc", 0x352441C2.
  EXPECT_EQ(~modules::buildInterpreterProxy()->positive32BitOf(crc), 0x352441C2u);
  // The three ranges start below 1, stop before they start, and run past the five bytes.
  for (auto [from, to] : {std::pair{0, 3}, {3, 2}, {1, 6}})
    EXPECT_EQ(run(zip::primitiveUpdateGZipCrc32, {nilObject, start, integer(from), integer(to), data}), 0u)
        << from << ".." << to;
  // An array of pointers is refused as data, and so, on the next line, is a call with the data
  // argument left out.
  EXPECT_EQ(run(zip::primitiveUpdateGZipCrc32, {nilObject, start, integer(1), integer(1), fixture::newArray(2)}), 0u);
  EXPECT_EQ(run(zip::primitiveUpdateGZipCrc32, {nilObject, start, integer(1), integer(1)}), 0u);
}

TEST_F(ZipPlugin, InflatesAFixedBlockThroughTheStreamFields) {
  auto text = zipSamples::text(3000, 8);
  auto compressed = zipSamples::zlibDeflate(text, 6, Z_FIXED);
  // Bit 0 is the final-block flag and bits 1 and 2 the block type, 1 for fixed codes: 1 + (1 << 1)
  // = 3.
  ASSERT_EQ(compressed[0] & 7, 3);  // one final fixed block
  auto ll = zipHarness::fixedLiteralLengths();
  auto literal = *zipHarness::buildDecodeTable(ll, zipHarness::literalValues(ll.size()));
  // Fixed distance codes are all five bits long, and 32 of them fill the code space exactly.
  auto distance = *zipHarness::buildDecodeTable(std::vector<uint8_t>(32, 5), zipHarness::distanceValues(32));
  oop literalTable = fixture::newBitmap(literal), distanceTable = fixture::newBitmap(distance);
  oop out = fixture::newByteArray(std::vector<uint8_t>(4000));
  oop source = fixture::newByteArray(compressed);
  const int32_t size = static_cast<int32_t>(compressed.size());
  // The test has read the three header bits itself, so decoding starts with the other five bits of
  // byte 0 as bit buffer and count, and with one source byte counted as consumed.
  oop s = newRecord({out, nilObject, integer(0), integer(3), integer(compressed[0] >> 3), integer(5),
                     source, integer(1), integer(size)});

  // A field of the wrong kind fails and writes nothing.
  storePointerUnchecked(zip::inflateField::bitCount, s, nilObject);
  EXPECT_EQ(run(zip::primitiveInflateDecompressBlock, {s, literalTable, distanceTable}), 0u);
  EXPECT_EQ(field(s, zip::inflateField::readLimit), 0);
  // Puts the good value back, so that the next failure can come only from the table.
  storePointerUnchecked(zip::inflateField::bitCount, s, integer(5));
  EXPECT_EQ(run(zip::primitiveInflateDecompressBlock, {s, literalTable, out}), 0u) << "a byte table";

  EXPECT_EQ(run(zip::primitiveInflateDecompressBlock, {s, literalTable, distanceTable}), s);
  EXPECT_EQ(field(s, zip::inflateField::readLimit), 3000);
  EXPECT_EQ(field(s, zip::inflateField::state), 1);
  EXPECT_EQ(field(s, zip::inflateField::sourcePosition), size);
  // Fewer than eight bits are left over, so no whole unread byte stays behind in the bit buffer.
  EXPECT_LT(field(s, zip::inflateField::bitCount), 8);
  auto produced = bytesOf(out);
  // The output object holds 4000 bytes and the block fills 3000, so the unused tail is cut off
  // before comparing.
  produced.resize(3000);
  EXPECT_EQ(produced, text);
}

TEST_F(ZipPlugin, DeflatesABlockThroughTheStreamFields) {
  std::vector<uint32_t> table(32768);
  oop input = fixture::newByteArray(std::vector<uint8_t>(1000, 'z'));
  oop head = fixture::newBitmap(table), tail = fixture::newBitmap(table);
  oop literals = fixture::newByteArray(std::vector<uint8_t>(100));
  oop distances = fixture::newBitmap(std::vector<uint32_t>(100));
  oop literalFrequencies = fixture::newBitmap(std::vector<uint32_t>(286));
  oop distanceFrequencies = fixture::newBitmap(std::vector<uint32_t>(30));
  oop s = newRecord({input, integer(1000), integer(1000), nilObject, head, tail, integer(0), integer(0),
                     nilObject, literals, distances, literalFrequencies, distanceFrequencies,
                     integer(0), integer(0)});
  EXPECT_EQ(run(zip::primitiveDeflateBlock, {s, integer(999), integer(128)}), 0u) << "two arguments";
  // A run of 1000 equal bytes gives one literal and then matches at the 258-byte limit: 1 + 3 *
  // 258 + 225 = 1000. That makes five entries, four of them matches, and three uses of code 285,
  // the code for length 258.
  EXPECT_EQ(run(zip::primitiveDeflateBlock, {s, integer(999), integer(128), integer(32)}), falseObject);
  EXPECT_EQ(field(s, zip::deflateField::blockPosition), 1000);
  EXPECT_EQ(field(s, zip::deflateField::literalCount), 5);
  EXPECT_EQ(field(s, zip::deflateField::matchCount), 4);
  EXPECT_EQ(fetchWord(285, literalFrequencies), 3u);

  // A hash table of the wrong size must be refused. The position goes back to 0 so there is input
  // to work on again, and the unchanged count of 5 shows that nothing was written.
  storePointerUnchecked(zip::deflateField::hashTail, s, fixture::newBitmap(std::vector<uint32_t>(100)));
  storePointerUnchecked(zip::deflateField::blockPosition, s, integer(0));
  EXPECT_EQ(run(zip::primitiveDeflateBlock, {s, integer(999), integer(128), integer(32)}), 0u);
  EXPECT_EQ(field(s, zip::deflateField::literalCount), 5);

  EXPECT_EQ(run(zip::primitiveDeflateUpdateHashTable, {nilObject, head, integer(500)}), nilObject);
  // Entries are unsigned words, so a plain subtraction of 500 from a smaller one would wrap. Word
  // 0 must read 0.
  EXPECT_EQ(fetchWord(0, head), 0u);
  EXPECT_EQ(run(zip::primitiveDeflateUpdateHashTable, {nilObject, input, integer(500)}), 0u);
}

TEST_F(ZipPlugin, SendsABlockAndMovesBothEntryStreams) {
  auto fixed = zipHarness::treeFor(zipHarness::fixedLiteralLengths());
  auto dist = zipHarness::treeFor(std::vector<uint8_t>(30, 5));
  // A zero distance marks a literal. The middle entry has distance 1, so its byte 5 is a match
  // length less 3, that is 8 bytes.
  const std::vector<uint8_t> literalBytes = {'a', 5, 'b'};
  oop literalStream = newRecord({fixture::newByteArray(literalBytes), integer(0), integer(3)});
  oop distanceStream = newRecord({fixture::newBitmap(std::vector<uint32_t>{0, 1, 0}), integer(0), integer(3)});
  oop literalTree = newRecord({fixture::newBitmap(fixed.lengths), fixture::newBitmap(fixed.codes)});
  oop distanceTree = newRecord({fixture::newBitmap(dist.lengths), fixture::newBitmap(dist.codes)});
  oop out = fixture::newByteArray(std::vector<uint8_t>(16));
  oop encoder = newRecord({out, integer(0), integer(16), nilObject, integer(0), integer(0)});

  // Both entry streams are read in step, so a literal position of 0 with a distance position of 1
  // must fail.
  storePointerUnchecked(zip::entryStreamField::position, distanceStream, integer(1));
  EXPECT_EQ(run(zip::primitiveZipSendBlock, {encoder, literalStream, distanceStream, literalTree, distanceTree}), 0u)
      << "positions disagree";
  storePointerUnchecked(zip::entryStreamField::position, distanceStream, integer(0));
  // The answer counts the bytes the entries stand for, not the bits sent: 1 + 8 + 1 = 10.
  EXPECT_EQ(run(zip::primitiveZipSendBlock, {encoder, literalStream, distanceStream, literalTree, distanceTree}),
            integer(10));
  EXPECT_EQ(field(literalStream, zip::entryStreamField::position), 3);
  EXPECT_EQ(field(distanceStream, zip::entryStreamField::position), 3);
  // With fixed codes 'a' and 'b' take 8 bits each, the length 7 and the distance 5, which makes
  // 28. Adding whole bytes and pending bits gives the total however many bytes have been flushed.
  EXPECT_EQ(field(encoder, zip::encoderField::position) * 8 + field(encoder, zip::encoderField::bitCount), 28);
}

}  // namespace
