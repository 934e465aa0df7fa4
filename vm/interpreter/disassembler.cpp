// Bytecode disassembler (see disassembler.h for the line format).
#include "vm/interpreter/disassembler.h"

#include <cstdio>

#include "vm/interpreter/bytecodeTable.h"
#include "vm/interpreter/methodTrailer.h"
#include "vm/memory/objectMemory.h"

namespace disassembler {
namespace {

using bytecodes::Op;

// Turns bytecodes into text appended to one string. printMethod decodes the method's header,
// prints its literals, then hands the bytes between literals and trailer to printBytecodes, which
// steps through them with printInstruction. Literal operands go through the callback in Literals,
// so the same code serves plain byte spans and heap methods; for the latter heapLiteral fetches
// the object and describeObject words it. appendf formats one number at a time and cuts a piece
// longer than 31 characters.
void appendf(std::string& out, const char* fmt, long a) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, a);
  out += buf;
}

void literal(const Literals& lits, int index, std::string& out) {
  appendf(out, " %ld", index);
  if (lits.print) {
    out += " (";
    lits.print(lits.context, index, out);
    out += ")";
  }
}

void send(const Literals& lits, const bytecodes::Decoded& d, std::string& out) {
  // These sends take their selector from the shared table, so it shows even without a literal
  // printer. For an arithmetic send the bytecode itself gives the entry: firstSpecialSend + 3
  // selects entry 3.
  if (d.op == Op::sendArithmetic || d.op == Op::sendSpecial) {
    int k = d.op == Op::sendArithmetic ? d.bytecode - bytecodes::firstSpecialSend : d.index;
    out += " #";
    out += bytecodes::specialSelectors[k].selector;
  } else {
    literal(lits, d.index, out);
  }
  appendf(out, " args %ld", d.argumentCount);
}

}  // namespace

size_t printInstruction(std::span<const uint8_t> code, size_t offset, uint32_t firstPc,
                        const Literals& lits, std::string& out) {
  bytecodes::Decoded d = bytecodes::decode(code, offset);
  uint32_t pc = firstPc + static_cast<uint32_t>(offset);
  appendf(out, "%4ld <", pc);
  // Length 0 means the instruction runs past the end of the code; the bytes that are left are then
  // shown in hex.
  size_t shown = d.length ? d.length : code.size() - offset;
  for (size_t i = 0; i < shown; ++i) {
    if (i) out += ' ';
    appendf(out, "%02lX", code[offset + i]);
  }
  out += "> ";
  out += bytecodes::info(d.bytecode).mnemonic;
  if (d.length == 0) {
    out += " (truncated)";
    return 0;
  }
  switch (d.op) {
    case Op::pushReceiverVariable:
    case Op::pushTemporary:
    case Op::popIntoReceiverVariable:
    case Op::popIntoTemporary:
    case Op::temporaryArithmetic:
    case Op::pushConstant: appendf(out, " %ld", d.index); break;
    case Op::pushLiteral:
    case Op::pushLiteralVariable: literal(lits, d.index, out); break;
    case Op::extendedPush:
    case Op::extendedStore:
    case Op::extendedPopStore:
      out += ' ';
      out += bytecodes::variableKindNames[d.kind];
      if (d.kind >= 2) literal(lits, d.index, out);
      else appendf(out, " %ld", d.index);
      break;
    case Op::doubleExtended: {
      out += ' ';
      out += bytecodes::doubleExtendedNames[d.kind];
      // Kinds 0 and 1 are sends, 2, 5 and 6 carry a plain number, and the rest refer to a literal.
      if (d.kind <= 1) send(lits, d, out);
      else if (d.kind == 2 || d.kind == 5 || d.kind == 6) appendf(out, " %ld", d.index);
      else literal(lits, d.index, out);
      break;
    }
    case Op::singleExtendedSend:
    case Op::singleExtendedSuperSend:
    case Op::secondExtendedSend:
    case Op::sendArithmetic:
    case Op::sendSpecial:
    case Op::sendLiteral: send(lits, d, out); break;
    case Op::shortJump:
    case Op::shortJumpIfFalse:
    case Op::longJump:
    case Op::longJumpIfTrue:
    case Op::longJumpIfFalse:
      appendf(out, " %+ld", d.jump);
      // The distance counts from the end of the instruction: a 2-byte jump at pc 20 with distance
      // +5 goes to 20 + 2 + 5 = 27.
      appendf(out, " (to %ld)", static_cast<long>(pc) + d.length + d.jump);
      break;
    default: break;
  }
  return d.length;
}

