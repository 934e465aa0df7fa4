// The template compiler: each bytecode becomes a fixed sequence over the
// interpreter's frame (see compiledCode.h for the registers). Pushes, stores,
// jumps, SmallInteger arithmetic and comparisons (fused with the jump that
// follows) run inline; sends and returns go through sendSites, the special
// selectors' other cases through runtimeCalls; anything unusual goes back to
// the interpreter before the bytecode.
#include <deque>
#include <memory>
#include <span>

#include "vm/interpreter/bytecodeTable.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/methodTrailer.h"
#include "vm/jit/blockValues.h"
#include "vm/jit/compiledCode.h"
#include "vm/jit/emitter.h"
#include "vm/jit/inlinePrimitives.h"
#include "vm/jit/quickSends.h"
#include "vm/jit/runtimeCalls.h"
#include "vm/jit/sendSites.h"

namespace jit {

using bytecodes::Decoded;
using bytecodes::Op;
using namespace Xbyak::util;

// Filled in once by emitStubs, before the first method is compiled. Compiled code holds these
// addresses as constants, which stay right because clearing the zone keeps the stubs.
Stubs stubs;

namespace {

// The special selectors compiled inline (indices into the special selectors).
enum Special : int32_t {
  // The order matters in two places: lessThan to notEqual must stay contiguous, since they are
  // tested as a range, and valueWithArgSelector must follow valueSelector, since their difference
  // is used as the argument count.
  plus = 0, minus = 1, lessThan = 2, greaterThan = 3, lessOrEqual = 4, greaterOrEqual = 5, equal = 6,
  notEqual = 7, times = 8, divide = 9, atSelector = 16, atPutSelector = 17, bitAndSelector = 14, bitOrSelector = 15, identical = 22, classSelector = 23,
  valueSelector = 25, valueWithArgSelector = 26,
};
// A wrong index would compile one selector's inline code for another, so the indices are checked
// against the interpreter's own table.
static_assert(bytecodes::specialSelectorIndex("value") == valueSelector &&
              bytecodes::specialSelectorIndex("value:") == valueWithArgSelector);
static_assert(bytecodes::specialSelectorIndex("+") == plus && bytecodes::specialSelectorIndex("~=") == notEqual);
static_assert(bytecodes::specialSelectorIndex("*") == times && bytecodes::specialSelectorIndex("bitAnd:") == bitAndSelector &&
              bytecodes::specialSelectorIndex("bitOr:") == bitOrSelector);
static_assert(bytecodes::specialSelectorIndex("/") == divide && bytecodes::specialSelectorIndex("at:") == atSelector &&
              bytecodes::specialSelectorIndex("at:put:") == atPutSelector);
static_assert(bytecodes::specialSelectorIndex("==") == identical && bytecodes::specialSelectorIndex("class") == classSelector);

// Compiles one method, once. A first pass over the bytecodes finds the instruction boundaries and
// counts the send sites, a second emits the code, then come the out-of-line exits, and last the
// labels are turned into the entry table. The object must stay where it is, because view_ points
// at its labels_ and boundary_.
class MethodCompiler {
 public:
  // `first` and `end` are body offsets, counted from the header word, and `body` starts at that
  // word too, so an offset indexes it directly. Code is emitted straight at the zone's write
  // position, so the zone must be writable and nothing else may be emitted until compileMethod
  // calls endWriting.
  MethodCompiler(oop method, std::span<const uint8_t> body, uint32_t first, uint32_t end, CompiledMethod* cm)
      : body_(body), first_(first), end_(end), cm_(cm), e_(zone::writePosition(), zone::room()),
        labels_(end - first), boundary_(end - first, false),
        literalCount_(static_cast<uint32_t>(memory::literalCountOfMethodHeader(memory::methodHeaderValue(method)))),
        view_{body, first, end, literalCount_, &labels_, &boundary_} {}

