// MiscPrimitivePlugin's loops over plain buffers: string comparison through
// an order table, searching and translation, 8-bit to 16-bit sound
// conversion, and the image's bitmap compression format.
//
// Bitmap compression format: numbers and data. A number N is one byte N
// when N < 224, two bytes 224 + (N >> 8), N & 255 when N <= 7935, else the
// byte 255 and N in four bytes, most significant first. Words are four
// bytes, most significant first. A stream is the word count, then runs: a
// number N with n = N >> 2 and by N & 3: 0 nothing; 1 one byte, n words of
// four copies of it; 2 one word, n copies of it; 3 n literal words.
//
// Indices (start, stop) count from 1 as in the image; the callers have
// checked them against the sizes (see each function).
#pragma once

#include <cstdint>
#include <span>

namespace misc {

constexpr size_t tableSize = 256;

// 1 when s1 sorts before s2 through order, 2 when equal, 3 when after.
// Requires order.size() >= 256.
int32_t compareStrings(std::span<const uint8_t> s1, std::span<const uint8_t> s2, std::span<const uint8_t> order);

// h := size; for each byte b: h := (h * 31 + b) bitAnd: 16r3FFFFF.
int32_t stringHash(std::span<const uint8_t> string);

// The first index at or after start (>= 1) whose byte's map entry is
// non-zero, or 0; 0 also when the map is not exactly 256 entries.
int32_t findFirstInString(std::span<const uint8_t> string, std::span<const uint8_t> map, int64_t start);

// The first index at or after start (>= 1) holding value, or 0.
int32_t indexOfAscii(int64_t value, std::span<const uint8_t> string, int64_t start);

// The first position at or after start (>= 1) where key matches body
// through table, or 0 (also for an empty key). Requires table.size() >= 256.
int32_t findSubstring(std::span<const uint8_t> key, std::span<const uint8_t> body, int64_t start,
                      std::span<const uint8_t> table);

// Replaces string[start..stop] by table[byte]; nothing when start > stop.
// Requires start >= 1, stop <= size and table.size() >= 256.
void translate(std::span<uint8_t> string, int64_t start, int64_t stop, std::span<const uint8_t> table);

// Sample i := byte i * 256. Requires samples.size() >= bytes.size().
void convert8BitSigned(std::span<const uint8_t> bytes, std::span<int16_t> samples);

// Compresses words into out and answers the stream's size; bytes beyond
// out are not written, so an answer above out.size() means it did not fit.
size_t compressBitmap(std::span<const uint32_t> words, std::span<uint8_t> out);

// Fills bitmap from the runs starting at byte index `from` (counted from 1,
// after the count) up to the end of bytes. Answers false, writing nothing,
// when a run reads past the bytes or writes past the bitmap.
bool decompressBitmap(std::span<uint32_t> bitmap, std::span<const uint8_t> bytes, int64_t from);

}  // namespace misc
