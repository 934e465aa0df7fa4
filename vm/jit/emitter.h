// The code generator the compiler's modules share: the native registers
// compiled code keeps (see compiledCode.h), the offsets of an object's
// fields, and the short sequences every template uses.
#pragma once

#define XBYAK_NO_EXCEPTION 1
#include <xbyak/xbyak.h>

#include <cstddef>
#include <cstdint>

#include "vm/interpreter/contexts.h"
#include "vm/jit/runtimeCalls.h"
#include "vm/memory/objectMemory.h"

namespace jit {

constexpr uint32_t fieldOffset(uint32_t index) { return 4 + 4 * index; }
constexpr uint32_t temporaryOffset(uint32_t index) { return fieldOffset(interp::tempFrameStart + index); }
constexpr uint32_t literalOffset(uint32_t index) { return fieldOffset(1 + index); }

// Not sp: the code generator has a member of that name (the 16-bit register).
// (Made from the register numbers: Xbyak's own register objects may not be
// initialised yet when these are.)
const Xbyak::Reg64 stackReg(Xbyak::Operand::RBX), baseReg(Xbyak::Operand::R12), homeReg(Xbyak::Operand::R13),
    receiverReg(Xbyak::Operand::R14), methodReg(Xbyak::Operand::R15);

template <typename T>
size_t address(T* p) {
  return reinterpret_cast<size_t>(p);
}

class Emitter : public Xbyak::CodeGenerator {
 public:
  Emitter(uint8_t* at, size_t room) : CodeGenerator(room, at) { setDefaultJmpNEAR(true); }

  void loadGlobal(const Xbyak::Reg32& to, const void* global) {
    mov(rax, address(global));
    mov(to, dword[rax]);
  }
  void push32(const Xbyak::Reg32& value) {
    mov(dword[stackReg + 4], value);
    add(stackReg, 4);
  }
  void callC(const void* function) {
    mov(rax, address(function));
    call(rax);
  }
  // Suspends the sender of a send at body offset `next` taking nargs
  // arguments: its pc is the next bytecode's and its stack pointer is below
  // the receiver, as the interpreter stores them. `frame` is left holding
  // the address of the fields of the sender's context, whose oop is in
  // `context`. Uses rax.
  void saveSenderFrame(const Xbyak::Reg64& frame, const Xbyak::Reg64& context, uint32_t next, int32_t nargs) {
    using namespace Xbyak::util;
    lea(frame, ptr[baseReg + context + fieldOffset(0)]);
    mov(dword[frame + 4 * interp::instructionPointerIndex], memory::smallIntegerFor(static_cast<int32_t>(next + 1)));
    lea(rax, ptr[stackReg - 4 * (nargs + 1)]);
    sub(rax, frame);
    sub(rax, 4 * interp::receiverIndex);
    shr(eax, 1);
    or_(eax, 1);
    mov(dword[frame + 4 * interp::stackPointerIndex], eax);
  }
  // Makes the context with home `home` running `meth` the one the
  // registers, and the interpreter's globals they mirror, describe (its
  // active context is set by the caller). Uses rax.
  void loadActivationRegisters(const Xbyak::Reg32& home, const Xbyak::Reg32& meth) {
    using namespace Xbyak::util;
    mov(rax, address(&interp::theHomeContext));
    mov(dword[rax], home);
    mov(homeReg.cvt32(), home);
    mov(rax, address(&interp::method));
    mov(dword[rax], meth);
    mov(methodReg.cvt32(), meth);
    mov(receiverReg.cvt32(), dword[baseReg + home.cvt64() + fieldOffset(interp::receiverIndex)]);
    mov(rax, address(&interp::receiver));
    mov(dword[rax], receiverReg.cvt32());
  }
  // The write barrier of a store of eax into `object` (edx).
  void storeCheck() {
    using namespace Xbyak::util;
    Xbyak::Label skip;
    mov(rcx, address(&memory::youngBase));
    cmp(edx, dword[rcx]);
    jae(skip);
    test(al, 1);
    jnz(skip);
    cmp(eax, dword[rcx]);
    jb(skip);
    mov(edi, edx);
    mov(esi, eax);
    callC(reinterpret_cast<const void*>(&runtime::storeCheck));
    L(skip);
  }
  // ecx := the class of the object in eax (classOf, inline); edx is used.
  void loadClass() {
    using namespace Xbyak::util;
    Xbyak::Label notSmall, notCompact, done;
    test(al, 1);
    jz(notSmall);
    mov(rcx, address(&memory::specialObjects));
    mov(ecx, dword[rcx]);
    mov(ecx, dword[baseReg + rcx + fieldOffset(memory::soClassSmallInteger)]);
    jmp(done);
    L(notSmall);
    mov(edx, dword[baseReg + rax]);
    shr(edx, memory::compactClassShift);
    and_(edx, memory::compactClassMask);
    jz(notCompact);
    mov(rcx, address(&memory::specialObjects));
    mov(ecx, dword[rcx]);
    mov(ecx, dword[baseReg + rcx + fieldOffset(memory::soCompactClasses)]);
    lea(rcx, ptr[rcx + rdx * 4]);  // field cc - 1 (one address takes one index)
    mov(ecx, dword[baseReg + rcx]);
    jmp(done);
    L(notCompact);
    mov(ecx, dword[baseReg + rax - 4]);
    and_(ecx, ~memory::typeMask);
    L(done);
  }
};

}  // namespace jit
