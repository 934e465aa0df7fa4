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
      constexpr int8_t effects[8] = {0, 0, 1, 1, 1, 0, -1, 0};
      d.stackEffect = effects[d.kind];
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

}  // namespace bytecodes
