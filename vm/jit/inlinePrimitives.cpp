// Float arithmetic and indexed access in compiled code, as the bytecode
// loop answers them (its rules: specialArithmetic.h, the indexing cache).
//
// A Float path keeps its value in xmm0 while the bytecodes after it use it
// at once (the three shapes the loop chains: the value as argument of the
// next operation, as receiver of a pushed operand, as receiver of a pushed
// operation on two pushed operands). Where a step cannot go on it leaves for
// a stub that boxes the value into the stack slot it belongs in and runs
// that step's bytecodes the ordinary way.
#include "vm/jit/inlinePrimitives.h"

#include <deque>
#include <utility>

#include "vm/interpreter/bytecodeTable.h"
#include "vm/interpreter/indexingCache.h"
#include "vm/interpreter/specialArithmetic.h"
#include "vm/memory/collector.h"
#include "vm/primitives/arithmeticPrimitives.h"

namespace jit::inlinePrimitives {

using bytecodes::Decoded;
using bytecodes::Op;
using namespace Xbyak::util;
using Xbyak::Label;
using Xbyak::Xmm;

namespace {

const Xbyak::Reg64 shapeReg(Xbyak::Operand::R9);  // floatShapeNow along a Float path

// No header has bits outside headerShapeMask, so this matches none.
constexpr uint32_t noShape = ~prims::headerShapeMask;
// The special selector whose zero divisor goes to the primitive.
constexpr int32_t divide = bytecodes::specialSelectorIndex("/");
uint32_t floatShapeNow = noShape;
bool shapePending = true;

constexpr uint32_t floatBytes = 12;                    // a compact Float: header and two words

// The write barrier of a store into an indexable field (carded roots need
// the field).
void noteIndexedStore(oop object, oop field, oop value) { memory::noteStoreAt(object, field, value); }

// The special selector index (0-9) of an arithmetic or comparison send, or -1.
int32_t floatSelector(const Decoded& d) {
  if ((d.op == Op::sendArithmetic || d.op == Op::sendSpecial) && d.index >= 0 && d.index < 10) return d.index;
  return -1;
}

class FloatPath {
 public:
  FloatPath(Emitter& e, const MethodView& m) : e_(e), m_(m) {}

  void operation(uint32_t k, uint32_t b, Label& slow) {
    // A flush (perhaps by a collection in the call before) leaves the shape
    // to refresh, which the interpreter's test never needs.
    Label refresh, refreshed;
    e_.mov(rax, address(&shapePending));
    e_.cmp(byte[rax], 0);
    e_.jne(refresh);
    e_.L(refreshed);
    e_.mov(shapeReg, address(&floatShapeNow));  // for the whole path, which calls nothing
    e_.mov(shapeReg.cvt32(), dword[shapeReg]);
    e_.mov(eax, dword[stackReg - 4]);
    loadNumber(xmm1, eax, slow);
    e_.mov(ecx, dword[stackReg]);
    loadNumber(xmm2, ecx, slow);
    if (specialArithmetic::isFloatComparison(k)) {
      e_.sub(stackReg, 8);
      comparisonResult(k, b);
    } else {
      if (k == divide) checkNonZero(xmm2, slow);
      checkRoom(slow);
      arithmetic(k, xmm0, xmm1, xmm2);
      e_.sub(stackReg, 4);
      chain(b + 1);
    }
    emitResumes();
    e_.L(refresh);
    e_.callC(reinterpret_cast<const void*>(&refreshFloatShapeIfPending));
    e_.jmp(refreshed);
  }

