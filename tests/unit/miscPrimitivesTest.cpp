// MiscPrimitivePlugin: string primitives against models of python3's
// comparison (through an order table), find and translate; the bitmap
// compression format's encodings and round trips; and every index and
// size check through the real proxy, which fails with the stack and the
// arguments as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "plugins/misc/miscLoops.h"
#include "plugins/misc/miscPlugin.h"
#include "tests/support/heapBuilder.h"
#include "tests/unit/pluginCall.h"
#include "vm/interpreter/interpreter.h"
#include "vm/modules/namedPrimitives.h"

using namespace memory;
using Bytes = std::vector<uint8_t>;

namespace {

// Tests string and bitmap loops twice over: first directly on vectors, then as primitives on
// objects of a fixture heap. The direct tests compare results with models built from standard
// containers over seeded random input, and with byte sequences worked out by hand for the edges of
// the compression format. The primitive tests pass a receiver and arguments through a stack
// helper, which yields the answer object, or 0 when the primitive refuses its arguments. Positions
// are 1-based throughout, and a search that finds nothing answers 0.
Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }
Bytes identity() {
  Bytes t(256);
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  return t;
}
// Lowers only the letters A to Z and maps the other bytes to themselves, so a search or comparison
// through this table ignores ASCII case.
Bytes caseFolding() {
  Bytes t = identity();
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<uint8_t>(c + 32);
  return t;
}