  // False when the zone has no room (*zoneFull) or the method cannot be
  // assembled.
  bool compile(bool* zoneFull) {
    size_t sites = 0, sendSites = 0;
    // The boundaries must all be known before any code is emitted, because a forward jump asks
    // isBoundary about a target that the second pass has not reached yet.
    for (uint32_t b = first_; b < end_;) {
      Decoded d = bytecodes::decode(body_, b);
      boundary_[b - first_] = true;
      // An instruction that cannot be decoded still counts as a boundary, so it gets an entry that
      // leaves for the interpreter. What follows it is not compiled, and jumps to there are left
      // to the interpreter as well.
      if (d.length == 0) break;
      // These counts are upper bounds for cacheCount_ and siteCount_: a send whose literal is
      // missing, or a special selector answered without a send, is counted here but takes no site
      // later. Any new case that emits a send must be counted here too, or the second pass would
      // index past the vectors.
      if (isLiteralSend(d) && quickSends::isCached(d.argumentCount) && !d.super) sites++;
      if ((isLiteralSend(d) && !d.super) || d.op == Op::sendArithmetic || d.op == Op::sendSpecial) sendSites++;
      b += d.length;
    }
    // Sized once: compiled code holds the caches' addresses.
    cm_->caches.assign(sites, InlineCache{});
    cm_->sites.assign(sendSites, SendSite{});
    // Both passes step by the same decoding, so each boundary found above gets its label bound
    // here, as the entry table needs.
    for (uint32_t b = first_; b < end_;) {
      Decoded d = bytecodes::decode(body_, b);
      e_.L(label(b));
      if (d.length == 0) {
        exitBefore(b);
        break;
      }
      compileInstruction(d, b);
      b += d.length;
    }
    // Kept behind the method's code so that the usual path does not jump over them. Nothing may
    // call slowExit from here on, as that would grow the list being walked.
    for (SlowExit& s : slowExits_) {
      e_.L(s.label);
      e_.mov(eax, s.offset + 3);
      e_.jmp(stubs.exitAt);
    }
    // Xbyak records an error and lets emission go on, so one test at the end covers the whole
    // method. The error must be cleared, or the next compile would find it still set. With
    // *zoneFull set the caller drops all compiled code; otherwise it leaves this method to the
    // interpreter.
    if (int error = Xbyak::GetError()) {
      *zoneFull = error == Xbyak::ERR_CODE_IS_TOO_BIG;
      Xbyak::ClearError();
      return false;
    }
    cm_->code = e_.getCode();
    // Offsets inside an instruction keep noEntry, which entryForRegisters answers with nullptr, so
    // code is only entered between bytecodes.
    cm_->entries.assign(end_ - first_, noEntry);
    for (uint32_t i = 0; i < end_ - first_; i++)
      if (boundary_[i]) cm_->entries[i] = static_cast<uint32_t>(labels_[i].getAddress() - cm_->code);
    return true;
  }

  size_t size() const { return e_.getSize(); }

 private:
  // A place where the compiled code gives up before the bytecode at `offset`. The stack and the
  // objects must still be as they were before that bytecode, since the interpreter runs it from
  // the start.
  struct SlowExit {
    Xbyak::Label label;
    uint32_t offset;
  };

  Xbyak::Label& label(uint32_t b) { return labels_[b - first_]; }
  static bool isLiteralSend(const Decoded& d) {
    return d.op == Op::sendLiteral || d.op == Op::singleExtendedSend || d.op == Op::secondExtendedSend ||
           d.op == Op::singleExtendedSuperSend || (d.op == Op::doubleExtended && d.kind <= 1);
  }
  // Takes 64 bits so that a target before the method's start shows up as negative instead of
  // wrapping. It must hold before label() is used for a jump target, because label() does not
  // check its index.
  bool isBoundary(int64_t b) const { return b >= first_ && b < end_ && boundary_[b - first_]; }

  // The interpreter runs the bytecode at b (out of line).
  Xbyak::Label& slowExit(uint32_t b) {
    // The reference is used after further exits have been added. slowExits_ is a deque because
    // push_back there leaves references to older elements valid; a vector could move them.
    slowExits_.push_back({Xbyak::Label(), b});
    return slowExits_.back().label;
  }
  void exitBefore(uint32_t b) { e_.jmp(slowExit(b)); }