 private:
  // dst := the SmallInteger or Float in v (clobbered), else to `fail`.
  void loadNumber(const Xmm& dst, const Xbyak::Reg32& v, Label& fail) {
    Label object, done;
    e_.test(v.cvt8(), 1);
    e_.jz(object);
    e_.sar(v, 1);
    e_.xorps(dst, dst);
    e_.cvtsi2sd(dst, v);
    e_.jmp(done);
    e_.L(object);
    e_.mov(edx, dword[baseReg + v.cvt64()]);
    e_.and_(edx, prims::headerShapeMask);
    e_.cmp(edx, shapeReg.cvt32());
    e_.jne(fail);
    e_.mov(rdx, qword[baseReg + v.cvt64() + 4]);
    e_.rol(rdx, 32);  // the more significant word first (prims::hostOrderFloatBits)
    e_.movq(dst, rdx);
    e_.L(done);
  }
  void checkNonZero(const Xmm& y, Label& fail) {
    Label nonZero;
    e_.xorps(xmm5, xmm5);
    e_.ucomisd(y, xmm5);
    e_.jp(nonZero);
    e_.je(fail);
    e_.L(nonZero);
  }
  // dst := x op y. With dst holding x, SSE answers prims::floatResult's
  // NaN itself: the destination's NaN quieted, else the source's, else the
  // default NaN (sign set).
  void arithmetic(uint32_t k, const Xmm& dst, const Xmm& x, const Xmm& y) {
    e_.movapd(dst, x);
    switch (k) {
      case 0: e_.addsd(dst, y); break;
      case 1: e_.subsd(dst, y); break;
      case 8: e_.mulsd(dst, y); break;
      default: e_.divsd(dst, y); break;
    }
  }
  // Jumps to `to` when comparison k of x and y is `outcome`; NaN makes <
  // > = false and their negations true (specialArithmetic::floatComparison).
  void jumpIf(uint32_t k, bool outcome, const Xmm& x, const Xmm& y, Label& to) {
    switch (k) {
      case 2:  // x < y, as y > x
      case 5:  // not x < y
        e_.ucomisd(y, x);
        (outcome == (k == 2)) ? e_.ja(to) : e_.jbe(to);
        break;
      case 3:
      case 4:
        e_.ucomisd(x, y);
        (outcome == (k == 3)) ? e_.ja(to) : e_.jbe(to);
        break;
      default: {
        e_.ucomisd(x, y);
        if (outcome == (k == 6)) {
          Label unordered;
          e_.jp(unordered);
          e_.je(to);
          e_.L(unordered);
        } else {
          e_.jp(to);
          e_.jne(to);
        }
      }
    }
  }
  // Comparison k of xmm1 and xmm2, the operands popped, at bytecode c:
  // fused with the conditional jump after it, else the boolean pushed.
  void comparisonResult(uint32_t k, uint32_t c) {
    const uint32_t next = c + 1;
    if (m_.isBoundary(next)) {
      Decoded j = bytecodes::decode(m_.body, next);
      bool conditional = j.op == Op::shortJumpIfFalse || j.op == Op::longJumpIfFalse || j.op == Op::longJumpIfTrue;
      int64_t target = int64_t{next} + j.length + j.jump;
      if (conditional && m_.isBoundary(target) && m_.isBoundary(next + j.length)) {
        jumpIf(k, j.op == Op::longJumpIfTrue, xmm1, xmm2, m_.label(static_cast<uint32_t>(target)));
        e_.jmp(m_.label(next + j.length));
        return;
      }
    }
    Label yes;
    jumpIf(k, true, xmm1, xmm2, yes);
    e_.loadGlobal(ecx, &memory::falseObject);
    e_.push32(ecx);
    e_.jmp(m_.label(next));
    e_.L(yes);
    e_.loadGlobal(ecx, &memory::trueObject);
    e_.push32(ecx);
    e_.jmp(m_.label(next));
  }

  // The value a short push bytecode pushes (the loop's pushedValue), into
  // `to`; false for any other bytecode.
  bool isPush(const Decoded& d) const {
    switch (d.op) {
      case Op::pushTemporary:
      case Op::pushReceiverVariable:
      case Op::pushConstant: return true;
      case Op::pushLiteral:
      case Op::pushLiteralVariable: return static_cast<uint32_t>(d.index) < m_.literalCount;
      default: return false;
    }
  }
  void loadPushed(const Decoded& d, const Xbyak::Reg32& to) {
    const auto n = static_cast<uint32_t>(d.index);
    switch (d.op) {
      case Op::pushTemporary: e_.mov(to, dword[baseReg + homeReg + temporaryOffset(n)]); break;
      case Op::pushReceiverVariable: e_.mov(to, dword[baseReg + receiverReg + fieldOffset(n)]); break;
      case Op::pushConstant: e_.mov(to, memory::smallIntegerFor(d.index)); break;
      case Op::pushLiteral: e_.mov(to, dword[baseReg + methodReg + literalOffset(n)]); break;
      default:
        e_.mov(to, dword[baseReg + methodReg + literalOffset(n)]);
        e_.mov(to, dword[baseReg + to.cvt64() + fieldOffset(1)]);
        break;
    }
  }

