// DSAPrims' inner loops over plain buffers: the SHA-1 message schedule and
// compression, and the base-256 multiply and long division steps the
// image's digital-signature code runs on LargePositiveInteger bytes (least
// significant byte first).
#pragma once

#include <cstdint>
#include <span>

namespace dsa {

constexpr size_t sha1BlockBytes = 64, sha1ScheduleWords = 80, sha1StateWords = 5;

// Words 0-15: the block's bytes, most significant first; words 16-79 the
// SHA-1 schedule.
void expandBlock(std::span<const uint8_t, sha1BlockBytes> block,
                 std::span<uint32_t, sha1ScheduleWords> schedule);
// The 80 SHA-1 steps over a schedule, added into state (H0-H4).
void hashBlock(std::span<const uint32_t, sha1ScheduleWords> schedule,
               std::span<uint32_t, sha1StateWords> state);
// Both use the CPU's SHA instructions where it has them (x86-64 SHA
// extensions, found once at start-up); the portable loops below answer the
// same words for any input and serve every other machine.
bool hasShaInstructions();
void expandBlockPortable(std::span<const uint8_t, sha1BlockBytes> block,
                         std::span<uint32_t, sha1ScheduleWords> schedule);
void hashBlockPortable(std::span<const uint32_t, sha1ScheduleWords> schedule,
                       std::span<uint32_t, sha1StateWords> state);

// Index from 1 of the highest non-zero byte, 0 when all are zero.
int32_t highestNonZeroDigitIndex(std::span<const uint8_t> digits);

// product += c * b, byte by byte; product[i + size of b] takes the row's
// carry (stored, not added), so the product is right when it starts at 0.
// Requires product.size() == c.size() + b.size().
void bigMultiply(std::span<const uint8_t> c, std::span<const uint8_t> b, std::span<uint8_t> product);

// The divisor shape bigDivide works on: at least 2 bytes with a non-zero top
// byte, and room for every quotient digit.
bool bigDivideFits(size_t remainderSize, std::span<const uint8_t> divisor, size_t quotientSize);
// Long division of remainder by divisor in place: remainder keeps the
// remainder, quotient[j - n] gets each digit (j from the remainder's size
// down to n + 1). The quotient estimate takes the top two divisor bytes in
// unsigned 32-bit arithmetic; it is exact for a divisor whose top byte has
// its high bit set. Requires bigDivideFits.
void bigDivide(std::span<uint8_t> remainder, std::span<const uint8_t> divisor, std::span<uint8_t> quotient);

}  // namespace dsa
