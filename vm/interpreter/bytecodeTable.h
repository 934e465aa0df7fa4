// The bytecode set: the one table that the interpreter's dispatch, the
// disassembler and the bootstrap compiler all read. The loop's handler map
// and its special-send argument counts are built from `table` at compile
// time, and the bytecode numbers its handlers decode or fuse are
// static_asserted against it (bytecodeLoop.cpp); adding or moving a bytecode
// starts here.
//
// Each of the 256 bytecodes has an operation (shared by a range such as
// "push temporary 0-15"), its embedded index n (bytecode minus the first
// bytecode of its range), its length in bytes, its stack effect when that is
// fixed, the layout of its operand bytes, a mnemonic and one line of meaning.
//
// Operand layouts (b, b2 are the bytes after the bytecode):
//   extendedVariable  (128-130)  kind = b >> 6 (0 receiver variable,
//                                1 temporary, 2 literal, 3 literal variable),
//                                index = b & 63
//   extendedSend5     (131, 133) selector literal b & 31, b >> 5 arguments
//   doubleExtended    (132)      op = b >> 5; ops 0/1 send/super send literal
//                                b2 with b & 31 arguments; 2 push receiver
//                                variable b2; 3 push literal b2; 4 push
//                                literal variable b2; 5 store into receiver
//                                variable b2; 6 pop into receiver variable b2;
//                                7 store into literal variable b2
//   extendedSend6     (134)      selector literal b & 63, b >> 6 arguments
//   longJump          (160-167)  distance (n - 4) * 256 + b, relative to the
//                                byte after b; negative jumps backward
//   longJumpForward   (168-175)  distance n * 256 + b, forward (n counted
//                                within 168-171 or 172-175)
// Short jumps (144-159) jump n + 1 bytes forward from the next bytecode.
//
// Stack effects count slots pushed minus slots popped; `variableEffect`
// marks bytecodes whose effect depends on their operand (decode() gives it).
// The combined temporary-arithmetic bytecodes 138-143 count as the push of
// temporary n that they replace: they are the first bytecode of a sequence
// whose other bytecodes are still present and decoded on their own.
// Conditional jumps pop the boolean (-1) on both of their paths.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace bytecodes {

enum class Op : uint8_t {
  pushReceiverVariable,
  pushTemporary,
  pushLiteral,
  pushLiteralVariable,
  popIntoReceiverVariable,
  popIntoTemporary,
  pushReceiver,
  pushTrue,
  pushFalse,
  pushNil,
  pushConstant,  // -1, 0, 1, 2: value = n - 1
  returnReceiver,
  returnTrue,
  returnFalse,
  returnNil,
  returnTop,
  blockReturnTop,
  unknown,
  extendedPush,
  extendedStore,
  extendedPopStore,
  singleExtendedSend,
  doubleExtended,
  singleExtendedSuperSend,
  secondExtendedSend,
  pop,
  duplicate,
  pushActiveContext,
  temporaryArithmetic,
  shortJump,
  shortJumpIfFalse,
  longJump,
  longJumpIfTrue,
  longJumpIfFalse,
  sendArithmetic,  // 176-191: special selector n
  sendSpecial,     // 192-207: special selector 16 + n
  sendLiteral,     // 208-255: literal n & 15, (n >> 4) arguments
};

enum class Operand : uint8_t {
  none,
  extendedVariable,
  extendedSend5,
  doubleExtended,
  extendedSend6,
  longJump,
  longJumpForward,
};

// The kinds of an extendedVariable operand (b >> 6).
enum class VariableKind : uint8_t { receiverVariable, temporary, literal, literalVariable };
inline constexpr std::array<const char*, 4> variableKindNames{"receiverVariable", "temporary", "literal",
                                                              "literalVariable"};

// The operations of doubleExtended (b >> 5) and their stack effects (sends:
// minus the argument count, b & 31).
enum class DoubleExtendedOp : uint8_t {
  send,
  superSend,
  pushReceiverVariable,
  pushLiteral,
  pushLiteralVariable,
  storeReceiverVariable,
  popIntoReceiverVariable,
  storeLiteralVariable,
};
inline constexpr std::array<const char*, 8> doubleExtendedNames{
    "send",          "superSend",           "pushReceiverVariable",    "pushLiteral",
    "pushLiteralVariable", "storeReceiverVariable", "popIntoReceiverVariable", "storeLiteralVariable"};