  // The value (xmm0) belongs in the top slot; on with the bytecodes at ip
  // that use it at once.
  void chain(uint32_t ip) {
    for (;;) {
      if (!m_.isBoundary(ip)) break;
      Decoded d = bytecodes::decode(m_.body, ip);
      if (int32_t k = floatSelector(d); k >= 0) {  // the value is the argument
        e_.mov(eax, dword[stackReg - 4]);
        loadNumber(xmm1, eax, resume(ip));
        e_.movapd(xmm2, xmm0);
        if (specialArithmetic::isFloatComparison(k)) {
          e_.sub(stackReg, 8);
          return comparisonResult(k, ip);
        }
        if (k == divide) checkNonZero(xmm2, resume(ip));
        arithmetic(k, xmm0, xmm1, xmm2);
        e_.sub(stackReg, 4);
        ip += d.length;
        continue;
      }
      if (!isPush(d) || !m_.isBoundary(ip + d.length)) break;
      Decoded d2 = bytecodes::decode(m_.body, ip + d.length);
      if (int32_t k = floatSelector(d2); k >= 0) {  // the value is the receiver
        loadPushed(d, eax);
        loadNumber(xmm2, eax, resume(ip));
        e_.movapd(xmm1, xmm0);
        if (specialArithmetic::isFloatComparison(k)) {
          e_.sub(stackReg, 4);
          return comparisonResult(k, ip + d.length);
        }
        if (k == divide) checkNonZero(xmm2, resume(ip));
        arithmetic(k, xmm0, xmm1, xmm2);
        ip += d.length + d2.length;
        continue;
      }
      // value op (p inner q), p or q a Float.
      const uint32_t innerAt = ip + d.length + d2.length;
      if (!isPush(d2) || !m_.isBoundary(innerAt)) break;
      Decoded d3 = bytecodes::decode(m_.body, innerAt);
      const int32_t inner = floatSelector(d3);
      if (inner < 0 || !specialArithmetic::isFloatArithmetic(inner) || !m_.isBoundary(innerAt + d3.length)) break;
      const uint32_t outerAt = innerAt + d3.length;
      Decoded d4 = bytecodes::decode(m_.body, outerAt);
      const int32_t k = floatSelector(d4);
      if (k < 0) break;
      loadPushed(d, eax);
      loadPushed(d2, ecx);
      e_.mov(edx, eax);
      e_.and_(edx, ecx);
      e_.test(dl, 1);
      e_.jnz(resume(ip));
      loadNumber(xmm1, eax, resume(ip));
      loadNumber(xmm2, ecx, resume(ip));
      if (inner == divide) checkNonZero(xmm2, resume(ip));
      arithmetic(inner, xmm3, xmm1, xmm2);
      e_.movapd(xmm1, xmm0);
      e_.movapd(xmm2, xmm3);
      if (specialArithmetic::isFloatComparison(k)) {
        e_.sub(stackReg, 4);
        return comparisonResult(k, outerAt);
      }
      if (k == divide) checkNonZero(xmm2, resume(ip));
      arithmetic(k, xmm0, xmm1, xmm2);
      ip = outerAt + d4.length;
    }
    e_.jmp(resume(ip));
  }

