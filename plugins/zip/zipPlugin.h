// ZipPlugin: the named primitives of the image's deflate and inflate streams
// and CRC-32. Each reads its stream's fields through the interpreter proxy,
// runs one inner loop of zipCodec.h and writes the changed fields back
// (only when it has not failed).
#pragma once

#include <cstdint>

#include "vm/modules/interpreterProxy.h"

namespace zip {

// Field numbers of the stream objects (0-based).
namespace deflateField {
constexpr int32_t collection = 0, position = 1, hashHead = 4, hashTail = 5, hashValue = 6,
                  blockPosition = 7, literals = 9, distances = 10, literalFrequencies = 11,
                  distanceFrequencies = 12, literalCount = 13, matchCount = 14, count = 15;
}
namespace inflateField {
constexpr int32_t collection = 0, readLimit = 2, state = 3, bitBuffer = 4, bitCount = 5,
                  source = 6, sourcePosition = 7, sourceLimit = 8, count = 9;
}
namespace encoderField {
constexpr int32_t collection = 0, position = 1, bitBuffer = 4, bitCount = 5, count = 6;
}
namespace entryStreamField {  // the literal and distance streams
constexpr int32_t collection = 0, position = 1, readLimit = 2, count = 3;
}
namespace treeField {
constexpr int32_t bitLengths = 0, codes = 1, count = 2;
}

int32_t setInterpreter(InterpreterProxy* proxy);
const char* getModuleName();

void primitiveDeflateBlock();
void primitiveDeflateUpdateHashTable();
void primitiveInflateDecompressBlock();
void primitiveZipSendBlock();
void primitiveUpdateGZipCrc32();

}  // namespace zip
