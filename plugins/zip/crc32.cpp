// CRC-32 update for primitiveUpdateGZipCrc32: slicing by 8 on little-endian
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
    while (n >= 8) {
      uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + 4, 4);
      a ^= crc;
      crc = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^
            t[3][b & 0xFF] ^ t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
      p += 8;
      n -= 8;
    }
  }
  while (n--) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace zip