  // Registers stored as the interpreter has them while it runs the
  // instruction that ends at `next`; a call; then on with the reloaded
  // registers, or out when the call moved to another method or pc.
  void callRuntime(const void* function, uint32_t next) {
    // storeRegisters uses only rax and rcx, so arguments already placed in edi and esi reach the
    // function. The function answers 0 to go on here; anything else leaves compiled code with
    // exitStateChanged.
    e_.mov(eax, next + 3);
    e_.call(stubs.storeRegisters);
    e_.callC(function);
    e_.test(rax, rax);
    e_.jnz(stubs.exitChanged);
    goOn(next);
  }
  // After a call with the registers stored: on with them reloaded while the
  // method and pc are still this code's, else on where they now are.
  void goOn(uint32_t next) {
    // Three things must hold to go on in this code. The method must equal cm_->method, which fails
    // once the code is unhooked because that field is then 0; its header must be the one compiled
    // for; and the pc must be at `next`. If one fails, the reloaded registers are right but this
    // code is not, and resume looks for the code that fits them.
    e_.call(stubs.loadRegisters);
    e_.mov(rax, address(&cm_->method));
    e_.cmp(methodReg.cvt32(), dword[rax]);
    e_.jne(stubs.resume);
    e_.cmp(dword[baseReg + methodReg + fieldOffset(0)], cm_->header);
    e_.jne(stubs.resume);
    e_.lea(rax, ptr[baseReg + methodReg + (next + 3)]);
    e_.mov(rcx, address(&interp::instructionPointer));
    e_.cmp(rax, qword[rcx]);
    e_.jne(stubs.resume);
  }
  void sendLiteral(int32_t literal, int32_t nargs, bool super, uint32_t next) {
    Xbyak::Label miss, done;
    InlineCache* cache = nullptr;
    if (quickSends::isCached(nargs) && !super) {
      // Caches are handed out in bytecode order. The test must stay the same as the one in the
      // counting pass of compile.
      cache = &cm_->caches[cacheCount_++];
      quickSends::emitProbe(e_, cache, nargs, miss, done);
    }
    e_.L(miss);
    if (super) {
      // The literal is read from the method each time the code runs, so the code holds no address
      // of an object that could move.
      e_.mov(edi, dword[baseReg + methodReg + literalOffset(static_cast<uint32_t>(literal))]);
      e_.mov(esi, nargs);
      callRuntime(reinterpret_cast<const void*>(&runtime::superSend), next);
    } else {
      SendSite* site = &cm_->sites[siteCount_++];
      // Null when the argument count is not one that quickSends caches.
      site->quick = cache;
      sendSites::emitSend(e_, site, sendSites::Selector{false, static_cast<uint32_t>(literal)}, nargs, next, done);
      goOn(next);
    }
    e_.L(done);
  }
  // Whether the runtime's fast paths for k answer anything the inline code
  // before the call did not: not for the comparisons, whose SmallInteger
  // and Float cases are inline.
  static bool runtimeAnswersMore(int32_t k) { return (k < lessThan || k > notEqual) && runtime::hasFastPath(k); }
  // The fast paths of the runtime, then the send through the bytecode's site.
  void sendSpecial(int32_t k, uint32_t next) {
    Xbyak::Label send, done;
    // When the block is not entered nothing has changed, so the receiver and argument are still on
    // the stack for the paths below. The subtraction gives the argument count: 25 - 25 = 0 for
    // value, 26 - 25 = 1 for value:.
    if (k == valueSelector || k == valueWithArgSelector) {
      Xbyak::Label notEntered;
      blockValues::emitValue(e_, k - valueSelector, next, notEntered);
      e_.L(notEntered);
    }
    // For a comparison the runtime would only repeat the tests that the inline code has just
    // failed, so this goes straight to the send.
    if (!runtimeAnswersMore(k)) e_.jmp(send);
    e_.mov(eax, next + 3);
    e_.call(stubs.storeRegisters);
    e_.mov(edi, k);
    e_.callC(reinterpret_cast<const void*>(&runtime::specialSend));
    // exitSend is tested first because it is nonzero too, and the test after it would take it for
    // a changed state. An answer of 0 means the fast path did the work and its result is picked up
    // by goOn.
    e_.cmp(rax, static_cast<int32_t>(exitSend));
    e_.je(send);
    e_.test(rax, rax);
    e_.jnz(stubs.exitChanged);
    goOn(next);
    e_.jmp(done);
    e_.L(send);
    sendSites::emitSend(e_, &cm_->sites[siteCount_++], sendSites::Selector{true, static_cast<uint32_t>(k)},
                        bytecodes::specialSelectors[static_cast<size_t>(k)].argumentCount, next, done);
    goOn(next);
    e_.L(done);
  }