inline constexpr std::array<int8_t, 8> doubleExtendedEffects{0, 0, 1, 1, 1, 0, -1, 0};

constexpr int8_t variableEffect = INT8_MIN;

struct Range {
  uint8_t first;
  uint8_t last;
  Op op;
  uint8_t length;
  int8_t stackEffect;
  Operand operand;
  const char* mnemonic;
  const char* meaning;
};

// The bytecode set, range by range, in bytecode order.
inline constexpr std::array<Range, 37> ranges{{
    {0, 15, Op::pushReceiverVariable, 1, 1, Operand::none, "pushReceiverVariable",
     "push receiver variable n"},
    {16, 31, Op::pushTemporary, 1, 1, Operand::none, "pushTemporary",
     "push temporary n (of the home context)"},
    {32, 63, Op::pushLiteral, 1, 1, Operand::none, "pushLiteral", "push literal n"},
    {64, 95, Op::pushLiteralVariable, 1, 1, Operand::none, "pushLiteralVariable",
     "push the value (field 1) of the association in literal n"},
    {96, 103, Op::popIntoReceiverVariable, 1, -1, Operand::none, "popIntoReceiverVariable",
     "pop into receiver variable n, with the store check"},
    {104, 111, Op::popIntoTemporary, 1, -1, Operand::none, "popIntoTemporary",
     "pop into temporary n"},
    {112, 112, Op::pushReceiver, 1, 1, Operand::none, "pushReceiver", "push the receiver"},
    {113, 113, Op::pushTrue, 1, 1, Operand::none, "pushTrue", "push true"},
    {114, 114, Op::pushFalse, 1, 1, Operand::none, "pushFalse", "push false"},
    {115, 115, Op::pushNil, 1, 1, Operand::none, "pushNil", "push nil"},
    {116, 119, Op::pushConstant, 1, 1, Operand::none, "pushConstant",
     "push the SmallInteger n - 1 (-1, 0, 1, 2)"},
    {120, 120, Op::returnReceiver, 1, 0, Operand::none, "returnReceiver",
     "return the receiver to the home context's sender"},
    {121, 121, Op::returnTrue, 1, 0, Operand::none, "returnTrue",
     "return true to the home context's sender"},
    {122, 122, Op::returnFalse, 1, 0, Operand::none, "returnFalse",
     "return false to the home context's sender"},
    {123, 123, Op::returnNil, 1, 0, Operand::none, "returnNil",
     "return nil to the home context's sender"},
    {124, 124, Op::returnTop, 1, -1, Operand::none, "returnTop",
     "return the top of stack to the home context's sender"},
    {125, 125, Op::blockReturnTop, 1, -1, Operand::none, "blockReturnTop",
     "return the top of stack from the block to its caller"},
    {126, 127, Op::unknown, 1, 0, Operand::none, "unknown", "fatal error \"Unknown bytecode\""},
    {128, 128, Op::extendedPush, 2, 1, Operand::extendedVariable, "extendedPush",
     "push receiver variable, temporary, literal or literal variable (b >> 6) number b & 63"},
    {129, 129, Op::extendedStore, 2, 0, Operand::extendedVariable, "extendedStore",
     "store the top into receiver variable, temporary or literal variable b & 63 (kind 2 is fatal)"},
    {130, 130, Op::extendedPopStore, 2, -1, Operand::extendedVariable, "extendedPopStore",
     "as extendedStore, then pop"},
    {131, 131, Op::singleExtendedSend, 2, variableEffect, Operand::extendedSend5,
     "singleExtendedSend", "send literal b & 31 with b >> 5 arguments"},
    {132, 132, Op::doubleExtended, 3, variableEffect, Operand::doubleExtended,
     "doubleExtended", "send, super send, push, store or pop (b >> 5) with index b2"},
    {133, 133, Op::singleExtendedSuperSend, 2, variableEffect, Operand::extendedSend5,
     "singleExtendedSuperSend",
     "super send literal b & 31 with b >> 5 arguments, from the class in the last literal"},
    {134, 134, Op::secondExtendedSend, 2, variableEffect, Operand::extendedSend6,
     "secondExtendedSend", "send literal b & 63 with b >> 6 arguments"},
    {135, 135, Op::pop, 1, -1, Operand::none, "pop", "pop the top of stack"},
    {136, 136, Op::duplicate, 1, 1, Operand::none, "duplicate", "push the top of stack again"},
    {137, 137, Op::pushActiveContext, 1, 1, Operand::none, "pushActiveContext",
     "push the active context (it may no longer be recycled)"},
    {138, 143, Op::temporaryArithmetic, 1, 1, Operand::none, "temporaryArithmetic",
     "push temporary n, fused with a following + (and pop into a temporary) or <= and long jump-if-false"},
    {144, 151, Op::shortJump, 1, 0, Operand::none, "shortJump", "jump forward n + 1 bytes"},
    {152, 159, Op::shortJumpIfFalse, 1, -1, Operand::none, "shortJumpIfFalse",
     "pop; jump forward n + 1 bytes if it was false"},
    {160, 167, Op::longJump, 2, 0, Operand::longJump, "longJump",
     "jump by (n - 4) * 256 + b bytes; backward jumps check for interrupts"},
    {168, 171, Op::longJumpIfTrue, 2, -1, Operand::longJumpForward, "longJumpIfTrue",
     "pop; jump forward n * 256 + b bytes if it was true"},
    {172, 175, Op::longJumpIfFalse, 2, -1, Operand::longJumpForward, "longJumpIfFalse",
     "pop; jump forward n * 256 + b bytes if it was false"},
    {176, 191, Op::sendArithmetic, 1, -1, Operand::none, "sendArithmetic",
     "send special selector n (1 argument), with SmallInteger and Float fast paths"},
    {192, 207, Op::sendSpecial, 1, variableEffect, Operand::none, "sendSpecial",
     "send special selector 16 + n, with fast paths for at:, at:put:, ==, class, blockCopy:, value, value:, x, y"},
    {208, 255, Op::sendLiteral, 1, variableEffect, Operand::none, "sendLiteral",
     "send literal n & 15 with n >> 4 arguments"},
}};