TEST(MiscLoops, CompareThroughAnOrderTable) {
  const Bytes id = identity(), fold = caseFolding();
  struct Case {
    const char *a, *b;
    const Bytes& order;
    // The answers are 1 for less, 2 for equal and 3 for greater. A proper prefix is less than the
    // longer string, and bytes count as unsigned: 0xFF comes after 0x01, where a signed byte would
    // be -1.
    int32_t answer;
  } cases[] = {
      {"abc", "abd", id, 1},  {"abc", "abc", id, 2}, {"abcd", "abc", id, 3}, {"", "", id, 2},
      {"", "a", id, 1},       {"ABC", "abd", fold, 1}, {"abc", "ABC", fold, 2}, {"ABC", "abc", id, 1},
      {"\xff", "\x01", id, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(misc::compareStrings(bytes(c.a), bytes(c.b), c.order), c.answer) << c.a << " " << c.b;

  // Against python's ordering of the mapped byte sequences, with an order
  // table that folds many bytes together.
  std::mt19937 rng(5);
  // Only six order values exist for 256 bytes, so different bytes often compare equal and the
  // result must come from the table, not from the bytes.
  Bytes order(256);
  for (auto& o : order) o = static_cast<uint8_t>(rng() % 6);
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 5, short enough for empty strings and prefixes to turn up often.
    Bytes a(rng() % 6), b(rng() % 6);
    for (auto& x : a) x = static_cast<uint8_t>(rng());
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    Bytes ma, mb;
    for (uint8_t x : a) ma.push_back(order[x]);
    for (uint8_t x : b) mb.push_back(order[x]);
    // Vector comparison is lexicographic on unsigned bytes with a shorter prefix first, which is
    // the order expected of the loop.
    const int32_t expected = ma < mb ? 1 : ma == mb ? 2 : 3;
    ASSERT_EQ(misc::compareStrings(a, b, order), expected);
  }
}

TEST(MiscLoops, SearchesEqualPythonFind) {
  std::mt19937 rng(6);
  const Bytes id = identity(), fold = caseFolding();
  for (int round = 0; round < 3000; ++round) {
    std::string body(rng() % 12, ' '), key(rng() % 4, ' ');
    for (auto& c : body) c = "abAB"[rng() % 4];
    for (auto& c : key) c = "abAB"[rng() % 4];
    // Starts run from 1 to 14 while the body has at most 11 bytes, so some searches begin past the
    // end.
    const int64_t start = 1 + rng() % 14;
    const bool folded = round % 2;
    std::string b = body, k = key;
    if (folded)
      for (auto* s : {&b, &k})
        for (auto& c : *s) c = static_cast<char>(std::tolower(c));
    // python: body.find(key, start - 1) + 1, and 0 for an empty key.
    size_t found = static_cast<size_t>(start) - 1 <= b.size() ? b.find(k, static_cast<size_t>(start) - 1) : std::string::npos;
    // The empty key needs its own case: std::string::find would report a match at the start
    // position, but the loop must answer 0.
    const int32_t expected = key.empty() || found == std::string::npos ? 0 : static_cast<int32_t>(found + 1);
    ASSERT_EQ(misc::findSubstring(bytes(key), bytes(body), start, folded ? fold : id), expected)
        << key << " in " << body << " from " << start;
    // Single bytes: body.find(chr(v), start - 1) + 1.
    const int v = "abAB"[rng() % 4];
    // The single-byte search takes no order table, so its model looks in the original body even in
    // the rounds that fold case.
    found = static_cast<size_t>(start) - 1 <= body.size() ? body.find(static_cast<char>(v), static_cast<size_t>(start) - 1)
                                                          : std::string::npos;
    ASSERT_EQ(misc::indexOfAscii(v, bytes(body), start), found == std::string::npos ? 0 : static_cast<int32_t>(found + 1));
  }
  // This table is a set: a nonzero entry marks its byte as a member.
  Bytes vowels(256);
  for (char c : std::string("aeiou")) vowels[static_cast<uint8_t>(c)] = 1;
  EXPECT_EQ(misc::findFirstInString(bytes("xyzzyo"), vowels, 1), 6);
  EXPECT_EQ(misc::findFirstInString(bytes("axyzo"), vowels, 2), 5);
  EXPECT_EQ(misc::findFirstInString(bytes("axyz"), vowels, 2), 0);
  EXPECT_EQ(misc::findFirstInString(bytes("a"), vowels, 9), 0);
  // The byte 'a' is marked and would match at once, but a table of 255 entries is refused and
  // gives 0.
  EXPECT_EQ(misc::findFirstInString(bytes("aaaa"), Bytes(vowels.begin(), vowels.end() - 1), 1), 0);
  // The value is 353, which cut down to a byte would be 'a'. It has to be compared whole, and so
  // matches nothing.
  EXPECT_EQ(misc::indexOfAscii(256 + 'a', bytes("aaa"), 1), 0);
}

// The numbers of the compression format at the edges of each encoding.
TEST(MiscLoops, CompressionNumbersAroundTheirLimits) {
  // Numbers up to 223 take one byte. Up to 7935 they take two, the first being 224 plus the high
  // part: 7935 is 30 * 256 + 255, hence 254, 255. Larger ones are 255 followed by four bytes, high
  // byte first, so 7936 ends in 31, 0.
  struct Case {
    size_t words;
    Bytes count;
  } cases[] = {
      {223, {223}}, {224, {224, 224}}, {7935, {254, 255}}, {7936, {255, 0, 0, 31, 0}}, {0, {0}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> bitmap(c.words, 0x01020304);
    // Neighbouring words now differ and neither has four equal bytes, so the compressor finds no
    // run and puts the whole bitmap in one literal stretch.
    for (size_t i = 1; i < bitmap.size(); i += 2) bitmap[i] = 0x05060708;  // all literal
    Bytes out(c.words * 4 + 16);
    const size_t size = misc::compressBitmap(bitmap, out);
    ASSERT_GE(size, c.count.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + c.count.size()), c.count) << c.words;
    if (c.words) {
      // The literal stretch's number is words*4+3: 895 and 31743 take the
      // two-byte form, 31747 the five-byte one.
      std::vector<uint32_t> back(c.words);
      // The start index is 1-based and must skip the leading word count, which the decompressor
      // does not read here.
      EXPECT_TRUE(misc::decompressBitmap(back, Bytes(out.begin(), out.begin() + size), 1 + c.count.size()));
      EXPECT_EQ(back, bitmap) << c.words;
    }
  }
  // Runs: 55 equal-byte words are 221 (one byte), 56 are 225 (two bytes);
  // 1983 are 7933, 1984 are 7937.
  struct Run {
    // A run of k equal-byte words is coded as k * 4 + 1, followed by the byte once. For 1983 that
    // is 7933 = 30 * 256 + 253, hence 254, 253; for 1984 it is 7937 = 0x1F01, past the two-byte
    // limit.
    size_t k;
    Bytes code;
  } runs[] = {{55, {221}}, {56, {224, 225}}, {1983, {254, 253}}, {1984, {255, 0, 0, 0x1F, 0x01}}};
  for (const Run& r : runs) {
    std::vector<uint32_t> bitmap(r.k, 0x7A7A7A7A);
    Bytes out(32);
    const size_t size = misc::compressBitmap(bitmap, out);
    Bytes expected = r.code;
    expected.push_back(0x7A);
    // The word count comes first and its length varies with k, so it is found as whatever remains
    // beside the expected run code and data byte.
    const size_t countBytes = size - expected.size();
    EXPECT_EQ(Bytes(out.begin() + countBytes, out.begin() + size), expected) << r.k;
  }
}

TEST(MiscLoops, CompressionRoundTrips) {
  std::vector<uint32_t> zeros(1000, 0);
  Bytes out(64);
  ASSERT_EQ(misc::compressBitmap(zeros, out), 5u);
  // The count 1000 is 3 * 256 + 232, and the run code 1000 * 4 + 1 = 4001 is 15 * 256 + 161. The
  // single zero is the repeated byte.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{224 + 3, 232, 224 + 15, 161, 0}));
  // Filled with 7 so that zeros the decompressor failed to write would show.
  std::vector<uint32_t> back(1000, 7);
  EXPECT_TRUE(misc::decompressBitmap(back, Bytes(out.begin(), out.begin() + 5), 3));
  EXPECT_EQ(back, zeros);

  // Runs of equal-byte and other words, singles and literal stretches.
  std::mt19937 rng(8);
  // The first three words have four equal bytes and the others do not, so both kinds of run occur.
  const uint32_t palette[] = {0, 0xFFFFFFFF, 0x11111111, 0x12345678, 0xCAFEBABE, 0x00FF00FF};
  for (int round = 0; round < 400; ++round) {
    std::vector<uint32_t> bitmap;
    const size_t pieces = rng() % 12;
    for (size_t p = 0; p < pieces; ++p) {
      const uint32_t w = rng() % 3 ? palette[rng() % 6] : static_cast<uint32_t>(rng());
      // Three times in four a piece is a single word, otherwise a run of up to 3000. Eleven long
      // pieces can pass 7935 words, so the word count takes each of its three lengths.
      bitmap.insert(bitmap.end(), rng() % 4 ? 1 : 1 + rng() % 3000, w);
    }
    // An empty output span only measures: the size is returned and nothing is stored. The second
    // call then has to fit exactly and report the same size.
    const size_t size = misc::compressBitmap(bitmap, {});
    Bytes stream(size);
    ASSERT_EQ(misc::compressBitmap(bitmap, stream), size);
    std::vector<uint32_t> back(bitmap.size(), 0xDEADBEEF);
    const size_t countBytes = bitmap.size() < 224 ? 1 : bitmap.size() <= 7935 ? 2 : 5;
    ASSERT_TRUE(misc::decompressBitmap(back, stream, 1 + countBytes)) << round;
    ASSERT_EQ(back, bitmap) << round;
    // A stream cut anywhere inside a run fails and writes nothing.
    if (size > countBytes + 1) {
      // The cut keeps the word count and at least one byte after it, and drops at least the last
      // byte of the stream.
      const size_t cut = countBytes + 1 + rng() % (size - countBytes - 1);
      std::vector<uint32_t> untouched(bitmap.size(), 0xDEADBEEF);
      Bytes truncated(stream.begin(), stream.begin() + cut);
      // A cut between two runs can leave a shorter stream that is still well formed, so the output
      // is compared only when the decompressor refuses. It must then hold none of the runs before
      // the cut.
      if (!misc::decompressBitmap(untouched, truncated, 1 + countBytes))
        ASSERT_EQ(untouched, std::vector<uint32_t>(bitmap.size(), 0xDEADBEEF)) << round;
    }
  }
}

class MiscPrimitives : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::buildHeap();
    // The plugin must receive the proxy before a primitive is called, as the primitives reach
    // their arguments through it; 1 means it was accepted.
    ASSERT_EQ(misc::setInterpreter(modules::buildInterpreterProxy()), 1);
    receiver = nilObject;
  }
  static oop str(std::string_view s) { return fixture::newString(s); }
  static oop byteArray(const Bytes& b) { return fixture::newByteArray(b); }
  static oop integer(int32_t v) { return smallIntegerFor(v); }
  // Takes the length from the object rather than stopping at a zero byte.
  static std::string textOf(oop o) { return {reinterpret_cast<char*>(firstIndexableBytes(o)), byteSizeOf(o)}; }
  // For primitives that answer an integer. A 0 from here is a real result such as "not found",
  // while a refused call is tested as 0u from run.
  int32_t answer(void (*primitive)(), std::initializer_list<oop> receiverAndArgs) {
    return pluginCall::intOf(stack.run(primitive, receiverAndArgs));
  }
  oop run(void (*primitive)(), std::initializer_list<oop> receiverAndArgs) { return stack.run(primitive, receiverAndArgs); }
  pluginCall::Stack stack;
  oop receiver = 0;  // nil, once the heap is built
};