  void pushField(const Xbyak::Reg64& object, uint32_t offset) {
    // Oops are 32-bit offsets from memoryBase. Loading into eax clears the upper half of rax, so
    // the result can be added to baseReg as it is.
    e_.mov(eax, dword[baseReg + object + offset]);
    e_.push32(eax);
  }
  void pushLiteralVariable(uint32_t index) {
    // The literal is an object whose field 1 holds the variable's value, hence two loads. Both
    // happen at run time, so a value assigned elsewhere in the meantime is seen.
    e_.mov(eax, dword[baseReg + methodReg + literalOffset(index)]);
    e_.mov(eax, dword[baseReg + rax + fieldOffset(1)]);
    e_.push32(eax);
  }
  void pushGlobal(const void* global) {
    // The global is read when the code runs, not when it is compiled; the push of the active
    // context depends on this.
    e_.loadGlobal(eax, global);
    e_.push32(eax);
  }
  // Stores the top into receiver variable `index`, popping it when `pop`.
  void storeReceiverVariable(uint32_t index, bool pop) {
    // storeCheck works on eax, the value stored, and edx, the object stored into, so both must
    // still hold these after the store. storeLiteralVariable sets up the same pair.
    e_.mov(eax, dword[stackReg]);
    if (pop) e_.sub(stackReg, 4);
    e_.mov(dword[baseReg + receiverReg + fieldOffset(index)], eax);
    e_.mov(edx, receiverReg.cvt32());
    e_.storeCheck();
  }
  void storeTemporary(uint32_t index, bool pop) {
    e_.mov(eax, dword[stackReg]);
    if (pop) e_.sub(stackReg, 4);
    // Temporaries are reached through the home context, also in a block's code, so a block and its
    // method share the same slots.
    e_.mov(dword[baseReg + homeReg + temporaryOffset(index)], eax);
  }
  void storeLiteralVariable(uint32_t index, bool pop) {
    e_.mov(eax, dword[stackReg]);
    if (pop) e_.sub(stackReg, 4);
    e_.mov(edx, dword[baseReg + methodReg + literalOffset(index)]);
    e_.mov(dword[baseReg + rdx + fieldOffset(1)], eax);
    e_.storeCheck();
  }
  // The push, store or pop-store of an extended variable operand.
  void extendedVariable(Op op, int kind, uint32_t index, uint32_t b) {
    using bytecodes::VariableKind;
    // All of the extended pushes and stores are decoded to an operand kind and an index, then
    // handed to the helpers that the short bytecodes use.
    auto k = static_cast<VariableKind>(kind);
    if (op == Op::extendedPush) {
      switch (k) {
        case VariableKind::receiverVariable: pushField(receiverReg, fieldOffset(index)); break;
        case VariableKind::temporary: pushField(homeReg, temporaryOffset(index)); break;
        case VariableKind::literal: pushField(methodReg, literalOffset(index)); break;
        case VariableKind::literalVariable: pushLiteralVariable(index); break;
      }
      return;
    }
    bool pop = op == Op::extendedPopStore;
    switch (k) {
      case VariableKind::receiverVariable: storeReceiverVariable(index, pop); break;
      case VariableKind::temporary: storeTemporary(index, pop); break;
      case VariableKind::literal: exitBefore(b); break;  // the interpreter stops on it
      case VariableKind::literalVariable: storeLiteralVariable(index, pop); break;
    }
  }

  // Pops the boolean and jumps to `target` when it is `when`; anything but a
  // boolean goes to the interpreter (mustBeBoolean).
  void conditionalJump(bool when, int64_t target, uint32_t b, uint32_t next) {
    if (!isBoundary(target)) {
      exitBefore(b);
      return;
    }
    Xbyak::Label taken;
    // The value is only read here and popped on each path once it is known to be a boolean. The
    // slow exit thus leaves it on the stack for the interpreter, which runs the jump again from
    // its start.
    e_.mov(eax, dword[stackReg]);
    e_.mov(rcx, address(when ? &memory::trueObject : &memory::falseObject));
    e_.cmp(eax, dword[rcx]);
    e_.je(taken);
    e_.mov(rcx, address(when ? &memory::falseObject : &memory::trueObject));
    e_.cmp(eax, dword[rcx]);
    e_.jne(slowExit(b));
    e_.sub(stackReg, 4);
    e_.jmp(label(next));
    e_.L(taken);
    e_.sub(stackReg, 4);
    e_.jmp(label(static_cast<uint32_t>(target)));
  }
  void jump(int64_t target, bool backward, uint32_t b) {
    if (!isBoundary(target)) {
      exitBefore(b);
      return;
    }
    if (backward) {
      // The interrupt check: when it is due the interpreter takes the jump.
      e_.mov(rax, address(&interp::interruptCheckCounter));
      // Without this a loop that makes no sends would run on without an interrupt check. A counter
      // of 3 goes to 2, then to 1, and at 1 the jump is left to the interpreter with the counter
      // unchanged, so the interpreter does its own count and check.
      e_.mov(ecx, dword[rax]);
      e_.cmp(ecx, 1);
      e_.jle(slowExit(b));
      e_.dec(ecx);
      e_.mov(dword[rax], ecx);
    }
    e_.jmp(label(static_cast<uint32_t>(target)));
  }

  // eax := receiver (second from top), ecx := argument (top); to `slow`
  // unless both are SmallIntegers.
  void loadSmallIntegerOperands(Xbyak::Label& slow) {
    // The tag is bit 0, set for a SmallInteger, so the AND of both words has it only if both are
    // tagged: 3 and 5 are the words 7 and 11, and 7 & 11 = 3, which is odd. Both operands stay on
    // the stack for the slow path.
    e_.mov(eax, dword[stackReg - 4]);
    e_.mov(ecx, dword[stackReg]);
    e_.mov(edx, eax);
    e_.and_(edx, ecx);
    e_.test(dl, 1);
    e_.jz(slow);
  }