std::string printBytecodes(std::span<const uint8_t> code, uint32_t firstPc,
                           const Literals& literals) {
  std::string out;
  size_t offset = 0;
  while (offset < code.size()) {
    size_t n = printInstruction(code, offset, firstPc, literals, out);
    out += '\n';
    // After a truncated instruction offset would not advance, and the loop would never end.
    if (n == 0) break;
    offset += n;
  }
  return out;
}

namespace {

// A SmallInteger has no header, so it must be ruled out before the other tests. Formats from 12 up
// are compiled methods, which hold bytes too.
bool isByteString(oop o) {
  return !memory::isSmallInteger(o) && memory::isBytes(o) && memory::formatOf(o) < 12 &&
         memory::byteSizeOf(o) <= 100;
}

void appendBytes(oop o, std::string& out) {
  const uint8_t* p = memory::firstIndexableBytes(o);
  out.append(reinterpret_cast<const char*>(p), memory::byteSizeOf(o));
}

void describeObject(oop o, std::string& out) {
  if (memory::isSmallInteger(o)) {
    appendf(out, "%ld", memory::smallIntegerValue(o));
  } else if (o == memory::nilObject) {
    out += "nil";
  } else if (o == memory::trueObject) {
    out += "true";
  } else if (o == memory::falseObject) {
    out += "false";
  } else if (isByteString(o)) {
    out += '#';
    appendBytes(o, out);
  } else if (memory::isPointers(o) && memory::slotCount(o) == 2 &&
             isByteString(memory::fetchPointer(0, o))) {
    appendBytes(memory::fetchPointer(0, o), out);  // an association: its key
  } else {
    appendf(out, "object %ld", static_cast<long>(o));
  }
}

void heapLiteral(void* context, int index, std::string& out) {
  oop method = *static_cast<oop*>(context);
  // An index beyond the literal count would read bytecodes as an oop. Slot 0 is the method header,
  // hence the 1 + index below.
  if (index < 0 || static_cast<uint32_t>(index) >= memory::literalCountOf(method)) {
    out += "out of range";
    return;
  }
  describeObject(memory::fetchPointer(1 + index, method), out);
}

}  // namespace

std::string printMethod(oop method) {
  oop header = memory::fetchPointer(0, method);
  std::string out;
  if (!memory::isSmallInteger(header)) return "bad method header\n";
  int32_t h = memory::smallIntegerValue(header);
  uint32_t literalCount = static_cast<uint32_t>(memory::literalCountOfMethodHeader(h));
  appendf(out, "primitive %ld", memory::primitiveIndexOfHeader(h));
  appendf(out, " args %ld", memory::argumentCountOfHeader(h));
  appendf(out, " temps %ld", memory::temporaryCountOfHeader(h));
  appendf(out, " literals %ld", literalCount);
  out += memory::isLargeContextHeader(h) ? " large\n" : "\n";
  // Offset of the first bytecode from the method's header word: with 3 literals 4 + 12 = 16, so
  // its 1-based pc is 17. The check against the object's size must come before the literals are
  // fetched.
  uint64_t firstByte = 4 + 4 * static_cast<uint64_t>(literalCount);
  uint64_t total = memory::byteSizeOf(method);
  if (firstByte > total) return out + "literal count exceeds the method\n";
  for (uint32_t i = 0; i < literalCount; ++i) {
    appendf(out, "  literal %ld: ", i);
    describeObject(memory::fetchPointer(1 + i, method), out);
    out += '\n';
  }
  std::span<const uint8_t> body(memory::firstIndexableBytes(method) + firstByte, total - firstByte);
  // The trailer is cut off so that its bytes are not decoded as instructions; size 0 means there
  // is none.
  size_t trailer = methodTrailer::sizeOf(body);
  Literals lits{heapLiteral, &method};
  out += printBytecodes(body.first(body.size() - trailer), static_cast<uint32_t>(firstByte + 1), lits);
  if (trailer)
    out += "  source at " + std::to_string(methodTrailer::positionOf(body)) +
           (body.back() == static_cast<uint8_t>(methodTrailer::SourceFile::sources) ? " of the sources file\n"
                                                                                  : " of the changes file\n");
  return out;
}

}  // namespace disassembler