TEST_F(MiscPrimitives, StringPrimitivesThroughTheProxy) {
  EXPECT_STREQ(misc::getModuleName(), "MiscPrimitivePlugin 3 May 2002 (i)");
  oop order = byteArray(identity()), fold = byteArray(caseFolding());
  EXPECT_EQ(answer(misc::primitiveCompareString, {receiver, str("abc"), str("abd"), order}), 1);
  EXPECT_EQ(answer(misc::primitiveCompareString, {receiver, str("abcd"), str("abc"), order}), 3);
  // Both sides go through the folding table, so "LO" matches the "lo" that starts at the second l,
  // position 4.
  EXPECT_EQ(answer(misc::primitiveFindSubstring, {receiver, str("LO"), str("hello world"), integer(1), fold}), 4);
  EXPECT_EQ(answer(misc::primitiveFindSubstring, {receiver, str("o"), str("hello world"), integer(6), order}), 8);
  // A start beyond the end is an unsuccessful search, not a failure. A start below 1 is refused,
  // as the failure tests show.
  EXPECT_EQ(answer(misc::primitiveFindSubstring, {receiver, str("o"), str("hello"), integer(99), order}), 0);
  EXPECT_EQ(answer(misc::primitiveIndexOfAsciiInString, {receiver, integer('l'), str("hello"), integer(4)}), 4);
  EXPECT_EQ(answer(misc::primitiveIndexOfAsciiInString, {receiver, integer('l'), str("hello"), integer(6)}), 0);
  Bytes vowels(256);
  vowels['e'] = vowels['o'] = 1;
  EXPECT_EQ(answer(misc::primitiveFindFirstInString, {receiver, str("hello"), byteArray(vowels), integer(3)}), 5);
  // Every entry is set, so a match would come at position 1, but the table has 300 entries instead
  // of 256 and the answer is 0.
  EXPECT_EQ(answer(misc::primitiveFindFirstInString, {receiver, str("hello"), byteArray(Bytes(300, 1)), integer(1)}), 0);

  // Translation equals python's translate over the slice.
  Bytes upper = identity();
  for (int c = 'a'; c <= 'z'; ++c) upper[c] = static_cast<uint8_t>(c - 32);
  oop s = str("hello world");
  // The string is changed in place and the receiver is answered. Both bounds are included:
  // positions 2 to 7 are "ello w".
  EXPECT_EQ(run(misc::primitiveTranslateStringWithTable, {receiver, s, integer(2), integer(7), byteArray(upper)}), receiver);
  EXPECT_EQ(textOf(s), "hELLO World");
  // A stop one below the start is an empty range, which succeeds and changes nothing. The next
  // call allows the same with the start just past the 11 bytes.
  EXPECT_EQ(run(misc::primitiveTranslateStringWithTable, {receiver, s, integer(9), integer(8), byteArray(upper)}), receiver);
  EXPECT_EQ(run(misc::primitiveTranslateStringWithTable, {receiver, s, integer(12), integer(11), byteArray(upper)}), receiver);
  EXPECT_EQ(textOf(s), "hELLO World");
}

