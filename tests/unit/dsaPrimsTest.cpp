// DSAPrims: SHA-1 block functions against digests from python3's hashlib,
// digit multiply and divide against python3's * and divmod, and the
// operand checks through the real proxy (failures leave everything as it was).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "plugins/dsa/dsaDigits.h"
#include "plugins/dsa/dsaPlugin.h"
#include "tests/support/heapBuilder.h"
#include "tests/unit/pluginCall.h"
#include "vm/modules/namedPrimitives.h"

using namespace memory;
using Bytes = std::vector<uint8_t>;

namespace {

// SHA-1 as the image computes it: padding here, blocks by the loops (those
// in use on this machine, or the portable ones).
std::string sha1Hex(const Bytes& message, bool portable = false) {
  // The padding brings the length to a multiple of 64: 0x80, zeros up to 56 mod 64, then the bit
  // count in eight bytes, high byte first. For "abc" that is 3 + 1 + 52 + 8 = 64, one block; a
  // 56-byte message needs two, 56 + 1 + 63 + 8 = 128.
  Bytes m = message;
  // Counted from the message, not from m, which the padding lengthens.
  const uint64_t bits = uint64_t{message.size()} * 8;
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  for (int shift = 56; shift >= 0; shift -= 8) m.push_back(static_cast<uint8_t>(bits >> shift));
  uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  uint32_t schedule[80];
  // The hash loop updates state in place, so a block starts from the result of the blocks before
  // it and their order matters. The schedule is filled anew for each block. The fixed-size span
  // stays in bounds because m.size() is now a multiple of 64.
  for (size_t i = 0; i < m.size(); i += 64) {
    const std::span<const uint8_t, 64> block(m.data() + i, 64);
    if (portable) {
      dsa::expandBlockPortable(block, schedule);
      dsa::hashBlockPortable(schedule, state);
    } else {
      dsa::expandBlock(block, schedule);
      dsa::hashBlock(schedule, state);
    }
  }
  std::string hex;
  char digits[9];
  // %08x keeps a word's leading zeros, without which the digest could come out shorter than 40
  // digits. The comma makes both steps the loop's body.
  for (uint32_t w : state) snprintf(digits, sizeof digits, "%08x", w), hex += digits;
  return hex;
}

// Bytes keep the order of the string, so "54b4" gives 54, b4, which read least significant byte
// first is 0xb454. An odd last digit is dropped.
Bytes fromHex(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

TEST(DsaDigits, Sha1EqualsHashlibForLengths0To200And1MB) {
  EXPECT_EQ(sha1Hex({}), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1Hex({'a', 'b', 'c'}), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // The message of length L has byte i = (31 i + L) mod 256; hashlib's digest
  // of the 201 raw digests end to end:
  Bytes digests;
  // These lengths cross the padding's borders: 55 bytes still fit one block, 56 need two, 119 fit
  // two and 120 need three.
  for (size_t length = 0; length <= 200; ++length) {
    Bytes m(length);
    for (size_t i = 0; i < length; ++i) m[i] = static_cast<uint8_t>(i * 31 + length);
    Bytes d = fromHex(sha1Hex(m));
    digests.insert(digests.end(), d.begin(), d.end());
  }
  EXPECT_EQ(sha1Hex(digests), "62ab55fe3641de9b5416a8149ab4d38b944673fb");
  Bytes mb(1 << 20);
  // i * 31 alone repeats every 256 bytes, which would make every fourth block equal; adding i >>
  // 10 shifts the pattern by one from one kilobyte to the next.
  for (size_t i = 0; i < mb.size(); ++i) mb[i] = static_cast<uint8_t>(i * 31 + (i >> 10));
  EXPECT_EQ(sha1Hex(mb), "f2a270a96d1a31ed1c2914520ae18890f60aec71");
  EXPECT_EQ(sha1Hex(mb, true), "f2a270a96d1a31ed1c2914520ae18890f60aec71");
  EXPECT_EQ(sha1Hex(digests, true), "62ab55fe3641de9b5416a8149ab4d38b944673fb");
}

// The compression takes the schedule as given, so words that are no
// message's expansion must hash alike on every path too.
TEST(DsaDigits, ShaInstructionsAnswerThePortableWordsForAnyInput) {
  if (!dsa::hasShaInstructions()) GTEST_SKIP() << "no SHA instructions on this CPU";
  // The fixed seed gives the same blocks on every run, so the round number in a failure message is
  // enough to reproduce it.
  std::mt19937 random(14);
  for (int round = 0; round < 200; ++round) {
    uint8_t block[64];
    for (auto& b : block) b = static_cast<uint8_t>(random());
    uint32_t fast[80], portable[80];
    dsa::expandBlock(block, fast);
    dsa::expandBlockPortable(block, portable);
    ASSERT_EQ(0, memcmp(fast, portable, sizeof fast)) << "round " << round;
    // Replaces the expansion just compared with arbitrary words; both compressions below then read
    // this same array.
    for (auto& w : fast) w = static_cast<uint32_t>(random());
    uint32_t h1[5], h2[5];
    // Both states must start equal, since each compression updates its own in place.
    for (int i = 0; i < 5; ++i) h1[i] = h2[i] = static_cast<uint32_t>(random());
    dsa::hashBlock(fast, h1);
    dsa::hashBlockPortable(fast, h2);
    ASSERT_EQ(0, memcmp(h1, h2, sizeof h1)) << "round " << round;
  }
}

// Hex strings are least significant byte first, as the objects hold them.
struct MultiplyCase {
  // The product has as many bytes as both operands together, zero top bytes included. In the first
  // case 0x1b * 0x9d = 27 * 157 = 4239 = 0x108f, held as 8f, 10.
  const char *c, *b, *product;
};
constexpr MultiplyCase multiplyCases[] = {
    {"1b", "9d", "8f10"},
    {"0aa5dcb3b12155c1a6", "2ecef0863aefbaf01726373fb1ce6745bc",
     "ccb3d3d32be47ce0187f0016a89c7dca12a17ce4dc1c3f30a37a"},
    {"05817a414606804a8f50ebbbfc9b9712322e90a8fd422273b29e904dca4c7477f8e629afdc4271df62678c650fb5d064bf530bc7f730afe82a6f4f1e34d07543",
     "d6f72739b2a8eddee748c6e698f7ce508007a85b4e4fcfce21baa9425be0545cdb60e5cd4a7dfaa107bab4a19d2f2a84fff85226cc9a3a294923248d69c159aa",
     "2eada6b3c545d519319981ad4cdd067394a2764c7f41424bb5af6bebd1ba5102103d21633fb5ea9e35076932afcc77f7cff19fb1c028fea4c5636c22ed1476771b60dbc4e2286be994bc7a706e2e2261ec971b285334ee39572c013c07b493f58476d084221173a7285176460bc6a0f0b7970609aeffc5d43463baa02fe3e32c"},
    // c has zero bytes inside (skipped rows) and a short b.
    {"97d7fba914077c46780c002a5d07b7020ab3d5a6a560e7119ca77e1f926a469856", "81141d0715",
     "176fdae18002b3840da3b9a670c5827ed5eae48a6e1200437cef107dd3e59ce268dac6e51c07"},
};

// Divisors have the high bit of their top byte set, as the image passes
// them; the remainder starts as the dividend with one more (zero) byte.
struct DivideCase {
  // The quotient has one byte more than the difference in length, for the zero byte added to the
  // dividend. First case: 0x462872 / 0xb454 is 4597874 / 46164 = 99 (0x63, held as 63, 00),
  // remainder 27638 = 0x6bf6, held as f6, 6b.
  const char *dividend, *divisor, *quotient, *remainder;
};
constexpr DivideCase divideCases[] = {
    {"722846", "54b4", "6300", "f66b"},
    {"3ceda4da632d5efa96dfc261024c57679a2f5295", "33fe8cfd42ab2eef", "4a49a55c69d6666ae0fed19f00",
     "7ee78730949519d1"},
    {"093d4b70e7377be5762a879bdd3a2a182c6962dfa39c0fa4c298d7af010cdbe258538d1c6df42a945938ce9682c42da398163ca211fd3f5d86fe622e58a366dd",
     "e2743c183aa33bbf9f7ef2df6ca3937c752e8783049018ace3699f31832a55c5",
     "f0519daafdc1129646116fa28fdf9cb1754c5b5e1fa6de76d0aa90a49549391f01",
     "292708d4b9e771e401d2986256d12ef2d30fdd476b7ea5812d800135521fc987"},
    {"32a7dd735524c69f8229db3746d8177cd09459cc24ef04482d771f8008cd2e4127b9381ad1f4051f",
     "5ad670d1b988cdff0fc8eb165a66544775e8d9471f92471e8bd62a0757316629eb0087bd3f70e9", "2200",
     "3e2fe1a2a7fb79a662978a2c4f40e2023db56841fd868342b3f86e8c793f9cc1eb994aee590c05"},
};

// The remainder is the whole dividend buffer after the division, so it is longer than the divisor;
// the callers check its low and high parts apart.
struct Division {
  Bytes quotient, remainder;
};
// Divides a copy of the dividend, which bigDivide turns into the remainder in place. The divisor
// may be at most one byte longer than the dividend, or the quotient's size would wrap around below
// zero.
Division divide(Bytes dividend, const Bytes& divisor) {
  dividend.push_back(0);
  Bytes quotient(dividend.size() - divisor.size());
  // An expectation does not stop the helper: if the shape were refused, the division below would
  // still run.
  EXPECT_TRUE(dsa::bigDivideFits(dividend.size(), divisor, quotient.size()));
  dsa::bigDivide(dividend, divisor, quotient);
  return {quotient, dividend};
}

TEST(DsaDigits, MultiplyAndDivideEqualPython) {
  for (const auto& t : multiplyCases) {
    Bytes c = fromHex(t.c), b = fromHex(t.b), product(c.size() + b.size());
    dsa::bigMultiply(c, b, product);
    EXPECT_EQ(product, fromHex(t.product)) << t.c << " * " << t.b;
  }
  for (const auto& t : divideCases) {
    Bytes divisor = fromHex(t.divisor);
    Division d = divide(fromHex(t.dividend), divisor);
    EXPECT_EQ(d.quotient, fromHex(t.quotient)) << t.dividend << " / " << t.divisor;
    // The low bytes, as many as the divisor has, carry the remainder; whatever lies above them
    // must have been reduced to zero.
    Bytes low(d.remainder.begin(), d.remainder.begin() + divisor.size());
    EXPECT_EQ(low, fromHex(t.remainder));
    EXPECT_TRUE(std::all_of(d.remainder.begin() + divisor.size(), d.remainder.end(), [](uint8_t x) { return !x; }));
  }
}

// (a * b + r) divided by b gives back a and r, over random shapes that
// reach the estimate's corrections and the add-back step.
TEST(DsaDigits, DivisionUndoesMultiplication) {
  std::mt19937 rng(14);
  for (int round = 0; round < 3000; ++round) {
    // Divisors get 2 to 13 bytes and quotients 1 to 20. The lower bound of two matters: the
    // primitive refuses a one-byte divisor.
    const size_t nb = 2 + rng() % 12, na = 1 + rng() % 20;
    Bytes a(na), b(nb), r(nb);
    // Bytes near 0 and 255 make the estimate's corner cases frequent.
    auto pick = [&] {
      // A quarter of the bytes are 0, a quarter 255, and the rest come from bits 8 to 15 of the
      // random word.
      uint32_t x = rng();
      return static_cast<uint8_t>(x % 4 == 0 ? 0 : x % 4 == 1 ? 255 : x >> 8);
    };
    for (auto& x : a) x = pick();
    for (auto& x : b) x = pick();
    b.back() |= 0x80;
    for (auto& x : r) x = pick();
    // r := r mod b by one conditional subtraction (r < 2b since both have nb bytes, b >= 2^(8nb-1)).
    Bytes check(r);
    int borrow = 0;
    // Computes r - b byte by byte from the low end; the cast wraps a negative digit. For r =
    // 0x9010 and b = 0x8020 the low byte is 0x10 - 0x20, stored as 0xf0 with a borrow, and the
    // high byte 0x90 - 0x80 - 1 = 0x0f, giving 0x0ff0.
    for (size_t i = 0; i < nb; ++i) {
      int v = check[i] - b[i] - borrow;
      borrow = v < 0;
      check[i] = static_cast<uint8_t>(v);
    }
    // A borrow left at the end means r was below b already and stays as it is. Without r < b the
    // division would answer a quotient above a.
    if (!borrow) r = check;
    Bytes n(na + nb);
    dsa::bigMultiply(a, b, n);
    // Adds r into the low nb bytes and lets the carry run through the rest. A sum is at most 255 +
    // 255 + 1 = 511, so the carry is 0 or 1.
    unsigned carry = 0;
    for (size_t i = 0; i < n.size(); ++i) {
      unsigned v = n[i] + (i < nb ? r[i] : 0) + carry;
      n[i] = static_cast<uint8_t>(v);
      carry = v >> 8;
    }
    // Holds because r < b gives a * b + r < (a + 1) * b, and a + 1 is at most 256^na.
    ASSERT_EQ(carry, 0u);  // a * b + r < 256^(na + nb)
    Division d = divide(n, b);
    // divide() adds a byte to the na + nb of n, so the quotient has na + 1 bytes; the top one must
    // be zero.
    Bytes q(d.quotient.begin(), d.quotient.begin() + na);
    ASSERT_EQ(q, a) << "round " << round;
    ASSERT_TRUE(std::all_of(d.quotient.begin() + na, d.quotient.end(), [](uint8_t x) { return !x; }));
    ASSERT_EQ(Bytes(d.remainder.begin(), d.remainder.begin() + nb), r) << "round " << round;
  }
}

// Runs the primitives on heap objects. run() takes the receiver first, then the arguments, and the
// tests read an answer of 0 as failure and the receiver as success.
class DsaPrims : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::buildHeap();
    // The plugin must have its proxy before a primitive runs. As a fatal assertion in SetUp, a
    // refusal here keeps the test body from running.
    ASSERT_EQ(dsa::setInterpreter(modules::buildInterpreterProxy()), 1);
  }
  static oop large(const Bytes& bytes) {
    oop o = fixture::newInstance(fixture::classNamed("LargePositiveInteger"), static_cast<uint32_t>(bytes.size()));
    // An empty vector may have a null data pointer, which memcpy must not be given even for a
    // length of zero.
    if (!bytes.empty()) std::memcpy(firstIndexableBytes(o), bytes.data(), bytes.size());
    return o;
  }
  static Bytes bytesOf(oop o) { return {firstIndexableBytes(o), firstIndexableBytes(o) + byteSizeOf(o)}; }
  static std::vector<uint32_t> wordsOf(oop o) {
    std::vector<uint32_t> w(slotCount(o));
    for (size_t i = 0; i < w.size(); ++i) w[i] = fetchWord(static_cast<uint32_t>(i), o);
    return w;
  }
  oop run(void (*primitive)(), std::initializer_list<oop> receiverAndArgs) {
    return stack.run(primitive, receiverAndArgs);
  }
  pluginCall::Stack stack;
  const oop receiver = smallIntegerFor(7);
};

TEST_F(DsaPrims, AreFoundByNameAndAnswerTheirName) {
  EXPECT_EQ(modules::loadFunctionFrom("primitiveBigDivide", "DSAPrims"), reinterpret_cast<void*>(dsa::primitiveBigDivide));
  EXPECT_STREQ(dsa::getModuleName(), "DSAPrims 3 May 2002 (i)");
  EXPECT_EQ(run(dsa::primitiveHasSecureHashPrimitive, {receiver}), trueObject);
}

TEST_F(DsaPrims, HashAPaddedBlockIntoTheInitialState) {
  Bytes block(64);
  // The padded form of "abc" written out: its 24 bits fit the last byte of the length field, and
  // the other length bytes stay zero.
  block[0] = 'a', block[1] = 'b', block[2] = 'c', block[3] = 0x80, block[63] = 24;
  oop buffer = fixture::newByteArray(block);
  oop expanded = fixture::newBitmap(std::vector<uint32_t>(80));
  oop state = fixture::newBitmap(std::vector<uint32_t>{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0});
  EXPECT_EQ(run(dsa::primitiveExpandBlock, {receiver, buffer, expanded}), receiver);
  EXPECT_EQ(run(dsa::primitiveHashBlock, {receiver, expanded, state}), receiver);
  // The digest of "abc" from the hashlib test above, as five words.
  EXPECT_EQ(wordsOf(state), (std::vector<uint32_t>{0xa9993e36, 0x4706816a, 0xba3e2571, 0x7850c26c, 0x9cd0d89d}));

  oop shortBuffer = fixture::newByteArray(Bytes(63));
  oop shortWords = fixture::newBitmap(std::vector<uint32_t>(79));
  oop array = fixture::newArray(80);
  // One operand of each pair is wrong: a block of 63 bytes, a schedule of 79 words, words in place
  // of bytes, pointers in place of words, and a SmallInteger in place of an object.
  for (auto operands : {std::pair{shortBuffer, expanded}, {buffer, shortWords}, {expanded, expanded},
                        {buffer, array}, {smallIntegerFor(1), expanded}})
    EXPECT_EQ(run(dsa::primitiveExpandBlock, {receiver, operands.first, operands.second}), 0u);
  // Here the state must be words too and have its own size: 79 words are refused, as is a pointer
  // array. The schedule fails with 79 words or as bytes.
  for (auto operands : {std::pair{expanded, shortWords}, {shortWords, state}, {buffer, state}, {expanded, array}})
    EXPECT_EQ(run(dsa::primitiveHashBlock, {receiver, operands.first, operands.second}), 0u);
  EXPECT_EQ(run(dsa::primitiveHashBlock, {receiver, expanded}), 0u);  // one argument short
}

TEST_F(DsaPrims, HighestNonZeroDigitIndex) {
  // The index counts from 1 at the least significant byte, which leaves 0 to say that no digit is
  // set. In {0, 0, 9, 0} the zero on top is passed over and the 9 is digit 3.
  EXPECT_EQ(pluginCall::intOf(run(dsa::primitiveHighestNonZeroDigitIndex, {receiver, large({1, 0, 0})})), 1);
  EXPECT_EQ(pluginCall::intOf(run(dsa::primitiveHighestNonZeroDigitIndex, {receiver, large({0, 0, 9, 0})})), 3);
  EXPECT_EQ(pluginCall::intOf(run(dsa::primitiveHighestNonZeroDigitIndex, {receiver, large({0, 0})})), 0);
  EXPECT_EQ(pluginCall::intOf(run(dsa::primitiveHighestNonZeroDigitIndex, {large({5, 5})})), 2);  // as the receiver
  // A ByteArray is refused although it holds bytes: the operand's class counts, not just its
  // format.
  EXPECT_EQ(run(dsa::primitiveHighestNonZeroDigitIndex, {receiver, fixture::newByteArray(Bytes{1, 2})}), 0u);
  EXPECT_EQ(run(dsa::primitiveHighestNonZeroDigitIndex, {receiver, smallIntegerFor(3)}), 0u);
}

TEST_F(DsaPrims, MultiplyAndDivideThroughTheProxy) {
  const auto& m = multiplyCases[1];
  oop c = large(fromHex(m.c)), b = large(fromHex(m.b));
  // Sized exactly, 9 + 17 = 26 bytes; the primitive fills the object it is given and does not
  // allocate the product.
  oop product = large(Bytes(fromHex(m.c).size() + fromHex(m.b).size()));
  EXPECT_EQ(run(dsa::primitiveBigMultiply, {receiver, c, b, product}), receiver);
  EXPECT_EQ(bytesOf(product), fromHex(m.product));

  const auto& d = divideCases[1];
  Bytes dividend = fromHex(d.dividend);
  dividend.push_back(0);
  // This object is both dividend and remainder: 20 bytes and the zero byte make 21, so with a
  // divisor of 8 bytes the quotient needs 13.
  oop remainder = large(dividend), divisor = large(fromHex(d.divisor));
  oop quotient = large(Bytes(dividend.size() - fromHex(d.divisor).size()));
  EXPECT_EQ(run(dsa::primitiveBigDivide, {receiver, remainder, divisor, quotient}), receiver);
  EXPECT_EQ(bytesOf(quotient), fromHex(d.quotient));
}

TEST_F(DsaPrims, MultiplyFailsForOperandsOfTheWrongShape) {
  oop c = large({1, 2, 3}), b = large({4, 5});
  oop bytes = fixture::newByteArray(Bytes(5));
  // The operands have 3 and 2 bytes, so the product must have exactly 5: one less and one more
  // both fail, and a ByteArray of 5 fails for its class.
  for (oop product : {large(Bytes(4)), large(Bytes(6)), bytes})
    EXPECT_EQ(run(dsa::primitiveBigMultiply, {receiver, c, b, product}), 0u);
  EXPECT_EQ(run(dsa::primitiveBigMultiply, {receiver, fixture::newByteArray(Bytes{1, 2, 3}), b, large(Bytes(5))}), 0u);
  EXPECT_EQ(run(dsa::primitiveBigMultiply, {receiver, c, smallIntegerFor(5), large(Bytes(5))}), 0u);
}

// Short divisors used to read below the object or divide by zero, and a
// short quotient was written past its end.
TEST_F(DsaPrims, DivideFailsUnlessTheShapeIsSafe) {
  // The first three quotients have the length the operands call for (4 - 1, 4 - 0 and 4 - 2), so
  // the divisor alone is at fault. In the last case the divisor is good but 5 - 2 = 3 quotient
  // bytes are needed and 2 given.
  struct Case {
    Bytes remainder, divisor;
    size_t quotientSize;
    const char* what;
  } cases[] = {
      {{1, 2, 3, 0}, {0x80}, 3, "one-byte divisor"},
      {{1, 2, 3, 0}, {}, 4, "empty divisor"},
      {{1, 2, 3, 0}, {0x80, 0}, 2, "leading byte zero"},
      {{1, 2, 3, 4, 0}, {0x11, 0x80}, 2, "quotient one byte short"},
  };
  for (const Case& t : cases) {
    oop remainder = large(t.remainder), divisor = large(t.divisor), quotient = large(Bytes(t.quotientSize));
    EXPECT_EQ(run(dsa::primitiveBigDivide, {receiver, remainder, divisor, quotient}), 0u) << t.what;
  }
  oop remainder = large({1, 2, 3, 0}), divisor = large({1, 0x80});
  // The sizes fit here, 4 - 2 = 2, so it is the ByteArray's class that makes this fail.
  EXPECT_EQ(run(dsa::primitiveBigDivide, {receiver, remainder, divisor, fixture::newByteArray(Bytes(2))}), 0u);
  EXPECT_EQ(run(dsa::primitiveBigDivide, {receiver, remainder, remainder, large(Bytes(2))}), 0u);
  // A remainder no longer than the divisor divides nothing and reads nothing.
  EXPECT_EQ(run(dsa::primitiveBigDivide, {receiver, large({1, 2}), divisor, large({})}), receiver);
}

}  // namespace
