// The fixed tables of RFC 1951 section 3.2.5 (length and distance codes with
// their bases and extra bits) and the CRC-32 tables, built at compile time.
#pragma once

#include <array>
#include <cstdint>

namespace zip {

struct CodeRange {
  uint16_t base;   // first value of the code
  uint8_t extra;   // extra bits after the code
};

// Length codes 257-285, indexed from 0.
constexpr std::array<CodeRange, 29> lengthRanges = {{
    {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0},
    {11, 1}, {13, 1}, {15, 1}, {17, 1}, {19, 2}, {23, 2}, {27, 2}, {31, 2},
    {35, 3}, {43, 3}, {51, 3}, {59, 3}, {67, 4}, {83, 4}, {99, 4}, {115, 4},
    {131, 5}, {163, 5}, {195, 5}, {227, 5}, {258, 0}}};

// Distance codes 0-29.
constexpr std::array<CodeRange, 30> distanceRanges = {{
    {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 1}, {7, 1}, {9, 2}, {13, 2},
    {17, 3}, {25, 3}, {33, 4}, {49, 4}, {65, 5}, {97, 5}, {129, 6}, {193, 6},
    {257, 7}, {385, 7}, {513, 8}, {769, 8}, {1025, 9}, {1537, 9},
    {2049, 10}, {3073, 10}, {4097, 11}, {6145, 11}, {8193, 12}, {12289, 12},
    {16385, 13}, {24577, 13}}};

// Length code (257-285) of match length - 3 (0-255).
constexpr std::array<uint16_t, 256> lengthCodes = [] {
  std::array<uint16_t, 256> t{};
  for (int c = 0; c < 29; ++c)
    for (int l = lengthRanges[c].base; l < lengthRanges[c].base + (1 << lengthRanges[c].extra) && l <= 258; ++l)
      t[l - 3] = static_cast<uint16_t>(257 + c);  // 258 ends up with code 285, not 284
  return t;
}();

// Distance code of distance d: entry d - 1 for d <= 256, else entry
// 256 + ((d - 1) >> 7).
constexpr std::array<uint8_t, 512> distanceCodes = [] {
  std::array<uint8_t, 512> t{};
  for (int c = 0; c < 30; ++c)
    for (int d = distanceRanges[c].base; d < distanceRanges[c].base + (1 << distanceRanges[c].extra); ++d)
      t[d <= 256 ? d - 1 : 256 + ((d - 1) >> 7)] = static_cast<uint8_t>(c);
  return t;
}();

// CRC-32 tables for slicing by 16: crcTables[0] is the classic byte table,
// crcTables[k] advances a byte through k more zero bytes.
constexpr std::array<std::array<uint32_t, 256>, 16> crcTables = [] {
  std::array<std::array<uint32_t, 256>, 16> t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][n] = c;
  }
  for (int k = 1; k < 16; ++k)
    for (uint32_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  return t;
}();

}  // namespace zip