TEST_F(MiscPrimitives, StringEqualityAndHash) {
  // Equality answers only for two byte objects of one class.
  for (auto [a, b, equal] : {std::tuple{"abc", "abc", true}, {"abc", "abd", false}, {"abc", "ab", false},
                             {"", "", true}, {"", "a", false}})
    EXPECT_EQ(run(misc::primitiveStringEquals, {str(a), str(b)}), equal ? trueObject : falseObject) << a << " " << b;
  const Bytes abc = {'a', 'b', 'c'};
  // The ByteArray holds the very same bytes as the string, yet the primitive fails instead of
  // answering false, since the classes differ.
  for (oop other : {byteArray(abc), integer(3), nilObject, fixture::newArray(3)})
    EXPECT_EQ(run(misc::primitiveStringEquals, {str("abc"), other}), 0u);
  EXPECT_EQ(run(misc::primitiveStringEquals, {str("abc")}), 0u);
  // The hash of the image's own loop: h := size, then h * 31 + byte, in 22 bits.
  std::string longer(300, 'z');
  // A byte above 127 tells unsigned from signed reading, which would give another hash.
  longer[7] = '\xff';
  for (const std::string& text : {std::string(""), std::string("a"), std::string("hello"), longer}) {
    int64_t h = static_cast<int64_t>(text.size());
    // Masking at each step keeps h small without changing the low 22 bits, as the loop only
    // multiplies and adds. For "a" it gives 1 * 31 + 97 = 128.
    for (unsigned char c : text) h = (h * 31 + c) & 0x3FFFFF;
    EXPECT_EQ(answer(misc::primitiveStringHash, {str(text)}), h) << text.size();
  }
  EXPECT_EQ(run(misc::primitiveStringHash, {integer(3)}), 0u);
}