  // A comparison of two SmallIntegers (tagged words compare alike), fused
  // with the conditional jump after it when there is one.
  void comparison(int32_t k, uint32_t b, uint32_t next) {
    Xbyak::Label slow, done, notIntegers;
    // Identity compares the words of any two objects, so it needs no tag test and has no slow
    // path.
    if (k == identical) {
      e_.mov(eax, dword[stackReg - 4]);
      e_.mov(ecx, dword[stackReg]);
    } else {
      loadSmallIntegerOperands(notIntegers);
    }
    // The pop comes before the compare because sub changes the flags, which must last until
    // jumpIf. A SmallInteger v is the word 2v + 1, so comparing words gives the order of the
    // values.
    e_.sub(stackReg, 8);
    e_.cmp(eax, ecx);
    Decoded j = next < end_ ? bytecodes::decode(body_, next) : Decoded{};
    // Both the jump's target and the instruction after it need a label, so both must be
    // boundaries. The jump is still compiled on its own as well: the slow path below pushes a real
    // boolean and goes on into it, and the interpreter may enter there.
    bool fusable = next < end_ && j.length != 0 &&
                   (j.op == Op::shortJumpIfFalse || j.op == Op::longJumpIfFalse || j.op == Op::longJumpIfTrue) &&
                   isBoundary(next + j.length + j.jump) && isBoundary(next + j.length);
    if (fusable) {
      bool jumpWhen = j.op == Op::longJumpIfTrue;
      // Jump when the comparison's outcome is jumpWhen.
      Xbyak::Label& target = label(next + j.length + static_cast<uint32_t>(j.jump));
      // For `<` followed by a jump-if-false the outcome asked for is false, so this emits jge.
      // With 3 < 5 it is not taken, and the code goes on behind the jump without ever pushing a
      // boolean.
      jumpIf(k, jumpWhen, target);
      e_.jmp(label(next + j.length));
    } else {
      Xbyak::Label yes;
      jumpIf(k, true, yes);
      pushGlobal(&memory::falseObject);
      e_.jmp(done);
      e_.L(yes);
      pushGlobal(&memory::trueObject);
      e_.jmp(done);
    }
    if (k != identical) {
      e_.L(notIntegers);
      inlinePrimitives::floatOperation(e_, view_, static_cast<uint32_t>(k), b, slow);
      e_.L(slow);
      // b + 1 is the next offset because the special selector bytecodes are one byte long.
      sendSpecial(k, b + 1);
    }
    e_.L(done);
  }
  // Jumps to `to` when comparison k of the flags is `outcome`.
  void jumpIf(int32_t k, bool outcome, Xbyak::Label& to) {
    // The conditions are the signed ones, since SmallIntegers may be negative, and each pair is an
    // exact opposite.
    switch (k) {
      case lessThan: outcome ? e_.jl(to) : e_.jge(to); break;
      case greaterThan: outcome ? e_.jg(to) : e_.jle(to); break;
      case lessOrEqual: outcome ? e_.jle(to) : e_.jg(to); break;
      case greaterOrEqual: outcome ? e_.jge(to) : e_.jl(to); break;
      case notEqual: outcome ? e_.jne(to) : e_.je(to); break;
      default: outcome ? e_.je(to) : e_.jne(to); break;  // = and ==
    }
  }

  // + - * bitAnd: bitOr: on SmallIntegers, + - * / on Floats; the rest
  // through the runtime.
  void arithmetic(int32_t k, uint32_t b) {
    Xbyak::Label slow, done, notIntegers;
    const bool floats = k == plus || k == minus || k == times || k == divide;
    // Operands that are not both SmallIntegers get a try as Floats only where floatOperation has a
    // case for k; the bit operations go to the runtime at once.
    loadSmallIntegerOperands(floats ? notIntegers : slow);
    switch (k) {
      case plus:
        // Taking the tag off one operand leaves the sum tagged: 3 + 4 is 7 + (9 - 1) = 15, the
        // word for 7. On overflow eax is spoiled, but the operands are still on the stack, so the
        // slow path starts afresh.
        e_.lea(edx, ptr[rcx - 1]);
        e_.add(eax, edx);
        e_.jo(slow);
        break;
      case minus:
        e_.lea(edx, ptr[rcx - 1]);
        // The tag of the receiver survives: 5 - 3 is 11 - (7 - 1) = 5, the word for 2.
        e_.sub(eax, edx);
        e_.jo(slow);
        break;
      case times:
        // One factor is untagged and the other keeps its doubling, so the product is already
        // shifted: 3 * 4 gives 3 * 8 = 24, and setting the tag makes 25, the word for 12. The
        // overflow jump must come before the or, which clears the overflow flag.
        e_.sar(eax, 1);
        e_.lea(edx, ptr[rcx - 1]);
        e_.imul(eax, edx);
        e_.jo(slow);
        e_.or_(eax, 1);
        break;
      case divide: e_.jmp(slow); break;
      default:  // bitAnd: bitOr: of non-negative SmallIntegers
        // The OR of the words is negative if either operand is, so one sign test covers both. The
        // operation itself needs no retagging: 6 bitAnd: 3 is 13 & 7 = 5, the word for 2.
        e_.mov(edx, eax);
        e_.or_(edx, ecx);
        e_.js(slow);
        if (k == bitAndSelector)
          e_.and_(eax, ecx);
        else
          e_.or_(eax, ecx);
        break;
    }
    // Only now, with every check passed, is the argument popped and the receiver's slot
    // overwritten with the result.
    e_.sub(stackReg, 4);
    e_.mov(dword[stackReg], eax);
    e_.jmp(done);
    if (floats) {
      e_.L(notIntegers);
      inlinePrimitives::floatOperation(e_, view_, static_cast<uint32_t>(k), b, slow);
    }
    e_.L(slow);
    sendSpecial(k, b + 1);
    e_.L(done);
  }