// One entry per bytecode.
struct Bytecode {
  Op op;
  uint8_t n;  // bytecode minus the first bytecode of its range
  uint8_t length;
  int8_t stackEffect;
  Operand operand;
  const char* mnemonic;
  const char* meaning;
};

// The special selectors of bytecodes 176-207, in bytecode order: special
// send k uses pair k of the special selectors array (special object 23).
struct SpecialSelector {
  const char* selector;
  uint8_t argumentCount;
};
inline constexpr std::array<SpecialSelector, 32> specialSelectors{{
    {"+", 1},        {"-", 1},      {"<", 1},         {">", 1},       {"<=", 1},
    {">=", 1},       {"=", 1},      {"~=", 1},        {"*", 1},       {"/", 1},
    {"\\\\", 1},     {"@", 1},      {"bitShift:", 1}, {"//", 1},      {"bitAnd:", 1},
    {"bitOr:", 1},   {"at:", 1},    {"at:put:", 2},   {"size", 0},    {"next", 0},
    {"nextPut:", 1}, {"atEnd", 0},  {"==", 1},        {"class", 0},   {"blockCopy:", 1},
    {"value", 0},    {"value:", 1}, {"do:", 1},       {"new", 0},     {"new:", 1},
    {"x", 0},        {"y", 0},
}};
constexpr uint8_t firstSpecialSend = 176;

namespace detail {
constexpr std::array<Bytecode, 256> buildTable() {
  std::array<Bytecode, 256> table{};
  for (const Range& r : ranges) {
    for (int b = r.first; b <= r.last; ++b) {
      int8_t effect = r.stackEffect;
      if (r.op == Op::sendSpecial) effect = -specialSelectors[16 + b - r.first].argumentCount;
      if (r.op == Op::sendLiteral) effect = -((b - r.first) >> 4);
      table[b] = {r.op, static_cast<uint8_t>(b - r.first), r.length, effect, r.operand,
                  r.mnemonic, r.meaning};
    }
  }
  return table;
}
}  // namespace detail