TEST_F(MiscPrimitives, StringPrimitivesFailForBadIndicesAndTables) {
  // The table is one entry short of 256, so the byte 255 would have no mapping.
  oop order = byteArray(identity()), shortTable = byteArray(Bytes(255)), s = str("hello");
  EXPECT_EQ(run(misc::primitiveCompareString, {receiver, s, s, shortTable}), 0u);
  EXPECT_EQ(run(misc::primitiveCompareString, {receiver, s, fixture::newArray(2), order}), 0u);
  EXPECT_EQ(run(misc::primitiveCompareString, {receiver, s, s}), 0u);
  EXPECT_EQ(run(misc::primitiveFindFirstInString, {receiver, s, order, integer(0)}), 0u);
  EXPECT_EQ(run(misc::primitiveFindFirstInString, {receiver, s, order, nilObject}), 0u);
  EXPECT_EQ(run(misc::primitiveIndexOfAsciiInString, {receiver, integer('h'), s, integer(0)}), 0u);
  EXPECT_EQ(run(misc::primitiveIndexOfAsciiInString, {receiver, str("h"), s, integer(1)}), 0u);
  EXPECT_EQ(run(misc::primitiveFindSubstring, {receiver, str("l"), s, integer(-3), order}), 0u);
  EXPECT_EQ(run(misc::primitiveFindSubstring, {receiver, str("l"), s, integer(1), shortTable}), 0u);
  // The string has five bytes: the pairs try a start of 0, a stop one past the end and a negative
  // start.
  for (auto [start, stop] : {std::pair{0, 2}, {1, 6}, {-5, 1}})
    EXPECT_EQ(run(misc::primitiveTranslateStringWithTable, {receiver, s, integer(start), integer(stop), order}), 0u)
        << start << ".." << stop;
  EXPECT_EQ(run(misc::primitiveTranslateStringWithTable, {receiver, s, integer(1), integer(5), shortTable}), 0u);
  // A compiled method's bytes are not a string.
  oop method = fixture::newMethod({.bytecodes = {0x78}});
  // The range and table are valid here, so the refusal comes from the kind of object alone.
  EXPECT_EQ(run(misc::primitiveTranslateStringWithTable, {receiver, method, integer(1), integer(1), order}), 0u);
}