  void special(int32_t k, uint32_t b) {
    if ((k >= lessThan && k <= notEqual) || k == identical) return comparison(k, b, b + 1);
    if (k == plus || k == minus || k == times || k == divide || k == bitAndSelector || k == bitOrSelector)
      return arithmetic(k, b);
    if (k == atSelector || k == atPutSelector) {
      Xbyak::Label slow, done;
      inlinePrimitives::indexedAccess(e_, k == atPutSelector, slow, done);
      e_.L(slow);
      sendSpecial(k, b + 1);
      e_.L(done);
      return;
    }
    // Answered without a lookup, in place of the receiver on the stack. The interpreter's
    // registers are neither stored before the call nor reloaded after it, so classOfObject must
    // not move objects or change the interpreter's state.
    if (k == classSelector) {
      e_.mov(edi, dword[stackReg]);
      e_.callC(reinterpret_cast<const void*>(&runtime::classOfObject));
      e_.mov(dword[stackReg], eax);
      return;
    }
    sendSpecial(k, b + 1);
  }

  // The return of edi by the bytecode at b; the interpreter does the cases
  // compiled code leaves to it.
  void returnValue(bool blockReturn, uint32_t b) { sendSites::emitReturn(e_, blockReturn, b, slowExit(b)); }
  void returnGlobal(const void* global, uint32_t b) {
    e_.loadGlobal(edi, global);
    returnValue(false, b);
  }

  // Whether the instruction reads a literal the method lacks (the
  // interpreter stops on it).
  bool namesMissingLiteral(const Decoded& d) const {
    // Without this check the code would read beyond the literals and take bytecodes for an oop.
    // The double-extended kinds excepted below index the receiver's variables, not the literals.
    const auto index = static_cast<uint32_t>(d.index);
    switch (d.op) {
      case Op::pushLiteral:
      case Op::pushLiteralVariable:
      case Op::singleExtendedSend:
      case Op::secondExtendedSend:
      case Op::singleExtendedSuperSend:
      case Op::sendLiteral: return index >= literalCount_;
      case Op::extendedPush:
      case Op::extendedStore:
      case Op::extendedPopStore: return d.kind >= 2 && index >= literalCount_;
      case Op::doubleExtended: return d.kind != 2 && d.kind != 5 && d.kind != 6 && index >= literalCount_;
      default: return false;
    }
  }

