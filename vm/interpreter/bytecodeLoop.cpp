// The bytecode loop: one dispatch function with ip, sp, the home context and
// memoryBase in locals. Every call that may allocate, collect, look at the
// stack or switch processes is bracketed by EXTERNALIZE/INTERNALIZE, which
// store the locals into the registers and reload them (also nil, true and
// false, which a full collection may move).
//
// Dispatch is by computed goto; building with MORROW_SWITCH_DISPATCH uses a
// switch over the same handlers instead. Both map each bytecode to its
// handler through handlerOf, which is built from the bytecode table
// (bytecodeTable.h) at compile time.
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>

#include "vm/interpreter/bytecodeTable.h"
#include "vm/interpreter/contextPrimitives.h"
#include "vm/interpreter/disassembler.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/indexingCache.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/methodCache.h"
#include "vm/interpreter/specialArithmetic.h"
#include "vm/jit/jit.h"
#include "vm/memory/collector.h"
#include "vm/primitives/arithmeticPrimitives.h"
#include "vm/primitives/objectAccessPrimitives.h"
#include "vm/primitives/primitiveTable.h"

#if !defined(MORROW_SWITCH_DISPATCH) && !defined(__GNUC__)
#define MORROW_SWITCH_DISPATCH 1
#endif

namespace interp {

using namespace memory;

namespace {

#define MORROW_HANDLERS(X)                                                                             \
  X(pushReceiverVariable) X(pushTemporary) X(pushLiteralConstant) X(pushLiteralVariable)              \
  X(storeAndPopReceiverVariable) X(storeAndPopTemporary) X(pushReceiver) X(pushTrue) X(pushFalse)     \
  X(pushNil) X(pushConstant) X(returnReceiver) X(returnTrue) X(returnFalse) X(returnNil) X(returnTop) \
  X(blockReturnTop) X(unknownBytecode) X(extendedPush) X(extendedStore) X(extendedStoreAndPop)        \
  X(singleExtendedSend) X(doubleExtended) X(singleExtendedSuperSend) X(secondExtendedSend)           \
  X(popStackBytecode) X(duplicateTop) X(pushActiveContext) X(temporaryArithmetic) X(shortJump)        \
  X(shortJumpIfFalse) X(longJump) X(longJumpIfTrue) X(longJumpIfFalse) X(add) X(subtract)             \
  X(lessThan) X(greaterThan) X(lessOrEqual) X(greaterOrEqual) X(equal) X(notEqual) X(multiply)        \
  X(divide) X(modulo) X(makePoint) X(bitShift) X(floorDivide) X(bitAnd) X(bitOr) X(at) X(atPut)        \
  X(specialSend) X(identical) X(classBytecode) X(blockCopy) X(value) X(valueWithArg) X(pointX)        \
  X(pointY) X(sendLiteral0) X(sendLiteral1) X(sendLiteral2)

enum Handler : uint8_t {
#define MORROW_ENUM(name) h_##name,
  MORROW_HANDLERS(MORROW_ENUM)
#undef MORROW_ENUM
      handlerCount
};

// Which handler runs each bytecode of the table. The arithmetic and special
// sends have a handler per selector (those without a fast path share
// specialSend), the literal sends one per argument count, every other
// operation one of its own. The switch has no default, so a new Op must be
// given a handler (a static_assert below catches one left out).
struct SpecialHandler {
  std::string_view selector;
  Handler handler;
};
constexpr SpecialHandler specialHandlers[] = {
    {"+", h_add},       {"-", h_subtract},         {"<", h_lessThan},     {">", h_greaterThan},
    {"<=", h_lessOrEqual}, {">=", h_greaterOrEqual}, {"=", h_equal},      {"~=", h_notEqual},
    {"*", h_multiply},  {"/", h_divide},           {"\\\\", h_modulo},   {"@", h_makePoint},
    {"bitShift:", h_bitShift}, {"//", h_floorDivide}, {"bitAnd:", h_bitAnd}, {"bitOr:", h_bitOr},
    {"at:", h_at},      {"at:put:", h_atPut},      {"==", h_identical},   {"class", h_classBytecode},
    {"blockCopy:", h_blockCopy}, {"value", h_value}, {"value:", h_valueWithArg}, {"x", h_pointX},
    {"y", h_pointY},
};
constexpr Handler handlerForSpecialSelector(int k) {
  for (const SpecialHandler& s : specialHandlers)
    if (s.selector == bytecodes::specialSelectors[k].selector) return s.handler;
  return h_specialSend;
}
constexpr Handler handlerFor(const bytecodes::Bytecode& e) {
  using bytecodes::Op;
  switch (e.op) {
    case Op::pushReceiverVariable: return h_pushReceiverVariable;
    case Op::pushTemporary: return h_pushTemporary;
    case Op::pushLiteral: return h_pushLiteralConstant;
    case Op::pushLiteralVariable: return h_pushLiteralVariable;
    case Op::popIntoReceiverVariable: return h_storeAndPopReceiverVariable;
    case Op::popIntoTemporary: return h_storeAndPopTemporary;
    case Op::pushReceiver: return h_pushReceiver;
    case Op::pushTrue: return h_pushTrue;
    case Op::pushFalse: return h_pushFalse;
    case Op::pushNil: return h_pushNil;
    case Op::pushConstant: return h_pushConstant;
    case Op::returnReceiver: return h_returnReceiver;
    case Op::returnTrue: return h_returnTrue;
    case Op::returnFalse: return h_returnFalse;
    case Op::returnNil: return h_returnNil;
    case Op::returnTop: return h_returnTop;
    case Op::blockReturnTop: return h_blockReturnTop;
    case Op::unknown: return h_unknownBytecode;
    case Op::extendedPush: return h_extendedPush;
    case Op::extendedStore: return h_extendedStore;
    case Op::extendedPopStore: return h_extendedStoreAndPop;
    case Op::singleExtendedSend: return h_singleExtendedSend;
    case Op::doubleExtended: return h_doubleExtended;
    case Op::singleExtendedSuperSend: return h_singleExtendedSuperSend;
    case Op::secondExtendedSend: return h_secondExtendedSend;
    case Op::pop: return h_popStackBytecode;
    case Op::duplicate: return h_duplicateTop;
    case Op::pushActiveContext: return h_pushActiveContext;
    case Op::temporaryArithmetic: return h_temporaryArithmetic;
    case Op::shortJump: return h_shortJump;
    case Op::shortJumpIfFalse: return h_shortJumpIfFalse;
    case Op::longJump: return h_longJump;
    case Op::longJumpIfTrue: return h_longJumpIfTrue;
    case Op::longJumpIfFalse: return h_longJumpIfFalse;
    case Op::sendArithmetic: return handlerForSpecialSelector(e.n);
    case Op::sendSpecial: return handlerForSpecialSelector(16 + e.n);
    case Op::sendLiteral: {
      constexpr Handler byArgumentCount[] = {h_sendLiteral0, h_sendLiteral1, h_sendLiteral2};
      return byArgumentCount[e.n >> 4];
    }
  }
  return handlerCount;
}

// The handler of each bytecode, from the bytecode table.
constexpr std::array<uint8_t, 256> makeHandlerOf() {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 256; b++) table[b] = handlerFor(bytecodes::table[b]);
  return table;
}
constexpr std::array<uint8_t, 256> handlerOf = makeHandlerOf();

// Argument counts of the 32 special selectors (bytecodes 176-207).
constexpr std::array<int8_t, 32> specialArgumentCounts = [] {
  std::array<int8_t, 32> counts{};
  for (size_t k = 0; k < counts.size(); k++)
    counts[k] = static_cast<int8_t>(bytecodes::specialSelectors[k].argumentCount);
  return counts;
}();


// Which outcomes of comparing r with a (bit 0: r > a, bit 1: r < a,
// bit 2: r = a) make each of < > <= >= = ~= true, three bits per selector.
constexpr uint32_t comparisonOutcomes = 0b010 | 0b001 << 3 | 0b110 << 6 | 0b101 << 9 | 0b100 << 12 | 0b011 << 15;

// The handlers decode their operands from bc and recognise the bytecodes
// they fuse by number; these are the facts of the table they rely on.
namespace tableFacts {
using bytecodes::countOf;
using bytecodes::firstOf;
using bytecodes::Op;
using bytecodes::specialSelectorIndex;
// Every bytecode of op carries its n in the bits of mask.
constexpr bool nInBits(Op op, int mask) {
  for (int b = 0; b < 256; b++)
    if (bytecodes::table[b].op == op && (b & mask) != (bytecodes::table[b].n & mask)) return false;
  return true;
}
constexpr bool everyBytecodeHasAHandler() {
  for (uint8_t h : handlerOf)
    if (h >= handlerCount) return false;
  return true;
}
static_assert(everyBytecodeHasAHandler());
// isBytecodeOf tests the pushes by range.
constexpr bool contiguous(Op op) {
  for (int b = firstOf(op); b < firstOf(op) + countOf(op); b++)
    if (bytecodes::table[b].op != op) return false;
  return true;
}
static_assert(contiguous(Op::pushTemporary) && contiguous(Op::pushLiteral) && contiguous(Op::pushReceiverVariable) &&
              contiguous(Op::pushConstant) && contiguous(Op::pushLiteralVariable));
static_assert(nInBits(Op::pushReceiverVariable, 15) && nInBits(Op::pushTemporary, 15));
static_assert(nInBits(Op::pushLiteral, 31) && nInBits(Op::pushLiteralVariable, 31));
static_assert(nInBits(Op::popIntoReceiverVariable, 7) && nInBits(Op::popIntoTemporary, 7));
static_assert(nInBits(Op::shortJump, 7) && nInBits(Op::shortJumpIfFalse, 7) && nInBits(Op::longJump, 7));
static_assert(nInBits(Op::longJumpIfTrue, 3) && nInBits(Op::longJumpIfFalse, 3));
static_assert(nInBits(Op::sendLiteral, 15) && countOf(Op::sendLiteral) == 48);
// pushConstant is 116 + (value + 1); pushTemporary and pushReceiver fuse with it.
static_assert(firstOf(Op::pushConstant) == 116 && countOf(Op::pushConstant) == 4);
static_assert(firstOf(Op::temporaryArithmetic) == 138);
static_assert(firstOf(Op::extendedPopStore) == 130 && firstOf(Op::returnTop) == 124);
static_assert(firstOf(Op::pop) == 135 && countOf(Op::pop) == 1);  // fused after at:put:
// The comparisons fuse with the jumps-if-false that follow them.
static_assert(firstOf(Op::shortJumpIfFalse) == 152 && countOf(Op::shortJumpIfFalse) == 8);
static_assert(firstOf(Op::longJumpIfFalse) == 172 && countOf(Op::longJumpIfFalse) == 4);
static_assert(firstOf(Op::shortJump) == 144 && countOf(Op::shortJump) == 8);
static_assert(firstOf(Op::popIntoTemporary) == 104 && firstOf(Op::pushLiteral) == 32);
// pushConstant fuses with + - < > <= >= = ~= (ip[1] - 176 below 8, in that
// order, as comparisonOutcomes has them).
static_assert(firstOf(Op::sendArithmetic) == bytecodes::firstSpecialSend && bytecodes::firstSpecialSend == 176);
static_assert(specialSelectorIndex("+") == 0 && specialSelectorIndex("-") == 1 && specialSelectorIndex("<") == 2 &&
              specialSelectorIndex(">") == 3 && specialSelectorIndex("<=") == 4 && specialSelectorIndex(">=") == 5 &&
              specialSelectorIndex("=") == 6 && specialSelectorIndex("~=") == 7);
// The special selector each handler sends when its fast path does not apply.
static_assert(specialSelectorIndex("*") == 8 && specialSelectorIndex("/") == 9 && specialSelectorIndex("\\\\") == 10 &&
              specialSelectorIndex("@") == 11 && specialSelectorIndex("bitShift:") == 12 &&
              specialSelectorIndex("//") == 13 && specialSelectorIndex("bitAnd:") == 14 &&
              specialSelectorIndex("bitOr:") == 15);
static_assert(specialSelectorIndex("at:") == 16 && specialSelectorIndex("at:put:") == 17 &&
              specialSelectorIndex("blockCopy:") == 24 && specialSelectorIndex("value") == 25 &&
              specialSelectorIndex("value:") == 26);
// pointX and pointY read field bc - 206.
static_assert(specialSelectorIndex("x") == 206 - 176 && specialSelectorIndex("y") == 207 - 176);
static_assert(std::size(specialArithmetic::specialPrimitives) == static_cast<size_t>(countOf(Op::sendArithmetic)));
}  // namespace tableFacts

// The stack pointer a return resumes t at: clamped to t's slots, leaving
// room for the value the return pushes (stackp is image-writable).
inline uint32_t returnStackPointer(oop t) {
  uint32_t n = contextStackPointerClamped(t);
  uint32_t room = (sizeBits(t) - 4) / 4 - 6;
  return n < room || n == 0 ? n : room - 1;
}

// Field i of o through the loop's copy of the heap's base, with its index
// asserted (FIELD where assertions are compiled in).
template <typename Index>
[[gnu::always_inline]] inline uint32_t* fieldAt(uint8_t* mb, oop o, Index i) {
  MORROW_ASSERT(i >= 0 && bodyHolds(o, 4 * static_cast<uint64_t>(i), 4));
  return reinterpret_cast<uint32_t*>(mb + o + 4) + i;
}

// classOf through the loop's own copy of the heap's base, which stays in a
// register where the global would be reloaded.
inline oop classIn(const uint8_t* mb, oop o) {
  auto word = [mb](oop address) { return *reinterpret_cast<const uint32_t*>(mb + address); };
  if (isSmallInteger(o)) return word(specialObjects + 4 + 4 * soClassSmallInteger);
  uint32_t cc = (word(o) >> compactClassShift) & compactClassMask;
  if (cc != 0) return word(word(specialObjects + 4 + 4 * soCompactClasses) + 4 * cc);
  return word(o - 4) & ~typeMask;
}

using namespace specialArithmetic;

// A SmallInteger's value, or a Float's of the given floatShape.
inline bool numberValue(oop o, uint32_t shape, double* value) {
  if (isSmallInteger(o)) {
    *value = smallIntegerValue(o);
    return true;
  }
  if (!prims::hasShape(o, shape)) return false;
  *value = prims::fetchFloat(o);
  return true;
}
// What bytecode b pushes when it pushes a variable, a literal or a
// constant (reading it changes nothing, so it can be read ahead).
// Whether b is one of op's bytecodes, which are contiguous (tableFacts).
template <bytecodes::Op op>
inline bool isBytecodeOf(uint32_t b) {
  constexpr uint32_t first = bytecodes::firstOf(op), count = static_cast<uint32_t>(bytecodes::countOf(op));
  return b - first < count;
}
// Tested in the order they are most often met.
inline bool pushedValue(const uint8_t* mb, uint32_t b, oop rcvr, oop home, oop meth, oop* value) {
  using bytecodes::Op;
  auto field = [mb](oop o, uint32_t i) { return reinterpret_cast<const uint32_t*>(mb + o + 4)[i]; };
  uint32_t n = bytecodes::table[b].n;
  // A literal the method lacks is left to the bytecode's own handler.
  if (isBytecodeOf<Op::pushTemporary>(b)) {
    *value = field(home, tempFrameStart + n);
  } else if (isBytecodeOf<Op::pushLiteral>(b)) {
    if (n >= literalCountOfHeader(field(meth, 0))) return false;
    *value = field(meth, 1 + n);
  } else if (isBytecodeOf<Op::pushReceiverVariable>(b)) {
    *value = field(rcvr, n);
  } else if (isBytecodeOf<Op::pushConstant>(b)) {
    *value = smallIntegerFor(static_cast<int32_t>(n) - 1);
  } else if (isBytecodeOf<Op::pushLiteralVariable>(b)) {
    if (n >= literalCountOfHeader(field(meth, 0))) return false;
    *value = field(field(meth, 1 + n), 1);
  } else {
    return false;
  }
  return true;
}
// Sum and difference of two SmallIntegers on their tagged words: the tagged
// result, and false when it does not fit 31 bits (exactly when the 32-bit
// operation on the words overflows).
inline bool taggedAdd(oop r, oop a, oop* result) {
  int32_t t;
  if (__builtin_add_overflow(static_cast<int32_t>(r), static_cast<int32_t>(a) - 1, &t)) return false;
  *result = static_cast<oop>(t);
  return true;
}
inline bool taggedSubtract(oop r, oop a, oop* result) {
  int32_t t;
  if (__builtin_sub_overflow(static_cast<int32_t>(r), static_cast<int32_t>(a) - 1, &t)) return false;
  *result = static_cast<oop>(t);
  return true;
}

// Out of line: inlined, its string would cost the loop its frame-pointer
// register.
__attribute__((noinline)) void traceBytecode(uint32_t bc, const uint8_t* ip, const uint32_t* sp, oop home, oop meth) {
  uint8_t* base = memoryBase;
  uint32_t literals = literalCountOf(meth);
  uint32_t firstPc = 4 * literals + 5;
  const uint8_t* first = base + meth + 4 + 4 * (literals + 1);
  size_t size = byteSizeOf(meth) - 4 * (literals + 1);
  size_t offset = static_cast<size_t>(ip - first);
  std::string text;
  if (offset >= size || disassembler::printInstruction({first, size}, offset, firstPc, {}, text) == 0)
    text = "bytecode " + std::to_string(bc);
  long depth = static_cast<long>(sp - (reinterpret_cast<const uint32_t*>(base + activeContext + 4) + receiverIndex));
  std::fprintf(stderr, "ctx %u%s home %u sp %ld  %s\n", activeContext, home == activeContext ? "" : " [block]", home,
               depth, text.c_str());
}

}  // namespace

