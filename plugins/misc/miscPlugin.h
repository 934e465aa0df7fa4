// MiscPrimitivePlugin: fast versions of the image's string comparison,
// search and translation, 8-bit sound conversion and bitmap compression
// loops, and equality and hash of byte strings. Every primitive but those
// two takes its operands as arguments; the receiver is not used. Also reached through the obsolete indexed primitives 234-237
// and 243-246.
#pragma once

#include <cstdint>

#include "vm/modules/interpreterProxy.h"

namespace misc {

int32_t setInterpreter(InterpreterProxy* proxy);
const char* getModuleName();

void primitiveCompareString();             // string1, string2, order -> 1, 2 or 3
void primitiveStringEquals();              // receiver string, string -> true or false
void primitiveStringHash();                // receiver string -> hash
void primitiveFindFirstInString();         // string, inclusion map, start -> index or 0
void primitiveIndexOfAsciiInString();      // value, string, start -> index or 0
void primitiveFindSubstring();             // key, body, start, match table -> index or 0
void primitiveTranslateStringWithTable();  // string, start, stop, table -> receiver
void primitiveConvert8BitSigned();         // bytes, sound buffer -> receiver
void primitiveCompressToByteArray();       // bitmap, byte array -> bytes written
void primitiveDecompressFromByteArray();   // bitmap, byte array, index -> receiver

}  // namespace misc