inline constexpr std::array<Bytecode, 256> table = detail::buildTable();

constexpr const Bytecode& info(uint8_t bytecode) { return table[bytecode]; }

// Index of a special selector (0-31), or -1.
constexpr int specialSelectorIndex(std::string_view selector) {
  for (size_t i = 0; i < specialSelectors.size(); ++i)
    if (selector == specialSelectors[i].selector) return static_cast<int>(i);
  return -1;
}

// A decoded instruction. Which fields mean something depends on op:
//   index           variable/literal index, special selector index, or the
//                   constant value of pushConstant
//   kind            extendedVariable kind (0-3) or doubleExtended op (0-7)
//   argumentCount   for sends
//   jump            signed jump distance, relative to the next instruction
//   stackEffect     always fixed here (sends resolved from their operands)
struct Decoded {
  Op op;
  uint8_t bytecode;
  uint8_t length;
  int8_t stackEffect;
  int16_t index;
  int8_t kind;
  int8_t argumentCount;
  int32_t jump;
  bool super;
};

// Decodes the instruction at `offset`; `length` is 0 when it is truncated.
constexpr Decoded decode(std::span<const uint8_t> code, size_t offset) {
  uint8_t bc = code[offset];
  const Bytecode& e = table[bc];
  Decoded d{e.op, bc, e.length, e.stackEffect, e.n, -1, -1, 0, false};
  if (offset + e.length > code.size()) {
    d.length = 0;
    return d;
  }
  uint8_t b = e.length > 1 ? code[offset + 1] : 0;
  switch (e.op) {
    case Op::pushConstant: d.index = static_cast<int16_t>(e.n - 1); break;
    case Op::extendedPush:
    case Op::extendedStore:
    case Op::extendedPopStore:
      d.kind = static_cast<int8_t>(b >> 6);
      d.index = b & 63;
      break;
    case Op::singleExtendedSend:
    case Op::singleExtendedSuperSend:
      d.index = b & 31;
      d.argumentCount = static_cast<int8_t>(b >> 5);
      d.stackEffect = static_cast<int8_t>(-d.argumentCount);
      d.super = e.op == Op::singleExtendedSuperSend;
      break;
    case Op::secondExtendedSend:
      d.index = b & 63;
      d.argumentCount = static_cast<int8_t>(b >> 6);
      d.stackEffect = static_cast<int8_t>(-d.argumentCount);
      break;
    case Op::doubleExtended: {
      d.kind = static_cast<int8_t>(b >> 5);
      d.index = code[offset + 2];
      d.stackEffect = doubleExtendedEffects[d.kind];
      if (d.kind <= 1) {
        d.argumentCount = static_cast<int8_t>(b & 31);
        d.stackEffect = static_cast<int8_t>(-d.argumentCount);
        d.super = d.kind == 1;
      }
      break;
    }
    case Op::shortJump:
    case Op::shortJumpIfFalse: d.jump = (e.n & 7) + 1; break;
    case Op::longJump: d.jump = (static_cast<int32_t>(e.n) - 4) * 256 + b; break;
    case Op::longJumpIfTrue:
    case Op::longJumpIfFalse: d.jump = (e.n & 3) * 256 + b; break;
    case Op::sendArithmetic:
      d.argumentCount = 1;
      break;
    case Op::sendSpecial:
      d.index = static_cast<int16_t>(16 + e.n);
      d.argumentCount = static_cast<int8_t>(specialSelectors[16 + e.n].argumentCount);
      break;
    case Op::sendLiteral:
      d.index = e.n & 15;
      d.argumentCount = static_cast<int8_t>(e.n >> 4);
      break;
    default: break;
  }
  return d;
}