void interpret() {
  uint8_t* const mb = memoryBase;
  uint8_t* ip;
  uint32_t* sp;
  oop home;
  // Copies of the method and receiver registers, for reading: every change
  // of the registers in the loop sets both, and INTERNALIZE reloads them.
  oop methodReg, receiverReg;
  uint32_t bc;
  // nil, true and false are read from the globals (a full collection may move them).
#define nil nilObject
#define trueObj trueObject
#define falseObj falseObject
  oop returnValue = 0, returnTarget = 0;
  bool result = false;  // of a comparison, for fuseComparison
  oop pushedInteger = 0;  // a SmallInteger constant or literal on its way to fuse
  double floatValue = 0.0;  // a Float result on its way to floatResult
  uint32_t resultShape = 0;  // the floatShape it was computed under
  oop sendSelector = 0, sendClass = 0, sendMethod = 0;
  int32_t sendArgumentCount = 0, sendPrimitive = 0;
  // receiverClass and newNativeMethod are set only on the way to a lookup or
  // a primitive: nothing the loop runs without leaving it reads them.
  uint32_t sendNative = 0;
  uint32_t sendSetter = 0;  // a trivial setter's field + 1 (from a cache hit)
  oop sendHeader = 0;       // sendMethod's header

#define FIELDS(o) (reinterpret_cast<uint32_t*>(mb + (o) + 4))
#if defined(MORROW_ASSERTS) && MORROW_ASSERTS
#define FIELD(o, i) (*fieldAt(mb, o, i))
#else
#define FIELD(o, i) (FIELDS(o)[i])
#endif
#define EXTERNALIZE()          \
  do {                         \
    instructionPointer = ip;   \
    stackPointer = sp;         \
    theHomeContext = home;     \
  } while (0)
#define INTERNALIZE()          \
  do {                         \
    ip = instructionPointer;   \
    sp = stackPointer;         \
    home = theHomeContext;     \
    methodReg = method;        \
    receiverReg = receiver;    \
  } while (0)
#define FETCH() (bc = *++ip)
#define NEXT()                                    \
  do {                                            \
    MORROW_ASSERT(stackPointerInBounds(sp));      \
    FETCH();                                      \
    DISPATCH();                                   \
  } while (0)
#define CHECK_FOR_INTERRUPTS()                 \
  do {                                         \
    if (--interruptCheckCounter <= 0) {        \
      EXTERNALIZE();                           \
      checkForInterrupts();                    \
      INTERNALIZE();                           \
      if (stopInterpreting) goto stop;         \
    }                                          \
  } while (0)
// Where a method may have become hot (activation, return, backward jump, a
// primitive that may have changed context), compiled code takes over when
// there is some for the method at this pc.
#define JIT_ENTER()                    \
  do {                                 \
    if (jit::enabled && jit::mayHaveCode(methodReg)) { \
      EXTERNALIZE();                   \
      if (jit::enter()) {              \
        INTERNALIZE();                 \
        if (stopInterpreting) goto stop; \
      }                                \
    }                                  \
  } while (0)
// Sends keep the selector and argument count in locals; the registers are
// written only on the way into a lookup, a primitive or an allocation.
#define SEND(selector, nargs)        \
  do {                               \
    sendSelector = (selector);       \
    sendArgumentCount = (nargs);     \
    goto normalSend;                 \
  } while (0)
#define SPECIAL_SELECTOR(k) FIELD(FIELD(specialObjects, soSpecialSelectors), 2 * (k))
#define SEND_SPECIAL(k) SEND(SPECIAL_SELECTOR(k), specialArgumentCounts[k])
// Runs primitive p as the fallback of a special send; continues on success.
#define TRY_PRIMITIVE(p, nargs)                 \
  do {                                          \
    EXTERNALIZE();                              \
    argumentCount = (nargs);                    \
    successFlag = true;                         \
    prims::dispatchPrimitive(p);                \
    INTERNALIZE();                              \
    if (stopInterpreting) goto stop;            \
    if (successFlag) NEXT();                    \
  } while (0)
#define BOOL(b) ((b) ? trueObj : falseObj)
// The values of r and a when each is a SmallInteger or a Float and not both
// SmallIntegers (what 41-50 accept beyond the loop's own integer paths),
// with the floatShape they were tested by.
#define FLOAT_OPERANDS(shape, x, y)                                                                        \
  ((shape) = prims::floatShape(), (shape) ? prims::shapedFloatOperandValues(r, a, (shape), &(x), &(y))   \
                                          : prims::floatOperandValues(r, a, &(x), &(y)))
// Literal i (0-based) of the running method. Nothing stops the image from
// building a method whose bytecodes name literals it does not have, nor from
// changing them or its pcs once it has run: each read is checked.
#define LITERAL(i) (FIELD(methodReg, 1 + checkedLiteralIndex(methodReg, i)))
#define checkedLiteralIndex(m, i)                                                   \
  ({                                                                                \
    uint32_t index_ = (i);                                                          \
    if (__builtin_expect(index_ >= literalCountOfHeader(FIELD(m, 0)), 0)) goto literalOutOfRange; \
    index_;                                                                         \
  })
// The Float path of 176, 177, 184 and 185 (after the SmallInteger one): a
// Float or mixed operation answers inline (floatResult), division by zero
// through the primitive; other operands go straight to the send, as the
// primitive would fail on them.
#define FLOAT_ARITHMETIC(k, expression, inlineToo)                      \
  do {                                                                  \
    double x, y;                                                        \
    uint32_t shape;                                                     \
    if (FLOAT_OPERANDS(shape, x, y)) {                                  \
      if (inlineToo) {                                                  \
        floatValue = prims::floatResult((expression), x, y);            \
        resultShape = shape;                                            \
        sp--;                                                           \
        goto floatResult;                                               \
      }                                                                 \
      TRY_PRIMITIVE(specialPrimitives[k], 1);                           \
    }                                                                   \
    SEND_SPECIAL(k);                                                    \
  } while (0)

#ifdef MORROW_SWITCH_DISPATCH
#define DISPATCH() goto dispatchSwitch
// Handlers fuse bytecodes only when not tracing (the trace shows each one).
#define FUSING (!traceBytecodes)
#else
  // Tracing maps the fusing handlers to plain ones (below), so the handlers
  // reached through the tables may always fuse.
#define FUSING true
  static void* handlerLabels[handlerCount] = {
#define MORROW_LABEL(name) &&name,
      MORROW_HANDLERS(MORROW_LABEL)
#undef MORROW_LABEL
  };
  // dispatchTable is what the loop jumps through; in trace mode every entry
  // goes to traceOne, which then jumps through handlerTable.
  static void* handlerTable[256];
  static void* dispatchTable[256];
  for (int b = 0; b < 256; b++) {
    handlerTable[b] = handlerLabels[handlerOf[b]];
    if (traceBytecodes) {
      if (handlerOf[b] == h_pushTemporary) handlerTable[b] = &&pushTemporaryPlain;
      if (handlerOf[b] == h_pushReceiver) handlerTable[b] = &&pushReceiverPlain;
      if (handlerOf[b] == h_pushConstant) handlerTable[b] = &&pushConstantPlain;
      if (handlerOf[b] == h_pushLiteralConstant) handlerTable[b] = &&pushLiteralConstantPlain;
    }
    dispatchTable[b] = traceBytecodes ? &&traceOne : handlerTable[b];
  }
#define DISPATCH() goto* dispatchTable[bc]
#endif

  INTERNALIZE();
  stopInterpreting = false;
  JIT_ENTER();
  NEXT();

#ifdef MORROW_SWITCH_DISPATCH
dispatchSwitch:
  if (traceBytecodes) traceBytecode(bc, ip, sp, home, methodReg);
  switch (handlerOf[bc]) {
#define MORROW_CASE(name) \
  case h_##name:          \
    goto name;
    MORROW_HANDLERS(MORROW_CASE)
#undef MORROW_CASE
  }
#else
traceOne:
  traceBytecode(bc, ip, sp, home, methodReg);
  bc = *ip;  // no handler uses bc after a call, so it can stay in a register
  goto* handlerTable[bc];
#endif

  // --- pushes and stores -------------------------------------------------------
pushReceiverVariable:
  *++sp = FIELD(receiverReg, bc & 15);
  NEXT();
pushTemporary:
  // A push followed by "push constant" goes straight on to the constant's
  // handler, which may fuse it with the arithmetic after it.
  *++sp = FIELD(home, tempFrameStart + (bc & 15));
  FETCH();
  if (__builtin_expect(bc - 116u < 4 && FUSING, 0)) goto pushConstant;
  DISPATCH();
pushLiteralConstant:
  // A SmallInteger literal fuses with the arithmetic after it as a
  // constant does.
  pushedInteger = LITERAL(bc & 31);
  if (pushedInteger & 1) goto pushedSmallInteger;
  *++sp = pushedInteger;
  NEXT();
pushLiteralVariable:
  *++sp = FIELD(LITERAL(bc & 31), 1);
  NEXT();
storeAndPopReceiverVariable: {
  oop value = *sp--;
  FIELD(receiverReg, bc & 7) = value;
  noteStore(receiverReg, value);
  NEXT();
}
storeAndPopTemporary:
  FIELD(home, tempFrameStart + (bc & 7)) = *sp--;
  NEXT();
pushReceiver:
  *++sp = receiverReg;
  FETCH();
  if (__builtin_expect(bc - 116u < 4 && FUSING, 0)) goto pushConstant;
  DISPATCH();
#ifndef MORROW_SWITCH_DISPATCH
  // The unfused pushes, for the trace (which shows every bytecode).
pushTemporaryPlain:
  *++sp = FIELD(home, tempFrameStart + (bc & 15));
  NEXT();
pushReceiverPlain:
  *++sp = receiverReg;
  NEXT();
#endif
pushTrue:
  *++sp = trueObj;
  NEXT();
pushFalse:
  *++sp = falseObj;
  NEXT();
pushNil:
  *++sp = nil;
  NEXT();
pushConstant:
  pushedInteger = smallIntegerFor(static_cast<int32_t>(bc) - 117);
pushedSmallInteger: {
  // "push constant; +" and "push constant; -" on a SmallInteger do both
  // bytecodes at once when the result fits (what the two would do anyway);
  // "push constant; comparison" runs the comparison fused as usual, without
  // pushing the constant.
  uint32_t op = ip[1] - 176u;
  oop top = *sp;
  if (op < 8 && (top & 1) && FUSING) {
    int32_t r = static_cast<int32_t>(top), d = static_cast<int32_t>(pushedInteger - 1);  // tagged difference
    if (op < 2) {
      // Each operation with its own overflow test (a jump on the flag).
      int32_t v;
      if (op == 0) {
        if (__builtin_add_overflow(r, d, &v)) goto pushPushedInteger;
      } else {
        if (__builtin_sub_overflow(r, d, &v)) goto pushPushedInteger;
      }
      *sp = static_cast<oop>(v);
      ip++;
      FETCH();
      if (bc == 124) goto returnTop;  // "^x + k": straight on to the return
      DISPATCH();
    } else {
      int32_t a = d + 1;  // the constant, tagged: tagged words compare in the same order
      uint32_t outcome = static_cast<uint32_t>(r < a) | static_cast<uint32_t>(r == a) << 1;
      result = (comparisonOutcomes >> (3 * (op - 2) + outcome)) & 1;
      ip++;
      sp--;
      goto fuseComparisonPopped;
    }
  }
}
pushPushedInteger:
  *++sp = pushedInteger;
  NEXT();
#ifndef MORROW_SWITCH_DISPATCH
pushConstantPlain:
  *++sp = smallIntegerFor(static_cast<int32_t>(bc) - 117);
  NEXT();
pushLiteralConstantPlain:
  *++sp = LITERAL(bc & 31);
  NEXT();
#endif
extendedPush: {
  uint32_t b = *++ip;
  uint32_t index = b & 63;
  switch (b >> 6) {
    case 0: *++sp = FIELD(receiverReg, index); break;
    case 1: *++sp = FIELD(home, tempFrameStart + index); break;
    case 2: *++sp = LITERAL(index); break;
    default: *++sp = FIELD(LITERAL(index), 1); break;
  }
  NEXT();
}
extendedStore:
extendedStoreAndPop: {
  uint32_t b = *++ip;
  uint32_t index = b & 63;
  oop value = *sp;
  switch (b >> 6) {
    case 0:
      FIELD(receiverReg, index) = value;
      noteStore(receiverReg, value);
      break;
    case 1: FIELD(home, tempFrameStart + index) = value; break;
    case 2:
      EXTERNALIZE();
      fatalError("illegal store");
    default: {
      oop association = LITERAL(index);
      FIELD(association, 1) = value;
      noteStore(association, value);
      break;
    }
  }
  if (bc == 130) sp--;
  NEXT();
}
popStackBytecode:
  sp--;
  NEXT();
duplicateTop:
  sp[1] = sp[0];
  sp++;
  NEXT();
pushActiveContext:
  *++sp = activeContext;
  reclaimableContextCount = 0;
  NEXT();

  // --- combined temporary arithmetic (138-143) ---------------------------------
temporaryArithmetic: {
  // The bytes after it are read only as far as the case needs them.
  oop arg1 = FIELD(home, tempFrameStart + (bc - 138));
  uint32_t b2 = ip[1];
  oop arg2 = b2 < 32 ? FIELD(home, tempFrameStart + (b2 & 15)) : b2 > 64 ? smallIntegerFor(1) : LITERAL(b2 & 31);
  if (!(arg1 & arg2 & 1)) goto pushTemporaryOf138;
  if (ip[2] < 178) {
    oop sum;
    if (!taggedAdd(arg1, arg2, &sum)) goto pushTemporaryOf138;
    uint32_t b4 = ip[3];
    if (b4 - 104u < 8) {
      FIELD(home, tempFrameStart + (b4 & 7)) = sum;
      ip += 3;
      NEXT();
    }
    *++sp = sum;
    ip += 2;
    NEXT();
  }
  // tagged: same order
  if (static_cast<int32_t>(arg1) > static_cast<int32_t>(arg2)) ip += ip[4];
  ip += 4;
  NEXT();
}
pushTemporaryOf138:
  *++sp = FIELD(home, tempFrameStart + (bc - 138));
  NEXT();

  // --- jumps -----------------------------------------------------------------------
shortJump:
  ip += (bc & 7) + 1;
  NEXT();
shortJumpIfFalse: {
  oop top = *sp;
  if (top == falseObj) {
    sp--;
    ip += (bc & 7) + 1;
    NEXT();
  }
  if (top == trueObj) {
    sp--;
    NEXT();
  }
  SEND(splObj(soSelectorMustBeBoolean), 0);
}
longJump: {
  int32_t offset = (static_cast<int32_t>(bc & 7) - 4) * 256 + *++ip;
  ip += offset;
  if (offset < 0) {
    CHECK_FOR_INTERRUPTS();
    JIT_ENTER();
    NEXT();
  }
  // Forward, often to the return that ends both arms of an ifTrue:ifFalse:.
  FETCH();
  if (bc == 124 && FUSING) goto returnTop;
  DISPATCH();
}
longJumpIfTrue: {
  uint32_t b = *++ip;
  oop top = *sp;
  if (top == trueObj) {
    sp--;
    ip += (bc & 3) * 256 + b;
    NEXT();
  }
  if (top == falseObj) {
    sp--;
    NEXT();
  }
  SEND(splObj(soSelectorMustBeBoolean), 0);
}
longJumpIfFalse: {
  uint32_t b = *++ip;
  oop top = *sp;
  if (top == falseObj) {
    sp--;
    ip += (bc & 3) * 256 + b;
    NEXT();
  }
  if (top == trueObj) {
    sp--;
    NEXT();
  }
  SEND(splObj(soSelectorMustBeBoolean), 0);
}

  // --- arithmetic special sends (176-191) ----------------------------------------
  {
add: {
  oop a = sp[0], r = sp[-1];
  if (a & r & 1) {
    oop v;
    if (taggedAdd(r, a, &v)) {
      *--sp = v;
      NEXT();
    }
    SEND_SPECIAL(0);
  }
  FLOAT_ARITHMETIC(0, x + y, true);
}
subtract: {
  oop a = sp[0], r = sp[-1];
  if (a & r & 1) {
    oop v;
    if (taggedSubtract(r, a, &v)) {
      *--sp = v;
      NEXT();
    }
    SEND_SPECIAL(1);
  }
  FLOAT_ARITHMETIC(1, x - y, true);
}
// Float and mixed operands compare inline as primitives 43-48 do;
// anything else is sent, as the primitive would fail on it.
#define COMPARISON(name, k, op)                                                \
  name : {                                                                     \
    oop a = sp[0], r = sp[-1];                                                 \
    if (a & r & 1) {                                                           \
      result = static_cast<int32_t>(r) op static_cast<int32_t>(a);             \
      goto fuseComparison;                                                     \
    }                                                                          \
    double x, y;                                                               \
    uint32_t shape;                                                            \
    if (FLOAT_OPERANDS(shape, x, y)) {                                         \
      result = floatComparison(k, x, y);                                       \
      goto fuseComparison;                                                     \
    }                                                                          \
    SEND_SPECIAL(k);                                                           \
  }
    COMPARISON(lessThan, 2, <)
    COMPARISON(greaterThan, 3, >)
    COMPARISON(lessOrEqual, 4, <=)
    COMPARISON(greaterOrEqual, 5, >=)
    COMPARISON(equal, 6, ==)
    COMPARISON(notEqual, 7, !=)
#undef COMPARISON
identical:
    result = sp[0] == sp[-1];
    goto fuseComparison;

floatResult: {
    // floatValue is a Float operation's result, bound for *sp. While the
    // bytecodes after it use it at once as an operand of Float arithmetic
    // or a comparison (with at most one more operation on pushed variables
    // between), it stays unboxed: nothing else can see it, and only the
    // value that outlives the expression is allocated. Each step checks
    // all it needs before it changes anything.
    double v = floatValue;
    const uint32_t shape = resultShape;
    while (shape != 0 && FUSING) {
      double w;
      uint32_t k = ip[1] - 176u;
      if (k < 10) {  // v is the argument, *(sp - 1) the receiver
        if (!numberValue(sp[-1], shape, &w)) break;
        if (isFloatComparison(k)) {
          result = floatComparison(k, w, v);
          sp -= 2;
          ip += 1;
          goto fuseComparisonPopped;
        }
        if (k == 9 && v == 0.0) break;
        v = floatArithmetic(k, w, v);
        sp--;
        ip += 1;
        continue;
      }
      oop p, q;
      if (!pushedValue(mb, ip[1], receiverReg, home, methodReg, &p)) break;
      k = ip[2] - 176u;
      if (k < 10) {  // v is the receiver, p the argument
        if (!numberValue(p, shape, &w)) break;
        if (isFloatComparison(k)) {
          result = floatComparison(k, v, w);
          sp--;
          ip += 2;
          goto fuseComparisonPopped;
        }
        if (k == 9 && w == 0.0) break;
        v = floatArithmetic(k, v, w);
        ip += 2;
        continue;
      }
      // v op (p inner q), with p or q a Float.
      uint32_t inner = ip[3] - 176u;
      k = ip[4] - 176u;
      if (k >= 10 || !isFloatArithmetic(inner) || !pushedValue(mb, ip[2], receiverReg, home, methodReg, &q)) break;
      double x, y;
      if (!prims::shapedFloatOperandValues(p, q, shape, &x, &y) || (inner == 9 && y == 0.0)) break;
      w = floatArithmetic(inner, x, y);
      if (isFloatComparison(k)) {
        result = floatComparison(k, v, w);
        sp--;
        ip += 4;
        goto fuseComparisonPopped;
      }
      if (k == 9 && w == 0.0) break;
      v = floatArithmetic(k, v, w);
      ip += 4;
    }
    oop f = shape ? prims::newShapedFloatIfRoom(v, shape) : prims::newFloatIfRoom(v);
    if (!f) {
      EXTERNALIZE();
      f = prims::floatObjectOf(v);
      INTERNALIZE();
    }
    // Stored at once into a temporary when that is what comes next, so the
    // value does not make the trip through the stack.
    FETCH();
    if (bc - 104u < 8 && FUSING) {
      FIELD(home, tempFrameStart + (bc & 7)) = f;
      sp--;
      NEXT();
    }
    *sp = f;
    DISPATCH();
  }

fuseComparison:
    // The jumps-if-false are fused with the comparison.
    sp -= 2;
fuseComparisonPopped:
    FETCH();
    // An unconditional short jump (the end of an inlined and: or or:) is
    // taken first: the value it carries may be tested where it lands.
    if (bc - 144u < 8 && FUSING) {
      ip += (bc & 7) + 1;
      FETCH();
    }
    if (bc >= 152 && bc <= 159) {
      if (!result) ip += bc - 151;
      NEXT();
    }
    if (bc - 172u < 4) {
      uint32_t distance = (bc & 3) * 256 + *++ip;
      if (!result) ip += distance;
      NEXT();
    }
    *++sp = BOOL(result);
    DISPATCH();
  }
multiply: {
  oop a = sp[0], r = sp[-1];
  if (a & r & 1) {
    int64_t v = static_cast<int64_t>(smallIntegerValue(r)) * smallIntegerValue(a);
    if (fitsSmallInteger(v)) {
      *--sp = smallIntegerFor(static_cast<int32_t>(v));
      NEXT();
    }
    SEND_SPECIAL(8);
  }
  FLOAT_ARITHMETIC(8, x * y, true);
}
divide: {
  oop a = sp[0], r = sp[-1];
  if (a & r & 1) {
    int32_t x = smallIntegerValue(r), y = smallIntegerValue(a);
    if (y != 0 && x % y == 0 && fitsSmallInteger(static_cast<int64_t>(x) / y)) {
      *--sp = smallIntegerFor(x / y);
      NEXT();
    }
    SEND_SPECIAL(9);
  }
  FLOAT_ARITHMETIC(9, x / y, y != 0.0);  // division by zero: the primitive fails
}
modulo: {
  oop a = sp[0], r = sp[-1];
  if (a & r & 1) {
    int32_t x = smallIntegerValue(r), y = smallIntegerValue(a);
    if (y != 0) {
      int32_t m = x % y;
      if ((y >= 0 && m < 0) || (y < 0 && m > 0)) m += y;
      *--sp = smallIntegerFor(m);
      NEXT();
    }
  }
  SEND_SPECIAL(10);
}
makePoint:
  TRY_PRIMITIVE(18, 1);
  SEND_SPECIAL(11);
bitShift: {
  oop a = sp[0], r = sp[-1];
  if (a & r & 1) {
    int32_t x = smallIntegerValue(r), shift = smallIntegerValue(a);
    if (x >= 0 && shift >= -31 && shift < 31) {
      uint64_t v = shift >= 0 ? static_cast<uint64_t>(x) << shift : static_cast<uint64_t>(x) >> -shift;
      if (v <= static_cast<uint64_t>(maxSmallInteger)) {
        *--sp = smallIntegerFor(static_cast<int32_t>(v));
        NEXT();
      }
    }
  }
  TRY_PRIMITIVE(17, 1);
  SEND_SPECIAL(12);
}
floorDivide: {
  oop a = sp[0], r = sp[-1];
  if (a & r & 1) {
    int32_t x = smallIntegerValue(r), y = smallIntegerValue(a);
    if (y != 0) {
      int64_t q = static_cast<int64_t>(x) / y;
      if (x % y != 0 && ((x < 0) != (y < 0))) q--;
      if (fitsSmallInteger(q)) {
        *--sp = smallIntegerFor(static_cast<int32_t>(q));
        NEXT();
      }
    }
  }
  SEND_SPECIAL(13);
}
bitAnd: {
  oop a = sp[0], r = sp[-1];
  if ((a & r & 1) && static_cast<int32_t>(a) >= 0 && static_cast<int32_t>(r) >= 0) {
    *--sp = a & r;
    NEXT();
  }
  TRY_PRIMITIVE(14, 1);
  SEND_SPECIAL(14);
}
bitOr: {
  oop a = sp[0], r = sp[-1];
  if ((a & r & 1) && static_cast<int32_t>(a) >= 0 && static_cast<int32_t>(r) >= 0) {
    *--sp = a | r;
    NEXT();
  }
  TRY_PRIMITIVE(15, 1);
  SEND_SPECIAL(15);
}

  // --- other special sends (192-207) ---------------------------------------------
at: {
  oop rcvr = sp[-1], index = sp[0];
  if (!(rcvr & 1) && (index & 1)) {
    const uint32_t* entry = atCacheEntryFor(rcvr, false);
    int32_t i = smallIntegerValue(index);
    if (entry[atCacheOop] == rcvr && i >= 1 && static_cast<uint32_t>(i) <= entry[atCacheSize]) {
      uint32_t format = entry[atCacheFormat];
      oop result;
      if (format <= 4) {
        result = FIELD(rcvr, entry[atCacheFixedFields] + i - 1);
      } else if (format < 8) {
        uint32_t word = FIELD(rcvr, i - 1);
        if (word > static_cast<uint32_t>(maxSmallInteger)) goto sendAt;  // the primitive makes the large integer
        result = smallIntegerFor(static_cast<int32_t>(word));
      } else {
        uint32_t byte = mb[rcvr + 4 + i - 1];
        result = format & atCacheCharacterFlag ? FIELD(FIELD(specialObjects, soCharacterTable), byte)
                                               : smallIntegerFor(static_cast<int32_t>(byte));
      }
      *--sp = result;
      NEXT();
    }
  }
sendAt:
  SEND_SPECIAL(16);
}
atPut: {
  oop rcvr = sp[-2], index = sp[-1], value = sp[0];
  if (!(rcvr & 1) && (index & 1)) {
    const uint32_t* entry = atCacheEntryFor(rcvr, true);
    int32_t i = smallIntegerValue(index);
    if (entry[atCacheOop] == rcvr && i >= 1 && static_cast<uint32_t>(i) <= entry[atCacheSize]) {
      uint32_t format = entry[atCacheFormat];
      if (format <= 4) {
        uint32_t field = entry[atCacheFixedFields] + i - 1;
        FIELD(rcvr, field) = value;
        noteStoreAt(rcvr, rcvr + 4 + 4 * field, value);
      } else if (format < 8) {
        if (!(value & 1) || static_cast<int32_t>(value) < 0) goto sendAtPut;
        FIELD(rcvr, i - 1) = static_cast<uint32_t>(smallIntegerValue(value));
      } else {
        oop code = value;
        if (format & atCacheCharacterFlag) {
          if ((value & 1) || classOf(value) != splObj(soClassCharacter)) goto sendAtPut;
          code = FIELD(value, 0);
        }
        if (!(code & 1) || static_cast<uint32_t>(smallIntegerValue(code)) > 255) goto sendAtPut;
        mb[rcvr + 4 + i - 1] = static_cast<uint8_t>(smallIntegerValue(code));
      }
      // "at:put:" as a statement: its pop goes with it.
      FETCH();
      if (bc == 135 && FUSING) {
        sp -= 3;
        NEXT();
      }
      sp -= 2;
      *sp = value;
      DISPATCH();
    }
  }
sendAtPut:
  SEND_SPECIAL(17);
}
specialSend:
  SEND_SPECIAL(bc - 176);
classBytecode:
  *sp = classOf(*sp);
  NEXT();
blockCopy: {
  oop rcvr = sp[-1];
  if (!(rcvr & 1)) {
    uint32_t cc = compactClassIndex(rcvr);
    if (cc == compactIndexBlockContext || cc == compactIndexMethodContext || cc == compactIndexPseudoContext) {
      EXTERNALIZE();
      successFlag = true;
      primitiveBlockCopy();
      INTERNALIZE();
      if (successFlag) NEXT();
    }
  }
  SEND_SPECIAL(24);
}
#define BLOCK_VALUE(nargs, k)                                                      \
  {                                                                               \
    oop rcvr = sp[-(nargs)];                                                      \
    if (!(rcvr & 1) && classOf(rcvr) == splObj(soClassBlockContext)) {            \
      EXTERNALIZE();                                                              \
      argumentCount = (nargs);                                                    \
      successFlag = true;                                                         \
      primitiveValue();                                                           \
      INTERNALIZE();                                                              \
      if (successFlag) {                                                          \
        JIT_ENTER();                                                              \
        NEXT();                                                                   \
      }                                                                           \
    }                                                                             \
    SEND_SPECIAL(k);                                                              \
  }
value:
  BLOCK_VALUE(0, 25)
valueWithArg:
  BLOCK_VALUE(1, 26)
#undef BLOCK_VALUE
pointX:
pointY: {
  oop rcvr = *sp;
  if (!(rcvr & 1) && classOf(rcvr) == splObj(soClassPoint) && slotCount(rcvr) >= 2) {
    *sp = FIELD(rcvr, bc - 206);
    NEXT();
  }
  SEND_SPECIAL(bc - 176);
}

  // --- sends ---------------------------------------------------------------------------
  // One handler per argument count: the receiver's place is a constant.
#define SEND_LITERAL(nargs)                        \
  sendSelector = LITERAL(bc & 15);                \
  sendArgumentCount = (nargs);                    \
  sendClass = classIn(mb, sp[-(nargs)]);          \
  goto commonSend;
sendLiteral0:
  SEND_LITERAL(0)
sendLiteral1:
  SEND_LITERAL(1)
sendLiteral2:
  SEND_LITERAL(2)
#undef SEND_LITERAL
singleExtendedSend: {
  uint32_t b = *++ip;
  SEND(LITERAL(b & 31), static_cast<int32_t>(b >> 5));
}
secondExtendedSend: {
  uint32_t b = *++ip;
  SEND(LITERAL(b & 63), static_cast<int32_t>(b >> 6));
}
singleExtendedSuperSend: {
  uint32_t b = *++ip;
  sendSelector = LITERAL(b & 31);
  sendArgumentCount = static_cast<int32_t>(b >> 5);
  goto superSend;
}
doubleExtended: {
  uint32_t b = *++ip;
  uint32_t b2 = *++ip;
  switch (b >> 5) {
    case 0: SEND(LITERAL(b2), static_cast<int32_t>(b & 31));
    case 1:
      sendSelector = LITERAL(b2);
      sendArgumentCount = static_cast<int32_t>(b & 31);
      goto superSend;
    case 2: *++sp = FIELD(receiverReg, b2); break;
    case 3: *++sp = LITERAL(b2); break;
    case 4: *++sp = FIELD(LITERAL(b2), 1); break;
    case 5:
    case 6: {
      oop value = *sp;
      FIELD(receiverReg, b2) = value;
      noteStore(receiverReg, value);
      if ((b >> 5) == 6) sp--;
      break;
    }
    default: {
      oop association = LITERAL(b2);
      FIELD(association, 1) = *sp;
      noteStore(association, *sp);
      break;
    }
  }
  NEXT();
}

superSend: {
  // The method's last literal is the association holding its class.
  // (There is one: the selector's read was checked.)
  oop association = FIELD(methodReg, literalCountOfHeader(FIELD(methodReg, 0)));
  sendClass = FIELD(FIELD(association, 1), classSuperclassIndex);
  goto commonSend;
}
sendFromRegisters:  // a send set up in messageSelector and argumentCount
  sendSelector = messageSelector;
  sendArgumentCount = argumentCount;
normalSend:
  sendClass = classIn(mb, sp[-sendArgumentCount]);
commonSend: {
  uint32_t h = sendSelector ^ sendClass;
  {
    // The three probes, unrolled: the first hits almost always.
    const uint32_t* e = methodCache + (h & methodCacheMask);
    if (e[cacheSelector] == sendSelector && e[cacheClass] == sendClass) goto cacheHit;
    e = methodCache + ((h >> 1) & methodCacheMask);
    if (e[cacheSelector] == sendSelector && e[cacheClass] == sendClass) goto cacheHit;
    e = methodCache + ((h >> 2) & methodCacheMask);
    if (e[cacheSelector] == sendSelector && e[cacheClass] == sendClass) goto cacheHit;
    goto cacheMiss;
  cacheHit:
    // Each kind of method reads only what it needs from the entry.
    sendPrimitive = static_cast<int32_t>(e[cachePrimitive]);
    sendMethod = e[cacheMethod];
    sendHeader = e[cacheHeader];
    if (sendPrimitive == 0) {
      sendSetter = e[cacheSetter];
      goto activateMethod;
    }
    if (isQuickPrimitive(sendPrimitive)) goto quickMethod;
    sendNative = e[cacheNative];
    sendSetter = 0;  // only methods without a primitive are setters
    goto executeMethod;
  }
cacheMiss:
  messageSelector = sendSelector;
  argumentCount = sendArgumentCount;
  lookupClass = sendClass;
  receiverClass = classOf(sp[-sendArgumentCount]);
  EXTERNALIZE();
  lookupMethodInClass(sendClass);
  addNewMethodToCache();
  INTERNALIZE();
  // doesNotUnderstand: and cannotInterpret: change selector and arguments.
  sendSelector = messageSelector;
  sendArgumentCount = argumentCount;
  sendMethod = newMethod;
  sendPrimitive = primitiveIndex;
  sendNative = newNativeMethod;
  sendSetter = 0;  // activated this once; the cache hits after run it without a context
  sendHeader = FIELD(sendMethod, 0);
}
executeMethod:
  if (sendPrimitive != 0) {
    int32_t prim = sendPrimitive;
    if (isQuickPrimitive(prim)) goto quickMethod;
    // size, the primitive sent most, answers here for the plain shapes.
    uint32_t size;
    if (prim == sizePrimitive && sendArgumentCount == 0 && prims::plainIndexableSize(*sp, &size)) {
      *sp = smallIntegerFor(static_cast<int32_t>(size));
      NEXT();
    }
    messageSelector = sendSelector;
    argumentCount = sendArgumentCount;
    lookupClass = sendClass;
    receiverClass = classOf(sp[-sendArgumentCount]);
    newMethod = sendMethod;
    primitiveIndex = prim;
    newNativeMethod = sendNative;
    EXTERNALIZE();
    successFlag = true;
    prims::dispatchPrimitive(prim);
    INTERNALIZE();
    if (stopInterpreting) goto stop;
    if (successFlag) {
      JIT_ENTER();
      NEXT();
    }
    sendMethod = newMethod;  // perform primitives fail into the performed method
    sendHeader = FIELD(sendMethod, 0);
    sendArgumentCount = argumentCount;
  }

activateMethod:
  // A trivial setter stores its argument and answers the receiver, as its
  // three bytecodes would, without a context (like the quick methods).
  if (sendSetter != 0 && sendArgumentCount == 1 && !(sp[-1] & 1)) {
    oop rcvr = sp[-1], value = *sp--;
    FIELD(rcvr, sendSetter - 1) = value;
    noteStore(rcvr, value);
    NEXT();
  }

  // --- activation --------------------------------------------------------------------
  {
    oop meth = sendMethod;
    int32_t header = smallIntegerValue(sendHeader);
    int32_t nargs = sendArgumentCount;
    uint32_t ntemps = static_cast<uint32_t>(temporaryCountOfHeader(header));
    oop context;
    if (__builtin_expect(!isLargeContextHeader(header) && (ntemps | static_cast<uint32_t>(nargs)) < smallContextSlots &&
                             freeContexts != emptyFreeList,
                         1)) {
      // The common case: a small context from its free list.
      context = freeContexts;
      freeContexts = FIELD(context, senderIndex);
    } else {
      bool large = isLargeContextHeader(header);
      if ((ntemps | static_cast<uint32_t>(nargs)) >= smallContextSlots) {
        // Rare: more temporaries than the header's context size holds.
        uint32_t needed = ntemps > static_cast<uint32_t>(nargs) ? ntemps : static_cast<uint32_t>(nargs);
        if (needed > largeContextSlots) {
          EXTERNALIZE();
          fatalError("Method needs more temporaries than a large context holds");
        }
        if (needed > smallContextSlots) large = true;
      }
      oop* freeList = large ? &freeLargeContexts : &freeContexts;
      if (*freeList != emptyFreeList) {
        context = *freeList;
        *freeList = FIELD(context, senderIndex);
      } else {
        messageSelector = sendSelector;
        argumentCount = nargs;
        newMethod = meth;
        EXTERNALIZE();
        context = allocateNewContext(large);
        INTERNALIZE();
        meth = newMethod;
      }
    }
    uint32_t* c = FIELDS(context);
    const oop nilValue = nil;
    const oop caller = activeContext;
    uint32_t literals = static_cast<uint32_t>(literalCountOfMethodHeader(header));
    c[senderIndex] = caller;
    c[instructionPointerIndex] = smallIntegerFor(static_cast<int32_t>(4 * literals + 5));
    c[stackPointerIndex] = smallIntegerFor(static_cast<int32_t>(ntemps));
    c[methodIndex] = meth;
    uint32_t* args = sp - nargs;
    c[receiverIndex] = args[0];
    for (int32_t i = 1; i <= nargs; i++) c[receiverIndex + i] = args[i];
    for (uint32_t i = static_cast<uint32_t>(nargs) + 1; i <= ntemps; i++) c[receiverIndex + i] = nilValue;
    sp = args - 1;
    reclaimableContextCount++;
    // Save the caller's state.
    uint32_t* callerFields = FIELDS(caller);
    callerFields[instructionPointerIndex] = smallIntegerFor(static_cast<int32_t>(ip - (mb + methodReg) - 2));
    callerFields[stackPointerIndex] = smallIntegerFor(static_cast<int32_t>(sp - (callerFields + receiverIndex)));
    activeContext = context;
    home = context;
    method = methodReg = meth;
    receiver = receiverReg = c[receiverIndex];
    ip = mb + meth + 4 * literals + 7;
    sp = c + receiverIndex + ntemps;
    if (context < youngBase) recordRootIfOld(context);
    CHECK_FOR_INTERRUPTS();
    JIT_ENTER();
    NEXT();
  }

quickMethod: {
  // Quick methods answer without activation; instance variables most often.
  int32_t prim = sendPrimitive;
  sp -= sendArgumentCount;
  oop rcvr = *sp;
  if (prim >= firstQuickInstVarPrimitive) {
    *sp = FIELD(rcvr, prim - firstQuickInstVarPrimitive);
    NEXT();
  }
  switch (prim) {
    case quickReturnSelf: break;
    case quickReturnTrue: *sp = trueObj; break;
    case quickReturnFalse: *sp = falseObj; break;
    case quickReturnNil: *sp = nil; break;
    default: *sp = smallIntegerFor(prim - (quickReturnMinusOne + 1)); break;
  }
  NEXT();
}

  // --- returns -------------------------------------------------------------------------
returnReceiver:
  returnValue = receiverReg;
  returnTarget = FIELD(home, senderIndex);
  goto doReturn;
returnTrue:
  returnValue = trueObj;
  returnTarget = FIELD(home, senderIndex);
  goto doReturn;
returnFalse:
  returnValue = falseObj;
  returnTarget = FIELD(home, senderIndex);
  goto doReturn;
returnNil:
  returnValue = nil;
  returnTarget = FIELD(home, senderIndex);
  goto doReturn;
returnTop:
  returnValue = *sp;
  returnTarget = FIELD(home, senderIndex);
  goto doReturn;
blockReturnTop:
  returnValue = *sp;
  returnTarget = FIELD(activeContext, callerIndex);
doReturn: {
  oop context = activeContext;
  // The common case: returning to the active context's own sender, alive.
  if (returnTarget != nil && !(returnTarget & 1) && FIELD(context, senderIndex) == returnTarget &&
      FIELD(returnTarget, instructionPointerIndex) != nil) {
    // The target's fields are read before the stores into the returning
    // context (which the compiler cannot tell apart from the target).
    uint32_t* f = FIELDS(returnTarget);
    oop targetMethod = f[methodIndex];
    int32_t pc = static_cast<int32_t>(f[instructionPointerIndex]) >> 1;
    // stackp is image-writable: the common case, in range of a context
    // with a one-word size, is checked here; the rest is clamped.
    uint32_t stackpOop = f[stackPointerIndex];
    // The SmallInteger's value when stackp is one; 2^31 or more otherwise.
    uint32_t stackpValue = std::rotr(stackpOop ^ 1, 1);
    int32_t stackp = static_cast<int32_t>(stackpValue);
    {
      uint32_t header = f[-1];
      // One branch for the usual target, a small context with a short
      // header (any other header makes the left operand 2^24 or more).
      constexpr uint32_t smallShortKey = smallContextBytes | headerTypeShort;
      constexpr uint32_t smallRoom = smallContextBytes / 4 - 7;
      if (__builtin_expect((((header & (sizeMask | typeMask)) ^ smallShortKey) << 24 | stackpValue) >= smallRoom, 0)) {
        int32_t room = static_cast<int32_t>((header & sizeMask) >> 2) - 7;
        // A SmallInteger in 0 .. room - 1 of a one-word-size header.
        bool inRange = ((header & typeMask) != headerTypeSizeAndClass) & (stackpValue < static_cast<uint32_t>(room)) &
                       (room > 0);
        if (!inRange) stackp = static_cast<int32_t>(returnStackPointer(returnTarget));
      }
    }
    oop targetHome = returnTarget;
    oop homeReceiver = f[receiverIndex];
    if (targetMethod & 1) {  // a block context: method and receiver from its home
      targetHome = f[homeIndex];
      targetMethod = FIELD(targetHome, methodIndex);
      homeReceiver = FIELD(targetHome, receiverIndex);
    }
    // Everything read from the target is read before the returning context
    // is cleared and recycled (fields 0 and 1 only, which nothing here reads).
    uint8_t* targetIp = mb + targetMethod + pc + 2;
    uint32_t* targetSp = f + receiverIndex + stackp;
    oop young = youngBase;
    bool old = (returnTarget < young) | (targetHome < young);
    FIELD(context, senderIndex) = nil;
    FIELD(context, instructionPointerIndex) = nil;
    recycleContextIfPossible(context, mb);
    home = targetHome;
    activeContext = returnTarget;
    method = methodReg = targetMethod;
    receiver = receiverReg = homeReceiver;
    ip = targetIp;
    sp = targetSp;
    if (__builtin_expect(old, 0)) {
      recordRootIfOld(returnTarget);
      recordRootIfOld(targetHome);
    }
    *++sp = returnValue;
    JIT_ENTER();
    NEXT();
  }
  EXTERNALIZE();
  if (returnTarget == nil && stopAtBottomReturn && FIELD(activeContext, senderIndex) == nil) {
    bottomReturnValue = returnValue;
    goto stop;
  }
  bool returned = returnValueTo(returnValue, returnTarget);
  INTERNALIZE();
  if (returned) {
    JIT_ENTER();
    NEXT();
  }
  goto sendFromRegisters;  // cannotReturn: or aboutToReturn:through:
}

unknownBytecode:
  EXTERNALIZE();
  fatalError("Unknown bytecode");
literalOutOfRange:
  EXTERNALIZE();
  fatalError("A bytecode names a literal its method does not have");

stop:
  EXTERNALIZE();
  storeContextRegisters(activeContext);
  return;

#undef FIELDS
#undef FIELD
#undef EXTERNALIZE
#undef INTERNALIZE
#undef FETCH
#undef NEXT
#undef CHECK_FOR_INTERRUPTS
#undef JIT_ENTER
#undef SEND
#undef SPECIAL_SELECTOR
#undef SEND_SPECIAL
#undef TRY_PRIMITIVE
#undef BOOL
#undef LITERAL
#undef checkedLiteralIndex
#undef FLOAT_ARITHMETIC
#undef FLOAT_OPERANDS
#undef DISPATCH
#undef FUSING
#undef nil
#undef trueObj
#undef falseObj
}

}  // namespace interp
