// The bytecode table's decoding and the disassembler's text for each
// operand layout.
#include <gtest/gtest.h>

#include <vector>

#include "vm/interpreter/bytecodeTable.h"
#include "vm/interpreter/disassembler.h"

namespace {

// Checks bytecode decoding from short hand-written sequences: the printed text, the net stack
// effect, and what happens when operand bytes run out. A table case goes through the disassembler
// at address 10, with a callback naming literals, and the text must match exactly.
struct Case {
  std::vector<uint8_t> code;
  const char* text;
};

// Stands for a method's literals, so the output shows which index was asked for.
void namedLiteral(void*, int index, std::string& out) { out += "L" + std::to_string(index); }

TEST(BytecodeTable, DisassemblesEveryOperandLayout) {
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
    // Decoding starts at code index 0 but prints address 10. Jump targets count from the next
    // instruction: A3 FE is (3 - 4) * 256 + 254 = -2, from 12 back to 10.
    disassembler::printInstruction(c.code, 0, 10, lits, out);
    EXPECT_EQ(out, c.text);
  }
}

TEST(BytecodeTable, StackEffectsOfSendsComeFromTheirOperands) {
  // A send pops the receiver and its arguments and pushes one result, so its effect is minus the
  // argument count: 83 60 has 3 arguments in its high bits and gives -3. Pushes give +1.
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

TEST(BytecodeTable, PrintBytecodesStopsAtATruncatedInstruction) {
  // A0 needs a second byte that is not there. It is still printed, marked as truncated, and ends
  // the listing.
  std::vector<uint8_t> code{0x70, 0x7C, 0xA0};
  EXPECT_EQ(disassembler::printBytecodes(code, 5),
            "   5 <70> pushReceiver\n   6 <7C> returnTop\n   7 <A0> longJump (truncated)\n");
}

}  // namespace