  // Boxes the value into the top slot and goes on with the bytecode at ip
  // (the stub is emitted after the path, by emitResumes).
  Label& resume(uint32_t ip) {
    for (auto& [at, label] : resumes_)
      if (at == ip) return label;
    resumes_.emplace_back(ip, Label());
    return resumes_.back().second;
  }
  // To `fail` unless memory::canBumpAllocate(floatBytes).
  void checkRoom(Label& fail) {
    e_.mov(rcx, address(&memory::allocationsSinceGC));
    e_.mov(edx, dword[rcx]);
    e_.mov(rsi, address(&memory::allocationsPerGC));
    e_.cmp(edx, dword[rsi]);
    e_.jae(fail);
    e_.mov(rsi, address(&memory::freeTail));
    e_.mov(eax, dword[rsi]);
    e_.mov(edi, dword[baseReg + rax]);
    e_.and_(edi, ~memory::typeMask);  // the free bytes, compared in 64 bits
    e_.mov(r8, address(&memory::lowSpaceMargin));
    e_.mov(r8d, dword[r8]);
    e_.add(r8, floatBytes + 4);
    e_.cmp(rdi, r8);
    e_.jb(fail);
  }
  // eax := a new Float of xmm0 cut from the free tail (room checked) as
  // prims::newShapedFloatIfRoom cuts it.
  void box() {
    constexpr uint32_t bytes = floatBytes;
    e_.mov(rcx, address(&memory::allocationsSinceGC));
    e_.inc(dword[rcx]);
    e_.mov(rsi, address(&memory::freeTail));
    e_.mov(eax, dword[rsi]);
    e_.mov(edi, dword[baseReg + rax]);
    e_.and_(edi, ~memory::typeMask);
    e_.mov(rcx, address(&memory::objectCount));
    e_.inc(dword[rcx]);
    e_.lea(ecx, ptr[rax + bytes]);
    e_.mov(dword[rsi], ecx);
    e_.sub(edi, bytes);
    e_.or_(edi, memory::headerTypeFree);
    e_.mov(dword[baseReg + rcx], edi);
    e_.mov(edx, eax);
    e_.shr(edx, 2);
    e_.and_(edx, memory::hashMask);
    e_.shl(edx, memory::hashShift);
    e_.or_(edx, shapeReg.cvt32());
    e_.mov(dword[baseReg + rax], edx);
    e_.movq(rdx, xmm0);
    e_.rol(rdx, 32);
    e_.mov(qword[baseReg + rax + 4], rdx);
  }

  void emitResumes() {
    for (auto& [ip, label] : resumes_) {
      e_.L(label);
      box();
      e_.mov(dword[stackReg], eax);
      e_.jmp(m_.label(ip));
    }
  }

