// Prints bytecodes as text, one instruction a line, from the bytecode table.
// Used by the interpreter's trace mode, by debugging aids and by
// morrow-bootstrap --disassemble.
//
// Line format:  "<pc> <hex bytes> <mnemonic> <operands>", where pc is the
// 1-based index that a context's pc field holds (the first bytecode of a
// method with L literals has pc 4 * L + 5) and jump targets are shown as pcs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "vm/memory/objectFormat.h"

namespace disassembler {

// Appends a short description of literal `index` (for example "#foo:" or
// "Smalltalk"); may be null, then literals are shown by number only.
using LiteralPrinter = void (*)(void* context, int index, std::string& out);

struct Literals {
  LiteralPrinter print = nullptr;
  void* context = nullptr;
};

// Appends the instruction at `offset` of `code` (without a newline) and
// answers its length, or 0 when the instruction runs past the end of code.
// `firstPc` is the pc of code[0].
size_t printInstruction(std::span<const uint8_t> code, size_t offset, uint32_t firstPc,
                        const Literals& literals, std::string& out);

// Every instruction of `code`, one per line.
std::string printBytecodes(std::span<const uint8_t> code, uint32_t firstPc,
                           const Literals& literals = {});

// A compiled method in the object memory: a header line (primitive,
// arguments, temporaries, literal count, large context), its literals, then
// its bytecodes and the source pointer of its trailer (methodTrailer.h). The method must be a format 12-15 object.
std::string printMethod(oop method);

}  // namespace disassembler
