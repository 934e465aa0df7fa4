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
    if (ok != jpegSamples::walkedBlock(walkedBlock_, walkedPredictor, dc, ac, walked)) __builtin_trap();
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
