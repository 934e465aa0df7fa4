// The bytecode table's decoding and encoders, and the disassembler's text
// for each operand layout.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "vm/interpreter/bytecodeTable.h"
#include "vm/interpreter/disassembler.h"

namespace {

// Checks bytecode decoding, encoding and disassembly against each other and against literal bytes.
// Hand-written byte tables pin down the disassembler's text and the decoder's stack effects. For
// the encoders, meaningOf decodes an instruction and reduces it to a Meaning, so that one
// expectation holds whether a short or an extended form was picked. A last table then fixes the
// exact bytes at the limits of the forms. The tests share no mutable state and can run in any
// order.
struct Case {
  std::vector<uint8_t> code;
  const char* text;
};

// Stands in for a real literal printer: the name is made from the index alone, so the expected
// text shows which literal was asked for. The context pointer is ignored, which is why the test
// can pass nullptr.
void namedLiteral(void*, int index, std::string& out) { out += "L" + std::to_string(index); }

TEST(BytecodeTable, DisassemblesEveryOperandLayout) {
  // Extended operands pack two fields into one byte. 0x85 is kind 2 (literal) in the top two bits
  // and index 5 below; 0x45 after 0x83 is 2 arguments in the top three bits and literal 5. Jump
  // targets count from the next instruction: 0x9F at 10 is one byte long, so +8 lands on 19. A
  // long jump's low opcode bits supply the high part: A3 FE is (3 - 4) * 256 + 254 = -2.
  const Case cases[] = {
      {{0x03}, "  10 <03> pushReceiverVariable 3"},
      {{0x1F}, "  10 <1F> pushTemporary 15"},
      {{0x21}, "  10 <21> pushLiteral 1 (L1)"},
      {{0x74}, "  10 <74> pushConstant -1"},
      {{0x77}, "  10 <77> pushConstant 2"},
      {{0x80, 0x85}, "  10 <80 85> extendedPush literal 5 (L5)"},
      {{0x81, 0x47}, "  10 <81 47> extendedStore temporary 7"},
      {{0x82, 0xC3}, "  10 <82 C3> extendedPopStore literalVariable 3 (L3)"},
      {{0x83, 0x45}, "  10 <83 45> singleExtendedSend 5 (L5) args 2"},
      {{0x84, 0x22, 0x40}, "  10 <84 22 40> doubleExtended superSend 64 (L64) args 2"},
      {{0x84, 0xC0, 0x50}, "  10 <84 C0 50> doubleExtended popIntoReceiverVariable 80"},
      {{0x86, 0x7F}, "  10 <86 7F> secondExtendedSend 63 (L63) args 1"},
      {{0x90}, "  10 <90> shortJump +1 (to 12)"},
      {{0x9F}, "  10 <9F> shortJumpIfFalse +8 (to 19)"},
      {{0xA3, 0xFE}, "  10 <A3 FE> longJump -2 (to 10)"},
      {{0xA4, 0x00}, "  10 <A4 00> longJump +0 (to 12)"},
      {{0xAB, 0x01}, "  10 <AB 01> longJumpIfTrue +769 (to 781)"},
      {{0xAF, 0xFF}, "  10 <AF FF> longJumpIfFalse +1023 (to 1035)"},
      {{0xB0}, "  10 <B0> sendArithmetic #+ args 1"},
      {{0xC1}, "  10 <C1> sendSpecial #at:put: args 2"},
      {{0xC8}, "  10 <C8> sendSpecial #blockCopy: args 1"},
      {{0xF3}, "  10 <F3> sendLiteral 3 (L3) args 2"},
      {{0x84}, "  10 <84> doubleExtended (truncated)"},
  };
  disassembler::Literals lits{namedLiteral, nullptr};
  for (const Case& c : cases) {
    std::string out;
    // The bytes are read from offset 0 but labelled 10, so a jump target computed from the offset
    // instead of the label would show up in the text.
    disassembler::printInstruction(c.code, 0, 10, lits, out);
    EXPECT_EQ(out, c.text);
  }
}

// A send pops its receiver and arguments and pushes one result, a net effect of minus the argument
// count. 0x60 after 0x83 holds 3 arguments, hence -3. After 0x84 the operand's top three bits
// choose the operation, so 0x40 is a push and gives +1.
TEST(BytecodeTable, StackEffectsOfSendsComeFromTheirOperands) {
  struct Effect {
    std::vector<uint8_t> code;
    int effect;
  } effects[] = {
      {{0x83, 0x60}, -3}, {{0x84, 0x01, 0}, -1}, {{0x84, 0x40, 0}, 1}, {{0x86, 0x80}, -2},
      {{0xC1}, -2},       {{0xC7}, 0},           {{0xE0}, -1},         {{0x8A}, 1},
  };
  for (const Effect& e : effects)
    EXPECT_EQ(bytecodes::decode(e.code, 0).stackEffect, e.effect) << int(e.code[0]);
}

// 0xA0 needs a second byte that is not there. The line still appears, with the one byte present,
// and the listing ends after it.
TEST(BytecodeTable, PrintBytecodesStopsAtATruncatedInstruction) {
  std::vector<uint8_t> code{0x70, 0x7C, 0xA0};
  EXPECT_EQ(disassembler::printBytecodes(code, 5),
            "   5 <70> pushReceiver\n   6 <7C> returnTop\n   7 <A0> longJump (truncated)\n");
}

// What an encoded instruction does, whichever form it takes.
struct Meaning {
  std::string what;
  // The variable or literal index, but the signed distance for a jump and the value itself for
  // pushConstant.
  int index;
  // -1 for anything that is not a send, which keeps it apart from a send with 0 arguments.
  int argumentCount;
  bool operator==(const Meaning&) const = default;
};

// Folds the different encodings of one operation into one name: 1F and 80 50 both become
// pushTemporary, with indices 15 and 16. Jumps keep their mnemonic, so short and long jumps stay
// distinct.
Meaning meaningOf(const bytecodes::Instruction& i) {
  using bytecodes::Op;
  // Only the first length bytes belong to the instruction, so the span ends there and the decoder
  // cannot draw on what follows.
  bytecodes::Decoded d = bytecodes::decode(std::span<const uint8_t>(i.bytes.data(), i.length), 0);
  // Indexed by the operand's top two bits, so the order is part of the encoding. The same names
  // serve push, store and popInto.
  static const char* kinds[] = {"ReceiverVariable", "Temporary", "Literal", "LiteralVariable"};
  switch (d.op) {
    case Op::pushReceiverVariable: return {"pushReceiverVariable", d.index, -1};
    case Op::pushTemporary: return {"pushTemporary", d.index, -1};
    case Op::pushLiteral: return {"pushLiteral", d.index, -1};
    case Op::pushLiteralVariable: return {"pushLiteralVariable", d.index, -1};
    case Op::popIntoReceiverVariable: return {"popIntoReceiverVariable", d.index, -1};
    case Op::popIntoTemporary: return {"popIntoTemporary", d.index, -1};
    case Op::extendedPush: return {std::string("push") + kinds[d.kind], d.index, -1};
    case Op::extendedStore: return {std::string("store") + kinds[d.kind], d.index, -1};
    case Op::extendedPopStore: return {std::string("popInto") + kinds[d.kind], d.index, -1};
    case Op::doubleExtended: {
      // Indexed by the top three bits of the second byte: 0x60 gives 3, pushLiteral, and 0xE0
      // gives 7, storeLiteralVariable. The argument count is passed on for the non-sends too, so
      // the decoder has to report -1 for them to match.
      static const char* ops[] = {"send", "superSend", "pushReceiverVariable", "pushLiteral",
                                  "pushLiteralVariable", "storeReceiverVariable", "popIntoReceiverVariable",
                                  "storeLiteralVariable"};
      return {ops[d.kind], d.index, d.argumentCount};
    }
    default:
      // Tested before isSend so that a super send gets its own name and is not reported as a plain
      // send.
      if (d.super) return {"superSend", d.index, d.argumentCount};
      if (bytecodes::isSend(d.op)) return {"send", d.index, d.argumentCount};
      if (bytecodes::isJump(d.op)) return {bytecodes::info(d.bytecode).mnemonic, d.jump, -1};
      return {bytecodes::info(d.bytecode).mnemonic, d.index, -1};
  }
}

// Every encoder over its whole operand range decodes to what it was asked
// for, with the table's stack effect.
TEST(BytecodeEncoders, EveryInstructionDecodesToItsOperands) {
  namespace e = bytecodes::encode;
  struct Variable {
    const char* what;
    bytecodes::Instruction (*encode)(int);
    // 256 where the doubleExtended form can take over with a whole byte of index. It has no
    // operation for temporaries or for popping into a literal variable, so those stop at the
    // six-bit index of the extended forms, 0 to 63.
    int limit;  // the operands 0 .. limit - 1 encode
    int effect;
  } variables[] = {
      {"pushReceiverVariable", e::pushReceiverVariable, 256, 1},
      {"storeReceiverVariable", e::storeReceiverVariable, 256, 0},
      {"popIntoReceiverVariable", e::popIntoReceiverVariable, 256, -1},
      {"pushTemporary", e::pushTemporary, 64, 1},
      {"storeTemporary", e::storeTemporary, 64, 0},
      {"popIntoTemporary", e::popIntoTemporary, 64, -1},
      {"pushLiteral", e::pushLiteral, 256, 1},
      {"pushLiteralVariable", e::pushLiteralVariable, 256, 1},
      {"storeLiteralVariable", e::storeLiteralVariable, 256, 0},
      {"popIntoLiteralVariable", e::popIntoLiteralVariable, 64, -1},
  };
  for (const Variable& v : variables) {
    for (int i = 0; i < v.limit; i++) {
      bytecodes::Instruction instruction = v.encode(i);
      ASSERT_EQ(meaningOf(instruction), (Meaning{v.what, i, -1}))
          << v.what << " " << i;
      EXPECT_EQ(instruction.stackEffect, v.effect) << v.what << " " << i;
    }
    // A length of 0 is how an encoder refuses an operand; both neighbours of the valid range are
    // tried.
    EXPECT_EQ(v.encode(v.limit).length, 0) << v.what;
    EXPECT_EQ(v.encode(-1).length, 0) << v.what;
  }
  // The widest send form has one byte for the literal and five bits for the argument count, hence
  // 256 by 32 combinations.
  for (int li = 0; li < 256; li++) {
    for (int argc = 0; argc < 32; argc++) {
      ASSERT_EQ(meaningOf(e::send(li, argc)), (Meaning{"send", li, argc})) << li << " " << argc;
      ASSERT_EQ(meaningOf(e::superSend(li, argc)), (Meaning{"superSend", li, argc})) << li << " " << argc;
      ASSERT_EQ(e::send(li, argc).stackEffect, -argc);
    }
  }
  EXPECT_EQ(e::send(256, 0).length, 0);
  EXPECT_EQ(e::send(0, 32).length, 0);
  for (int k = 0; k < 32; k++)
    EXPECT_EQ(e::specialSend(k).bytes[0], bytecodes::firstSpecialSend + k);
  // Only -1 to 2 have a pushConstant bytecode, 0x74 to 0x77, so 3 is refused.
  for (int v = -1; v <= 2; v++) EXPECT_EQ(meaningOf(e::pushConstant(v)), (Meaning{"pushConstant", v, -1}));
  EXPECT_EQ(e::pushConstant(3).length, 0);
  // Starts at 1 because the short forms store the distance less one: 0x90 is +1 and 0x9F is +8.
  for (int d = 1; d <= bytecodes::maxShortJump; d++) {
    EXPECT_EQ(meaningOf(e::shortJump(d)), (Meaning{"shortJump", d, -1}));
    EXPECT_EQ(meaningOf(e::shortJumpIfFalse(d)), (Meaning{"shortJumpIfFalse", d, -1}));
  }
  for (int d = bytecodes::minLongJump; d <= bytecodes::maxLongJump; d++)
    ASSERT_EQ(meaningOf(e::longJump(d)), (Meaning{"longJump", d, -1})) << d;
  // Conditional long jumps go forward only. Two opcode bits and one byte give 0 to 1023, whereas
  // the unconditional jump has three bits, biased by 4.
  for (int d = 0; d <= bytecodes::maxLongConditionalJump; d++) {
    ASSERT_EQ(meaningOf(e::longJumpIf(true, d)), (Meaning{"longJumpIfTrue", d, -1})) << d;
    ASSERT_EQ(meaningOf(e::longJumpIf(false, d)), (Meaning{"longJumpIfFalse", d, -1})) << d;
  }
  // A distance too long for the short form is refused, not widened to a long jump; the caller has
  // to choose the form.
  EXPECT_EQ(e::shortJump(9).length, 0);
  EXPECT_EQ(e::longJump(bytecodes::maxLongJump + 1).length, 0);
  EXPECT_EQ(e::longJumpIf(true, -1).length, 0);
}

// The form each encoder picks at the edges of the shorter forms: what the
// compilers emit, so a change here changes every image's bytes.
TEST(BytecodeEncoders, PickTheShortestForm) {
  namespace e = bytecodes::encode;
  // Sends show the order of preference: send(15, 2) fits one byte, send(31, 7) fills the 5 + 3
  // bits after 0x83, and send(63, 3) the 6 + 2 bits after 0x86. send(32, 4) fits neither split, so
  // it takes three bytes: 84, 04 for the count, 20 for the literal.
  struct Case {
    bytecodes::Instruction instruction;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {e::pushReceiverVariable(15), {0x0F}},       {e::pushReceiverVariable(16), {0x80, 0x10}},
      {e::pushReceiverVariable(64), {0x84, 0x40, 0x40}},
      {e::popIntoReceiverVariable(7), {0x67}},     {e::popIntoReceiverVariable(8), {0x82, 0x08}},
      {e::storeReceiverVariable(63), {0x81, 0x3F}}, {e::storeReceiverVariable(64), {0x84, 0xA0, 0x40}},
      {e::pushTemporary(15), {0x1F}},              {e::pushTemporary(16), {0x80, 0x50}},
      {e::popIntoTemporary(7), {0x6F}},            {e::popIntoTemporary(8), {0x82, 0x48}},
      {e::pushLiteral(31), {0x3F}},                {e::pushLiteral(32), {0x80, 0xA0}},
      {e::pushLiteral(64), {0x84, 0x60, 0x40}},     {e::pushLiteralVariable(31), {0x5F}},
      {e::pushLiteralVariable(63), {0x80, 0xFF}},  {e::storeLiteralVariable(64), {0x84, 0xE0, 0x40}},
      {e::send(15, 2), {0xFF}},                    {e::send(16, 0), {0x83, 0x10}},
      {e::send(31, 7), {0x83, 0xFF}},              {e::send(63, 3), {0x86, 0xFF}},
      {e::send(32, 4), {0x84, 0x04, 0x20}},         {e::superSend(0, 0), {0x85, 0x00}},
      {e::superSend(31, 8), {0x84, 0x28, 0x1F}},    {e::specialSend(24), {0xC8}},
      {e::longJump(-1024), {0xA0, 0x00}},          {e::longJump(1023), {0xA7, 0xFF}},
      {e::longJumpIf(false, 256), {0xAD, 0x00}},
  };
  // Comparing exactly length bytes checks the size as well as the content; a refused instruction
  // would give an empty vector and fail.
  for (const Case& c : cases)
    EXPECT_EQ(std::vector<uint8_t>(c.instruction.bytes.begin(), c.instruction.bytes.begin() + c.instruction.length),
              c.bytes)
        << int(c.bytes[0]);
}

}  // namespace
