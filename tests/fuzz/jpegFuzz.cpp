// The JPEG loops over corrupted data: a libjpeg-made file's tables with the
// fuzzer's bytes as its scan data, and the fuzzer's words as a Huffman table
// of its own. Decoding must end (in success or refusal) without a fault, and
// the block decoder, which reads ahead, must leave every block and stream
// exactly as the byte-at-a-time reader and the level-by-level walk do.
#include <array>
#include <cstddef>
#include <span>
#include <cstdint>
#include <cstring>

#include "tests/unit/jpegSamples.h"

namespace {

// One block by readBits and decodeSymbol alone.
bool walkedBlock(std::array<int32_t, 64>& block, int32_t& predictor, std::span<const uint32_t> dc,
                 std::span<const uint32_t> ac, jpeg::BitStream& stream) {
  jpeg::BitStream s = stream;
  std::array<int32_t, 64> coefficients{};
  const auto value = [&](int32_t size) {
    const int32_t v = jpeg::readBits(s, size);
    return v < 0 ? 0 : v < (1 << (size - 1)) ? v - (1 << size) + 1 : v;
  };
  if (dc.empty() || ac.empty()) return false;
  const int32_t dcSize = jpeg::decodeSymbol(s, dc);
  if (dcSize < 0 || dcSize > 16) return false;
  const int64_t p = int64_t{predictor} + (dcSize ? value(dcSize) : 0);
  if (p < -(int64_t{1} << 30) || p >= (int64_t{1} << 30)) return false;
  coefficients[0] = int32_t(p);
  for (int k = 1; k <= 63;) {
    const int32_t rs = jpeg::decodeSymbol(s, ac);
    if (rs < 0) return false;
    if (rs & 15) {
      const int32_t v = value(rs & 15);
      k += rs >> 4;
      if (k > 63) return false;
      coefficients[jpeg::zigzagToNatural[size_t(k++)]] = v;
    } else if (rs >> 4 == 15) {
      k += 16;
    } else {
      break;
    }
  }
  block = coefficients, predictor = int32_t(p), stream = s;
  return true;
}

const jpegSamples::Bytes& sampleFile() {
  static const jpegSamples::Bytes file = jpegSamples::encode({40, 24, 3, 80, true, 9});
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The whole MCU loop with the sample's headers and the fuzzer's scan.
  jpegSamples::Bytes file = sampleFile();
  const size_t scan = jpegSamples::parse(file).scanStart;
  file.resize(scan);
  file.insert(file.end(), data + 2, data + size);
  const jpegSamples::Decoded d = jpegSamples::decode(file, 1 + data[0] % 16, data[1] & 7);
  (void)d;

  // The fuzzer's words as a table, its bytes as the stream.
  std::vector<uint32_t> table((size - 2) / 4);
  if (!table.empty()) std::memcpy(table.data(), data + 2, table.size() * 4);
  jpeg::BitStream s{std::span(data, size), 0, int64_t(size), data[0], data[1] % 33};
  jpeg::BitStream walked = s;
  std::array<int32_t, 64> block{}, walkedBlock_{};
  int32_t predictor = data[1], walkedPredictor = predictor;
  // The sample's own tables too, on the fuzzer's bytes.
  const jpegSamples::File parsed = jpegSamples::parse(sampleFile());
  const bool own = data[0] & 1;
  const std::span<const uint32_t> dc = own ? std::span<const uint32_t>(table) : parsed.dc[0];
  const std::span<const uint32_t> ac = own ? std::span<const uint32_t>(table) : parsed.ac[0];
  for (int i = 0; i < 8; ++i) {
    const bool ok = jpeg::decodeBlock(block, predictor, dc, ac, s);
    if (ok != walkedBlock(walkedBlock_, walkedPredictor, dc, ac, walked)) __builtin_trap();
    if (!ok) break;
    if (block != walkedBlock_ || predictor != walkedPredictor || s.position != walked.position ||
        s.bitCount != walked.bitCount || s.bitBuffer != walked.bitBuffer)
      __builtin_trap();
    std::array<int32_t, 64> q;
    q.fill(int32_t(data[0]) << 24);
    jpeg::idctInt(block, q);
  }
  return 0;
}
