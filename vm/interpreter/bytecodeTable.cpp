// Checks on the bytecode table, done once at compile time: the ranges cover
// every bytecode exactly once, in order, and agree with the operand layouts.
#include "vm/interpreter/bytecodeTable.h"

namespace bytecodes {
namespace {

constexpr bool rangesCoverAllBytecodes() {
  int next = 0;
  for (const Range& r : ranges) {
    if (r.first != next || r.last < r.first) return false;
    next = r.last + 1;
  }
  return next == 256;
}
static_assert(rangesCoverAllBytecodes());

constexpr bool lengthsMatchOperands() {
  for (const Bytecode& b : table) {
    int expected = b.operand == Operand::none ? 1 : b.operand == Operand::doubleExtended ? 3 : 2;
    if (b.length != expected) return false;
  }
  return true;
}
static_assert(lengthsMatchOperands());

static_assert(info(112).op == Op::pushReceiver);
static_assert(info(200).stackEffect == -1 && info(193).stackEffect == -2);
static_assert(info(0xF3).stackEffect == -2 && info(0xD5).stackEffect == 0);
static_assert(specialSelectorIndex("blockCopy:") == 200 - firstSpecialSend);
static_assert(specialSelectorIndex("y") == 31);

}  // namespace
}  // namespace bytecodes