  Emitter& e_;
  const MethodView& m_;
  std::deque<std::pair<uint32_t, Label>> resumes_;
};

}  // namespace

void floatOperation(Emitter& e, const MethodView& m, uint32_t k, uint32_t b, Label& slow) {
  FloatPath(e, m).operation(k, b, slow);
}

void indexedAccess(Emitter& e, bool atPut, Label& slow, Label& done) {
  using namespace interp;
  constexpr uint32_t entryBytes = atCacheEntryWords * 4;
  const int32_t receiverAt = atPut ? -8 : -4, indexAt = atPut ? -4 : 0;
  Label words, bytes, store;
  e.mov(eax, dword[stackReg + receiverAt]);
  e.mov(ecx, dword[stackReg + indexAt]);
  e.test(al, 1);
  e.jnz(slow);
  e.test(cl, 1);
  e.jz(slow);
  // rsi := the entry for the receiver (atCacheEntryFor)
  e.mov(edx, eax);
  e.shr(edx, 2);
  e.and_(edx, 7);
  e.imul(edx, edx, entryBytes);
  e.mov(rsi, address(atCache) + (atPut ? 8 * entryBytes : 0));
  e.add(rsi, rdx);
  e.cmp(eax, dword[rsi + 4 * atCacheOop]);
  e.jne(slow);
  // edi := index - 1, below the size (unsigned, so index 0 fails too)
  e.sar(ecx, 1);
  e.lea(edi, ptr[rcx - 1]);
  e.cmp(edi, dword[rsi + 4 * atCacheSize]);
  e.jae(slow);
  e.mov(edx, dword[rsi + 4 * atCacheFormat]);
  e.lea(r8, ptr[baseReg + rax]);  // the receiver's host address
  e.cmp(edx, 4);
  e.ja(words);
  // Pointers, after the fixed fields.
  e.add(edi, dword[rsi + 4 * atCacheFixedFields]);
  if (!atPut) {
    e.mov(edx, dword[r8 + rdi * 4 + 4]);
    e.jmp(store);
  } else {
    Label barrierDone;
    e.mov(ecx, dword[stackReg]);
    e.mov(dword[r8 + rdi * 4 + 4], ecx);
    // noteStoreAt's test inline, the rest out of line.
    e.mov(rdx, address(&memory::youngBase));
    e.mov(edx, dword[rdx]);
    e.cmp(eax, edx);
    e.jae(barrierDone);
    e.test(cl, 1);
    e.jnz(barrierDone);
    e.cmp(ecx, edx);
    e.jb(barrierDone);
    e.mov(edx, ecx);
    e.lea(esi, ptr[rax + rdi * 4 + 4]);
    e.mov(edi, eax);
    e.callC(reinterpret_cast<const void*>(&noteIndexedStore));
    e.L(barrierDone);
    e.mov(edx, dword[stackReg]);
    e.jmp(store);
  }
  e.L(words);
  e.cmp(edx, 8);
  e.jae(bytes);
  if (!atPut) {
    e.mov(edx, dword[r8 + rdi * 4 + 4]);
    e.cmp(edx, static_cast<uint32_t>(memory::maxSmallInteger));
    e.ja(slow);  // the primitive makes the large integer
    e.lea(edx, ptr[rdx + rdx + 1]);
  } else {
    e.mov(edx, dword[stackReg]);
    e.test(dl, 1);
    e.jz(slow);
    e.test(edx, edx);
    e.js(slow);
    e.sar(edx, 1);
    e.mov(dword[r8 + rdi * 4 + 4], edx);
    e.mov(edx, dword[stackReg]);
  }
  e.jmp(store);
  e.L(bytes);
  if (!atPut) {
    e.movzx(ecx, byte[r8 + rdi + 4]);
    e.test(edx, atCacheCharacterFlag);
    e.lea(edx, ptr[rcx + rcx + 1]);
    e.jz(store);
    e.mov(rdx, address(&memory::specialObjects));
    e.mov(edx, dword[rdx]);
    e.mov(edx, dword[baseReg + rdx + fieldOffset(memory::soCharacterTable)]);
    e.add(rdx, baseReg);
    e.mov(edx, dword[rdx + rcx * 4 + 4]);
  } else {
    Label code;
    e.mov(ecx, dword[stackReg]);
    e.test(edx, atCacheCharacterFlag);
    e.jz(code);
    // A Character: its value.
    e.test(cl, 1);
    e.jnz(slow);
    e.push(rax);
    e.push(rdi);
    e.mov(eax, ecx);
    e.loadClass();
    e.pop(rdi);
    e.pop(rax);
    e.mov(rdx, address(&memory::specialObjects));
    e.mov(edx, dword[rdx]);
    e.cmp(ecx, dword[baseReg + rdx + fieldOffset(memory::soClassCharacter)]);
    e.jne(slow);
    e.mov(ecx, dword[stackReg]);
    e.mov(ecx, dword[baseReg + rcx + fieldOffset(0)]);
    e.L(code);
    e.test(cl, 1);
    e.jz(slow);
    e.sar(ecx, 1);
    e.cmp(ecx, 255);
    e.ja(slow);
    e.mov(byte[r8 + rdi + 4], cl);
    e.mov(edx, dword[stackReg]);
  }
  e.L(store);
  e.sub(stackReg, atPut ? 8 : 4);
  e.mov(dword[stackReg], edx);
  e.jmp(done);
}

void floatClassMayHaveChanged() {
  floatShapeNow = noShape;
  shapePending = true;
}

void refreshFloatShapeIfPending() {
  if (!shapePending) return;
  shapePending = false;
  uint32_t shape = prims::floatShape();
  floatShapeNow = shape ? shape : noShape;
}

}  // namespace jit::inlinePrimitives
