// CRC-32 update for primitiveUpdateGZipCrc32: slicing by 16 on little-endian
// hosts, one byte at a time elsewhere and for the tail.
#include <bit>
#include <cstring>

#include "plugins/zip/zipCodec.h"
#include "plugins/zip/zipTables.h"

namespace zip {

uint32_t updateCrc32(uint32_t crc, std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  const auto& t = crcTables;
  if constexpr (std::endian::native == std::endian::little) {
    while (n >= 16) {
      uint32_t a, b, c, d;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + 4, 4);
      std::memcpy(&c, p + 8, 4);
      std::memcpy(&d, p + 12, 4);
      a ^= crc;
      crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
            t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
            t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
            t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
      p += 16;
      n -= 16;
    }
  }
  while (n--) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace zip