constexpr bool isSend(Op op) {
  return op == Op::singleExtendedSend || op == Op::singleExtendedSuperSend ||
         op == Op::secondExtendedSend || op == Op::sendArithmetic || op == Op::sendSpecial ||
         op == Op::sendLiteral;
}
constexpr bool isReturn(Op op) { return op >= Op::returnReceiver && op <= Op::blockReturnTop; }
constexpr bool isJump(Op op) { return op >= Op::shortJump && op <= Op::longJumpIfFalse; }

// Encoding limits the compiler and the interpreter agree on.
constexpr int maxShortJump = 8;              // 144-159 reach 1..8
constexpr int minLongJump = -1024;           // 160-167 reach -1024..1023
constexpr int maxLongJump = 1023;
constexpr int maxLongConditionalJump = 1023; // 168-175 reach 0..1023

// The first bytecode of op's range, and how many bytecodes the range has.
constexpr uint8_t firstOf(Op op) {
  for (const Range& r : ranges)
    if (r.op == op) return r.first;
  return 0;
}
constexpr int countOf(Op op) {
  for (const Range& r : ranges)
    if (r.op == op) return r.last - r.first + 1;
  return 0;
}

// --- encoders ----------------------------------------------------------------
// One instruction, as the compilers emit it. The encoders below pick the
// shortest form that fits their operands (the bootstrap compiler and the
// compiler in the image emit the same bytes this way); the stack effect is
// the table's, by decoding the bytes. Length 0: the operands fit no form.
struct Instruction {
  std::array<uint8_t, 3> bytes{};
  uint8_t length = 0;
  int8_t stackEffect = 0;
};