TEST_F(MiscPrimitives, Convert8BitSigned) {
  // Two words give room for four 16-bit samples, and the pattern shows which of them are written.
  oop samples = fixture::newBitmap(std::vector<uint32_t>{0xAAAAAAAA, 0xAAAAAAAA});
  EXPECT_EQ(run(misc::primitiveConvert8BitSigned, {receiver, byteArray({0x80, 0x7F, 0x01}), samples}), receiver);
  int16_t s[4];
  std::memcpy(s, firstIndexableBytes(samples), sizeof s);
  // Each byte becomes the high half of a sample: 0x80 gives 0x8000 = -32768, and 0x7F gives 0x7F00
  // = 32512.
  EXPECT_EQ(s[0], -32768);
  EXPECT_EQ(s[1], 32512);
  EXPECT_EQ(s[2], 256);
  EXPECT_EQ(s[3], static_cast<int16_t>(0xAAAA));  // beyond the bytes: untouched
  // Five bytes need ten bytes of samples and the bitmap has eight. The next call has room enough,
  // but its destination holds bytes instead of words.
  EXPECT_EQ(run(misc::primitiveConvert8BitSigned, {receiver, byteArray(Bytes(5)), samples}), 0u);
  EXPECT_EQ(run(misc::primitiveConvert8BitSigned, {receiver, byteArray(Bytes(2)), byteArray(Bytes(8))}), 0u);
}

TEST_F(MiscPrimitives, CompressAndDecompressThroughTheProxy) {
  // Mixes literals, an equal-byte run, a run of a word with differing bytes and a lone equal-byte
  // word.
  const std::vector<uint32_t> words = {1, 2, 0, 0, 0, 0x12345678, 0x12345678, 0x44444444, 9};
  oop bitmap = fixture::newBitmap(words);
  const size_t size = misc::compressBitmap(words, {});
  // Exactly the measured size, so the primitive must need no spare room; one byte less makes it
  // fail.
  oop exact = byteArray(Bytes(size));
  EXPECT_EQ(answer(misc::primitiveCompressToByteArray, {receiver, bitmap, exact}), static_cast<int32_t>(size));
  EXPECT_EQ(run(misc::primitiveCompressToByteArray, {receiver, bitmap, byteArray(Bytes(size - 1))}), 0u);

  oop back = fixture::newBitmap(std::vector<uint32_t>(words.size()));
  // Nine words need a one-byte count, so the runs start at index 2.
  EXPECT_EQ(run(misc::primitiveDecompressFromByteArray, {receiver, back, exact, integer(2)}), receiver);
  for (uint32_t i = 0; i < words.size(); ++i) EXPECT_EQ(fetchWord(i, back), words[i]) << i;

  // Past the bitmap, past the bytes, and an index below 1.
  oop shortBitmap = fixture::newBitmap(std::vector<uint32_t>(words.size() - 1));
  // The bitmap is one word shorter than the nine that the stream describes.
  EXPECT_EQ(run(misc::primitiveDecompressFromByteArray, {receiver, shortBitmap, exact, integer(2)}), 0u);
  Bytes cut(firstIndexableBytes(exact), firstIndexableBytes(exact) + size - 1);
  EXPECT_EQ(run(misc::primitiveDecompressFromByteArray, {receiver, back, byteArray(cut), integer(2)}), 0u);
  EXPECT_EQ(run(misc::primitiveDecompressFromByteArray, {receiver, back, exact, integer(0)}), 0u);
  // 255 announces four more bytes and only two follow, so the number itself is incomplete.
  EXPECT_EQ(run(misc::primitiveDecompressFromByteArray, {receiver, back, byteArray({255, 0, 0}), integer(1)}), 0u);
  // The destination must hold words, and a byte array is refused even with a valid stream.
  EXPECT_EQ(run(misc::primitiveDecompressFromByteArray, {receiver, exact, exact, integer(2)}), 0u);
}

// The old numbered primitives reach the same functions.
TEST_F(MiscPrimitives, ObsoleteNumbersReachThePlugin) {
  oop order = byteArray(identity());
  // primitiveObsoleteIndexed picks the function by this global, so it has to be set before each
  // call: 235 reaches the comparison and 246 the substring search.
  interp::primitiveIndex = 235;
  EXPECT_EQ(answer(modules::primitiveObsoleteIndexed, {receiver, str("abc"), str("abc"), order}), 2);
  interp::primitiveIndex = 246;
  EXPECT_EQ(answer(modules::primitiveObsoleteIndexed, {receiver, str("c"), str("abc"), integer(1), order}), 3);
}

}  // namespace