  // Each instruction's code expects only the registers of compiledCode.h and the interpreter's
  // stack, never a value left in a scratch register by the one before, because the interpreter may
  // enter at any boundary.
  void compileInstruction(const Decoded& d, uint32_t b) {
    const uint32_t next = b + d.length;
    const auto index = static_cast<uint32_t>(d.index);
    if (namesMissingLiteral(d)) return exitBefore(b);
    switch (d.op) {
      case Op::pushReceiverVariable: pushField(receiverReg, fieldOffset(index)); break;
      case Op::pushTemporary:
      case Op::temporaryArithmetic: pushField(homeReg, temporaryOffset(index)); break;
      case Op::pushLiteral: pushField(methodReg, literalOffset(index)); break;
      case Op::pushLiteralVariable: pushLiteralVariable(index); break;
      case Op::popIntoReceiverVariable: storeReceiverVariable(index, true); break;
      case Op::popIntoTemporary: storeTemporary(index, true); break;
      case Op::pushReceiver: e_.push32(receiverReg.cvt32()); break;
      case Op::pushTrue: pushGlobal(&memory::trueObject); break;
      case Op::pushFalse: pushGlobal(&memory::falseObject); break;
      case Op::pushNil: pushGlobal(&memory::nilObject); break;
      case Op::pushConstant:
        // The constant can be part of the code because a SmallInteger is no address and never
        // moves.
        e_.mov(dword[stackReg + 4], memory::smallIntegerFor(d.index));
        e_.add(stackReg, 4);
        break;
      case Op::extendedPush:
      case Op::extendedStore:
      case Op::extendedPopStore: extendedVariable(d.op, d.kind, index, b); break;
      case Op::singleExtendedSend:
      case Op::secondExtendedSend:
      case Op::singleExtendedSuperSend:
      case Op::sendLiteral: sendLiteral(d.index, d.argumentCount, d.super, next); break;
      case Op::doubleExtended:
        switch (static_cast<bytecodes::DoubleExtendedOp>(d.kind)) {
          case bytecodes::DoubleExtendedOp::send:
          case bytecodes::DoubleExtendedOp::superSend: sendLiteral(d.index, d.argumentCount, d.super, next); break;
          case bytecodes::DoubleExtendedOp::pushReceiverVariable: pushField(receiverReg, fieldOffset(index)); break;
          case bytecodes::DoubleExtendedOp::pushLiteral: pushField(methodReg, literalOffset(index)); break;
          case bytecodes::DoubleExtendedOp::pushLiteralVariable: pushLiteralVariable(index); break;
          case bytecodes::DoubleExtendedOp::storeReceiverVariable: storeReceiverVariable(index, false); break;
          case bytecodes::DoubleExtendedOp::popIntoReceiverVariable: storeReceiverVariable(index, true); break;
          case bytecodes::DoubleExtendedOp::storeLiteralVariable: storeLiteralVariable(index, false); break;
        }
        break;
      case Op::pop: e_.sub(stackReg, 4); break;
      case Op::duplicate:
        e_.mov(eax, dword[stackReg]);
        e_.push32(eax);
        break;
      case Op::pushActiveContext:
        // Once the active context is on the stack the program can keep it, so the count of
        // reclaimable contexts is zeroed together with the push.
        pushGlobal(&interp::activeContext);
        e_.mov(rax, address(&interp::reclaimableContextCount));
        e_.mov(dword[rax], 0);
        break;
      case Op::shortJump:
      // Jump distances count from the end of the jump instruction, and a negative one marks a
      // loop, which gets the interrupt check.
      case Op::longJump: jump(int64_t{next} + d.jump, d.jump < 0, b); break;
      case Op::shortJumpIfFalse:
      case Op::longJumpIfFalse: conditionalJump(false, int64_t{next} + d.jump, b, next); break;
      case Op::longJumpIfTrue: conditionalJump(true, int64_t{next} + d.jump, b, next); break;
      case Op::sendArithmetic:
      case Op::sendSpecial: special(d.index, b); break;
      case Op::returnReceiver:
        e_.mov(edi, receiverReg.cvt32());
        returnValue(false, b);
        break;
      case Op::returnTrue: returnGlobal(&memory::trueObject, b); break;
      case Op::returnFalse: returnGlobal(&memory::falseObject, b); break;
      case Op::returnNil: returnGlobal(&memory::nilObject, b); break;
      case Op::returnTop:
      case Op::blockReturnTop:
        // The value is copied but not popped, so a return left to the interpreter still finds it
        // on top of the stack.
        e_.mov(edi, dword[stackReg]);
        returnValue(d.op == Op::blockReturnTop, b);
        break;
      case Op::unknown: exitBefore(b); break;
    }
  }