namespace encode {

constexpr Instruction make(int length, int b0, int b1 = 0, int b2 = 0) {
  Instruction i{{static_cast<uint8_t>(b0), static_cast<uint8_t>(b1), static_cast<uint8_t>(b2)},
                static_cast<uint8_t>(length), 0};
  i.stackEffect = decode(std::span<const uint8_t>(i.bytes.data(), i.length), 0).stackEffect;
  return i;
}
constexpr Instruction none() { return {}; }

// A one-byte bytecode: bytecode n of op's range.
constexpr Instruction bytecode(Op op, int n = 0) {
  if (n < 0 || n >= countOf(op) || info(firstOf(op)).length != 1) return none();
  return make(1, firstOf(op) + n);
}
// extendedPush, extendedStore or extendedPopStore of a variable 0-63.
constexpr Instruction extended(Op op, VariableKind kind, int index) {
  if (index < 0 || index > 63) return none();
  return make(2, firstOf(op), static_cast<int>(kind) << 6 | index);
}
// doubleExtended with index 0-255 (and 0-31 arguments for the sends).
constexpr Instruction doubleExtended(DoubleExtendedOp op, int index, int argumentCount = 0) {
  if (index < 0 || index > 255 || argumentCount < 0 || argumentCount > 31) return none();
  return make(3, firstOf(Op::doubleExtended), static_cast<int>(op) << 5 | argumentCount, index);
}

constexpr Instruction pushReceiverVariable(int i) {
  if (i >= 0 && i < countOf(Op::pushReceiverVariable)) return bytecode(Op::pushReceiverVariable, i);
  if (i <= 63) return extended(Op::extendedPush, VariableKind::receiverVariable, i);
  return doubleExtended(DoubleExtendedOp::pushReceiverVariable, i);
}
constexpr Instruction storeReceiverVariable(int i) {
  if (i <= 63) return extended(Op::extendedStore, VariableKind::receiverVariable, i);
  return doubleExtended(DoubleExtendedOp::storeReceiverVariable, i);
}
constexpr Instruction popIntoReceiverVariable(int i) {
  if (i >= 0 && i < countOf(Op::popIntoReceiverVariable)) return bytecode(Op::popIntoReceiverVariable, i);
  if (i <= 63) return extended(Op::extendedPopStore, VariableKind::receiverVariable, i);
  return doubleExtended(DoubleExtendedOp::popIntoReceiverVariable, i);
}
constexpr Instruction pushTemporary(int t) {
  if (t >= 0 && t < countOf(Op::pushTemporary)) return bytecode(Op::pushTemporary, t);
  return extended(Op::extendedPush, VariableKind::temporary, t);
}
constexpr Instruction storeTemporary(int t) { return extended(Op::extendedStore, VariableKind::temporary, t); }
constexpr Instruction popIntoTemporary(int t) {
  if (t >= 0 && t < countOf(Op::popIntoTemporary)) return bytecode(Op::popIntoTemporary, t);
  return extended(Op::extendedPopStore, VariableKind::temporary, t);
}
constexpr Instruction pushLiteral(int li) {
  if (li >= 0 && li < countOf(Op::pushLiteral)) return bytecode(Op::pushLiteral, li);
  if (li <= 63) return extended(Op::extendedPush, VariableKind::literal, li);
  return doubleExtended(DoubleExtendedOp::pushLiteral, li);
}
constexpr Instruction pushLiteralVariable(int li) {
  if (li >= 0 && li < countOf(Op::pushLiteralVariable)) return bytecode(Op::pushLiteralVariable, li);
  if (li <= 63) return extended(Op::extendedPush, VariableKind::literalVariable, li);
  return doubleExtended(DoubleExtendedOp::pushLiteralVariable, li);
}
constexpr Instruction storeLiteralVariable(int li) {
  if (li <= 63) return extended(Op::extendedStore, VariableKind::literalVariable, li);
  return doubleExtended(DoubleExtendedOp::storeLiteralVariable, li);
}
// Past literal 63 there is no pop into a literal variable: store, then pop.
constexpr Instruction popIntoLiteralVariable(int li) {
  return extended(Op::extendedPopStore, VariableKind::literalVariable, li);
}
// The SmallIntegers -1 to 2.
constexpr Instruction pushConstant(int64_t value) {
  if (value < -1 || value > 2) return none();
  return bytecode(Op::pushConstant, static_cast<int>(value + 1));
}

// Special selector k (0-31), with its own argument count.
constexpr Instruction specialSend(int k) {
  if (k < 0 || k >= static_cast<int>(specialSelectors.size())) return none();
  return make(1, firstSpecialSend + k);
}
// A send of the selector in literal li.
constexpr Instruction send(int li, int argumentCount) {
  int perCount = countOf(Op::sendLiteral) / 3;  // 16 literals for each of 0-2 arguments
  if (li >= 0 && li < perCount && argumentCount >= 0 && argumentCount <= 2)
    return bytecode(Op::sendLiteral, perCount * argumentCount + li);
  if (li >= 0 && li <= 31 && argumentCount >= 0 && argumentCount <= 7)
    return make(2, firstOf(Op::singleExtendedSend), argumentCount << 5 | li);
  if (li >= 0 && li <= 63 && argumentCount >= 0 && argumentCount <= 3)
    return make(2, firstOf(Op::secondExtendedSend), argumentCount << 6 | li);
  return doubleExtended(DoubleExtendedOp::send, li, argumentCount);
}
constexpr Instruction superSend(int li, int argumentCount) {
  if (li >= 0 && li <= 31 && argumentCount >= 0 && argumentCount <= 7)
    return make(2, firstOf(Op::singleExtendedSuperSend), argumentCount << 5 | li);
  return doubleExtended(DoubleExtendedOp::superSend, li, argumentCount);
}

// Jumps, by their distance from the next instruction.
constexpr Instruction shortJump(int distance) { return bytecode(Op::shortJump, distance - 1); }
constexpr Instruction shortJumpIfFalse(int distance) { return bytecode(Op::shortJumpIfFalse, distance - 1); }
constexpr Instruction longJump(int distance) {
  if (distance < minLongJump || distance > maxLongJump) return none();
  int v = distance - minLongJump;
  return make(2, firstOf(Op::longJump) + (v >> 8), v & 255);
}
constexpr Instruction longJumpIf(bool condition, int distance) {
  if (distance < 0 || distance > maxLongConditionalJump) return none();
  return make(2, firstOf(condition ? Op::longJumpIfTrue : Op::longJumpIfFalse) + (distance >> 8), distance & 255);
}

}  // namespace encode
}  // namespace bytecodes
