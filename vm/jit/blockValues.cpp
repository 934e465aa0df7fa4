// Block evaluation inline (see blockValues.h). The checks are those of
// primitiveValue; what it leaves to the interpreter's store barrier (a
// block or home context in old space) is taken inline only when the
// context is a root already.
#include "vm/jit/blockValues.h"

#include "vm/interpreter/contexts.h"
#include "vm/interpreter/interpreter.h"
#include "vm/jit/emitter.h"
#include "vm/jit/sendSites.h"

namespace jit::blockValues {

using namespace memory;
using namespace interp;
using namespace Xbyak::util;

namespace {

// To `slow` unless the context in `context` (not a SmallInteger) is young
// or a root already, so that stores into it need no barrier.
void checkNoBarrier(Emitter& e, const Xbyak::Reg32& context, Xbyak::Label& slow) {
  Xbyak::Label young;
  e.mov(rax, address(&youngBase));
  e.cmp(context, dword[rax]);
  e.jae(young);
  e.test(dword[baseReg + context.cvt64()], rootBit);
  e.jz(slow);
  e.L(young);
}

}  // namespace

void emitValue(Emitter& e, int32_t nargs, uint32_t next, Xbyak::Label& slow) {
  const uint32_t contextShape = formatMask << formatShift | compactClassMask << compactClassShift | typeMask;
  const uint32_t blockShape = 3 << formatShift | compactIndexBlockContext << compactClassShift | headerTypeShort;
  // edi: the block; rsi: its fields.
  e.mov(eax, dword[stackReg - 4 * nargs]);
  e.mov(edi, eax);
  e.loadClass();
  e.mov(rsi, address(&specialObjects));
  e.mov(esi, dword[rsi]);
  e.cmp(ecx, dword[baseReg + rsi + fieldOffset(soClassBlockContext)]);
  e.jne(slow);
  e.mov(edx, dword[baseReg + rdi]);
  e.mov(ecx, edx);
  e.and_(ecx, contextShape);
  e.cmp(ecx, blockShape);
  e.jne(slow);
  e.and_(edx, sizeMask);
  e.cmp(edx, 4 + 4 * (tempFrameStart + static_cast<uint32_t>(nargs)));
  e.jb(slow);
  checkNoBarrier(e, edi, slow);
  e.lea(rsi, ptr[baseReg + rdi + fieldOffset(0)]);
  e.cmp(dword[rsi + 4 * blockArgumentCountIndex], smallIntegerFor(nargs));
  e.jne(slow);
  e.mov(rax, address(&nilObject));
  e.mov(eax, dword[rax]);
  e.cmp(dword[rsi + 4 * callerIndex], eax);
  e.jne(slow);
  // r10d: the home; r9d: its method; r11d: the block's first pc.
  e.mov(r10d, dword[rsi + 4 * homeIndex]);
  e.test(r10b, 1);
  e.jnz(slow);
  checkNoBarrier(e, r10d, slow);
  e.mov(r9d, dword[baseReg + r10 + fieldOffset(methodIndex)]);
  e.test(r9b, 1);
  e.jnz(slow);
  e.mov(r11d, dword[rsi + 4 * initialIPIndex]);
  sendSites::emitPointProbe(e, slow);
  // Nothing fails from here on.
  for (int32_t i = 0; i < nargs; i++) {
    e.mov(eax, dword[stackReg - 4 * (nargs - 1 - i)]);
    e.mov(dword[rsi + 4 * (tempFrameStart + static_cast<uint32_t>(i))], eax);
  }
  e.mov(dword[rsi + 4 * instructionPointerIndex], r11d);
  e.mov(dword[rsi + 4 * stackPointerIndex], smallIntegerFor(nargs));
  e.mov(rax, address(&activeContext));
  e.mov(ecx, dword[rax]);
  e.mov(dword[rsi + 4 * callerIndex], ecx);
  e.mov(dword[rax], edi);
  // The caller's pc and stackp, past the block and its arguments.
  e.saveSenderFrame(rdx, rcx, next, nargs);
  // The registers, for the block's code and the routines it calls.
  e.loadActivationRegisters(r10d, r9d);
  e.lea(stackReg, ptr[rsi + 4 * (receiverIndex + static_cast<uint32_t>(nargs))]);
  sendSites::emitJumpToPoint(e);
}

}  // namespace jit::blockValues