  std::span<const uint8_t> body_;
  uint32_t first_, end_;
  CompiledMethod* cm_;
  Emitter e_;
  // One per byte of bytecode, indexed by offset from first_; only those at boundaries are ever
  // bound.
  std::vector<Xbyak::Label> labels_;
  std::vector<bool> boundary_;
  std::deque<SlowExit> slowExits_;
  // The next unused element of cm_->caches and of cm_->sites.
  size_t cacheCount_ = 0, siteCount_ = 0;
  uint32_t literalCount_;
  // Declared last because members are initialized in order of declaration and this one reads
  // literalCount_.
  inlinePrimitives::MethodView view_;
};

}  // namespace

// Called by zone::initialize while the fresh mapping is still writable. A false answer makes the
// first compile switch the compiler off.
bool emitStubs() {
  Emitter e(zone::writePosition(), zone::room());
  // run(entry): callee-saved registers kept, the stack 16-byte aligned for
  // the calls compiled code makes.
  Xbyak::Label exitAt, exitChanged, storeRegisters, loadRegisters, epilogue, exitInterpret, jumpTo, resume;
  const uint8_t* run = e.getCurr();
  // On entry the return address leaves rsp 8 bytes off a multiple of 16. Six pushes and the 8
  // bytes below add 56, for 64 in all. The epilogue must undo exactly this.
  e.push(rbp);
  e.push(rbx);
  e.push(r12);
  e.push(r13);
  e.push(r14);
  e.push(r15);
  e.sub(rsp, 8);
  // Loaded once per run and not by loadRegisters, so memoryBase must not change while compiled
  // code is running.
  e.mov(rax, address(&memory::memoryBase));
  e.mov(baseReg, qword[rax]);
  e.call(loadRegisters);
  // rdi is still the `entry` argument, so loadRegisters must leave it alone.
  e.jmp(rdi);

  e.L(loadRegisters);
  // Home, receiver and method come from the interpreter's globals, and storeRegisters does not
  // write them back. Code that changes one of them must therefore update the global itself.
  e.mov(rax, address(&interp::stackPointer));
  e.mov(stackReg, qword[rax]);
  e.loadGlobal(homeReg.cvt32(), &interp::theHomeContext);
  e.loadGlobal(receiverReg.cvt32(), &interp::receiver);
  e.loadGlobal(methodReg.cvt32(), &interp::method);
  e.ret();

  // eax = body offset + 3 of the instruction the interpreter is at.
  e.L(storeRegisters);
  // For a bytecode at body offset 20 eax is 23, and the result is memoryBase + method + 23. The
  // upper half of rax must be zero, which loading eax ensures.
  e.add(rax, baseReg);
  e.add(rax, methodReg);
  e.mov(rcx, address(&interp::instructionPointer));
  e.mov(qword[rcx], rax);
  e.mov(rcx, address(&interp::stackPointer));
  e.mov(qword[rcx], stackReg);
  e.ret();

  e.L(exitAt);
  e.call(storeRegisters);
  e.xor_(eax, eax);
  e.jmp(epilogue);

  e.L(resume);
  // The answer is jumped to without a test, so resumeEntry must give a valid code address even
  // when there is no code to go on in. Control falls through into jumpTo.
  e.callC(reinterpret_cast<const void*>(&sendSites::resumeEntry));
  e.L(jumpTo);
  // loadRegisters overwrites rax, so the entry waits in rbp, which run has saved.
  e.mov(rbp, rax);
  e.call(loadRegisters);
  e.jmp(rbp);

  e.L(exitInterpret);
  e.xor_(eax, eax);
  e.jmp(epilogue);

  // Falls into the epilogue with the exit code in eax, as the other exits jump there with 0.
  e.L(exitChanged);
  e.mov(eax, static_cast<uint32_t>(exitStateChanged));
  e.L(epilogue);
  e.add(rsp, 8);
  e.pop(r15);
  e.pop(r14);
  e.pop(r13);
  e.pop(r12);
  e.pop(rbx);
  e.pop(rbp);
  e.ret();
  if (Xbyak::GetError() != 0) {
    Xbyak::ClearError();
    return false;
  }
  stubs.run = reinterpret_cast<int64_t (*)(const void*)>(const_cast<uint8_t*>(run));
  stubs.exitAt = exitAt.getAddress();
  stubs.exitChanged = exitChanged.getAddress();
  stubs.storeRegisters = storeRegisters.getAddress();
  stubs.loadRegisters = loadRegisters.getAddress();
  stubs.exitInterpret = exitInterpret.getAddress();
  stubs.jumpTo = jumpTo.getAddress();
  stubs.resume = resume.getAddress();
  // Moves the write position past the stubs; zone::initialize then records it as the point to
  // which clearMethods returns.
  zone::endWriting(e.getSize());
  return true;
}

CompiledMethod* compileMethod(oop method, bool* zoneFull) {
  *zoneFull = false;
  int32_t header = memory::methodHeaderValue(method);
  // The header word and the literals take 4 bytes each, so with 2 literals the bytecodes start at
  // offset 12.
  uint32_t first = 4 * static_cast<uint32_t>(memory::literalCountOfMethodHeader(header) + 1);
  uint32_t size = memory::byteSizeOf(method);
  if (size <= first) return nullptr;
  // This points into the heap, so the method must not move until compilation is done.
  std::span<const uint8_t> body(memory::firstIndexableBytes(method), size);
  // The trailer behind the bytecodes is cut off, so that its bytes are not decoded as
  // instructions.
  uint32_t end = size - static_cast<uint32_t>(methodTrailer::sizeOf(body.subspan(first)));
  auto cm = std::make_unique<CompiledMethod>();
  cm->method = method;
  cm->header = memory::fetchPointer(0, method);
  cm->firstBytecode = first;
  // The emitted code holds addresses inside *cm, so the object must keep its place for as long as
  // the code can run. The caller takes ownership on success.
  MethodCompiler compiler(method, body, first, end, cm.get());
  // On failure the write position has not moved, so the next compile overwrites the partial code.
  if (!compiler.compile(zoneFull)) return nullptr;
  zone::endWriting(compiler.size());
  return cm.release();
}

}  // namespace jit
