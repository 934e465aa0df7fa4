// Sends, activations and returns of compiled code (see sendSites.h). The
// inline activation and the returns are the bytecode loop's own common
// cases; the routines do the rest as the loop does, on the stored
// registers, or leave it to the loop.
#include "vm/jit/sendSites.h"

#include "vm/interpreter/contexts.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/methodCache.h"
#include "vm/jit/compiledCode.h"
#include "vm/jit/emitter.h"
#include "vm/jit/runtimeCalls.h"
#include "vm/memory/collector.h"

namespace jit::sendSites {

using namespace memory;
using namespace interp;
using namespace Xbyak::util;

namespace {

uint32_t* fieldsOf(oop o) { return reinterpret_cast<uint32_t*>(memoryBase + o + 4); }

// The entries that returns went on at, by method and pc; current while
// the epoch is (unhooking code starts a new one).
struct ReturnPoint {
  oop method;
  oop pc;
  uint32_t epoch;
  oop header;
  const uint8_t* entry;
};
constexpr uint32_t returnPointCount = 1024;
ReturnPoint returnPoints[returnPointCount];

// The entry for the registers, whose method and pc are given, from the
// points seen before when it can.
const uint8_t* entryAt(oop meth, oop pc) {
  ReturnPoint& point = returnPoints[((meth >> 2) ^ (pc >> 1)) & (returnPointCount - 1)];
  if (point.method == meth && point.pc == pc && point.epoch == cacheEpoch && point.header == fieldsOf(meth)[0])
    return point.entry;
  CompiledMethod* code;
  const uint8_t* entry = entryForRegisters(true, &code);
  if (!entry) return stopInterpreting ? stubs.exitChanged : stubs.exitInterpret;
  point = {meth, pc, cacheEpoch, code->header, entry};
  return entry;
}

// The activation of `meth` (no primitive, or one that failed) with nargs
// arguments on the stack, as the loop's. False when the interpreter must go
// on (stopInterpreting was set).
bool activate(oop meth, int32_t nargs) {
  newMethod = meth;
  argumentCount = nargs;
  activateNewMethod();
  return !stopInterpreting;
}

// The entry of the code `cm` before its first bytecode, when it is still
// the code of the active method and the method starts (the interrupt check
// after the activation may have switched processes).
const uint8_t* firstEntry(const CompiledMethod* cm) {
  if (cm == nullptr || cm->method != method || fieldsOf(method)[0] != cm->header ||
      instructionPointer != memoryBase + method + cm->firstBytecode + 3)
    return nullptr;
  return cm->code + cm->entries[0];
}

// The site activates inline from now on when the method takes a small
// context.
void enableInlineActivation(SendSite* site, int32_t nargs) {
  int32_t header = smallIntegerValue(site->header);
  uint32_t ntemps = static_cast<uint32_t>(temporaryCountOfHeader(header));
  if (isLargeContextHeader(header) || ntemps >= smallContextSlots || ntemps < static_cast<uint32_t>(nargs)) return;
  site->temporaries = ntemps;
  site->initialPc = smallIntegerFor(static_cast<int32_t>(4 * literalCountOfMethodHeader(header) + 5));
  site->entry = site->target->code + site->target->entries[0];
}

// Where compiled code goes on once the registers changed context.
const uint8_t* resumeAfterActivation(SendSite* site, int32_t nargs) {
  if (const uint8_t* entry = firstEntry(site->target)) {
    enableInlineActivation(site, nargs);
    return entry;
  }
  CompiledMethod* code;
  const uint8_t* entry = entryForRegisters(true, &code);
  if (!entry) return stopInterpreting ? stubs.exitChanged : stubs.exitInterpret;
  if (method == site->method && entry == code->code + code->entries[0]) {
    site->target = code;
    enableInlineActivation(site, nargs);
  }
  return entry;
}

const uint8_t* execute(SendSite* site, oop selector, int32_t nargs, oop cls, oop meth, int32_t prim, uint32_t native,
                       uint32_t setter) {
  if (prim != 0 || setter != 0) {
    if (runtime::executeMethod(selector, nargs, cls, meth, prim, native, setter, site->quick) == exitStateChanged)
      return stubs.exitChanged;
    return nullptr;
  }
  if (!activate(meth, nargs)) return stubs.exitChanged;
  return resumeAfterActivation(site, nargs);
}

}  // namespace

const uint8_t* send(SendSite* site, int32_t nargs) {
  oop selector = site->selector;
  oop cls = classOf(stackValue(nargs));
  uint32_t h = selector ^ cls;
  for (int k = 0; k < 3; k++) {
    const uint32_t* e = methodCache + ((h >> k) & methodCacheMask);
    if (e[cacheSelector] == selector && e[cacheClass] == cls) {
      if (site->method != e[cacheMethod]) site->target = nullptr;
      site->entry = nullptr;
      site->cls = cls;
      site->epoch = cacheEpoch;
      site->method = e[cacheMethod];
      site->header = e[cacheHeader];
      site->primitive = static_cast<int32_t>(e[cachePrimitive]);
      site->native = e[cacheNative];
      site->setter = e[cacheSetter];
      site->answer = SendSite::answerNone;
      if (isQuickPrimitive(site->primitive)) {
        uint32_t kind;
        runtime::quickAnswer(site->primitive, &kind, &site->answerValue);
        site->answer = SendSite::answerSelf + kind;
      } else if (site->primitive == 0 && site->setter != 0 && nargs == 1) {
        site->answer = SendSite::answerSetter;
        site->answerValue = site->setter - 1;
      }
      return execute(site, selector, nargs, cls, site->method, site->primitive, site->native, site->setter);
    }
  }
  messageSelector = selector;
  argumentCount = nargs;
  lookupClass = cls;
  receiverClass = cls;
  lookupMethodInClass(cls);
  addNewMethodToCache();
  // doesNotUnderstand: and cannotInterpret: change selector and arguments;
  // the first send runs a setter through its context. The site is filled
  // at the next send, from the method cache.
  site->epoch = 0;
  site->entry = nullptr;
  if (runtime::executeMethod(messageSelector, argumentCount, cls, newMethod, primitiveIndex, newNativeMethod, 0,
                             site->quick) == exitStateChanged)
    return stubs.exitChanged;
  return nullptr;
}

const uint8_t* sendHit(SendSite* site, int32_t nargs) {
  return execute(site, site->selector, nargs, site->cls, site->method, site->primitive, site->native, site->setter);
}

const uint8_t* returnValue(oop value, bool blockReturn) {
  const oop nil = nilObject;
  uint8_t* mb = memoryBase;
  oop context = activeContext;
  uint32_t* f = fieldsOf(context);
  oop target = blockReturn ? f[callerIndex] : fieldsOf(theHomeContext)[senderIndex];
  // The common case alone: returning to the active context's own sender,
  // alive (as the bytecode loop has it).
  if (target == nil || isSmallInteger(target) || f[senderIndex] != target) return nullptr;
  uint32_t* t = fieldsOf(target);
  oop pc = t[instructionPointerIndex];
  if (pc == nil) return nullptr;
  oop targetHome = target;
  oop targetMethod = t[methodIndex];
  if (isSmallInteger(targetMethod)) {  // a block context: method and receiver from its home
    targetHome = t[homeIndex];
    targetMethod = fieldsOf(targetHome)[methodIndex];
  }
  uint32_t stackp = contextStackPointerClamped(target);
  uint32_t room = (sizeBits(target) - 4) / 4 - tempFrameStart;
  if (stackp >= room && stackp != 0) stackp = room - 1;  // room for the value pushed
  f[senderIndex] = nil;
  f[instructionPointerIndex] = nil;
  recycleContextIfPossible(context, mb);
  activeContext = target;
  theHomeContext = targetHome;
  method = targetMethod;
  receiver = fieldsOf(targetHome)[receiverIndex];
  instructionPointer = mb + targetMethod + smallIntegerValue(pc) + 2;
  stackPointer = t + receiverIndex + stackp;
  if ((target < youngBase) | (targetHome < youngBase)) {
    recordRootIfOld(target);
    recordRootIfOld(targetHome);
  }
  *++stackPointer = value;
  return entryAt(targetMethod, pc);
}

const uint8_t* resumeEntry() {
  if (stopInterpreting) return stubs.exitChanged;
  return entryAt(method, smallIntegerFor(static_cast<int32_t>(instructionPointer - (memoryBase + method) - 2)));
}

namespace {

// The activation of the site's method inline (the loop's common case: a
// small context from its free list, no periodic service due), then on in
// the callee's code. rdx holds the site; to `slow` when the site has no
// entry or the case is not the common one.
void emitActivation(Emitter& e, int32_t nargs, uint32_t next, Xbyak::Label& slow) {
  Xbyak::Label fill, filled;
  e.mov(r8, qword[rdx + offsetof(SendSite, entry)]);
  e.test(r8, r8);
  e.jz(slow);
  e.mov(rax, address(&interruptCheckCounter));
  e.cmp(dword[rax], 1);
  e.jle(slow);
  e.mov(rsi, address(&freeContexts));
  e.mov(ecx, dword[rsi]);
  e.cmp(ecx, emptyFreeList);
  e.je(slow);
  // Nothing fails from here on.
  e.dec(dword[rax]);
  e.mov(eax, dword[baseReg + rcx + fieldOffset(senderIndex)]);
  e.mov(dword[rsi], eax);
  // rdi: the new context's fields (free contexts are young: no store checks).
  e.lea(rdi, ptr[baseReg + rcx + fieldOffset(0)]);
  e.mov(rax, address(&activeContext));
  e.mov(r9d, dword[rax]);  // the caller
  e.mov(dword[rdi + 4 * senderIndex], r9d);
  e.mov(eax, dword[rdx + offsetof(SendSite, initialPc)]);
  e.mov(dword[rdi + 4 * instructionPointerIndex], eax);
  e.mov(esi, dword[rdx + offsetof(SendSite, temporaries)]);
  e.lea(eax, ptr[rsi + rsi + 1]);
  e.mov(dword[rdi + 4 * stackPointerIndex], eax);
  e.mov(eax, dword[rdx + offsetof(SendSite, method)]);
  e.mov(dword[rdi + 4 * methodIndex], eax);
  for (int32_t i = 0; i <= nargs; i++) {
    e.mov(eax, dword[stackReg - 4 * (nargs - i)]);
    e.mov(dword[rdi + 4 * (receiverIndex + static_cast<uint32_t>(i))], eax);
  }
  // Temporaries past the arguments are nil; r11 ends up the new stack top.
  e.lea(r11, ptr[rdi + rsi * 4 + 4 * receiverIndex]);
  e.lea(r10, ptr[rdi + 4 * (receiverIndex + static_cast<uint32_t>(nargs) + 1)]);
  e.mov(rax, address(&nilObject));
  e.mov(eax, dword[rax]);
  e.jmp(filled);
  e.L(fill);
  e.mov(dword[r10], eax);
  e.add(r10, 4);
  e.L(filled);
  e.cmp(r10, r11);
  e.jbe(fill);
  e.mov(rax, address(&reclaimableContextCount));
  e.inc(dword[rax]);
  // The caller's pc and stackp.
  e.saveSenderFrame(r10, r9, next, nargs);
  // The registers, for this code and the routines it calls.
  e.mov(rax, address(&activeContext));
  e.mov(dword[rax], ecx);
  e.mov(rax, address(&theHomeContext));
  e.mov(dword[rax], ecx);
  e.mov(homeReg.cvt32(), ecx);
  e.mov(methodReg.cvt32(), dword[rdx + offsetof(SendSite, method)]);
  e.mov(rax, address(&method));
  e.mov(dword[rax], methodReg.cvt32());
  e.mov(receiverReg.cvt32(), dword[rdi + 4 * receiverIndex]);
  e.mov(rax, address(&receiver));
  e.mov(dword[rax], receiverReg.cvt32());
  e.mov(stackReg, r11);
  e.jmp(r8);
}

// To `miss` unless the 32-bit field at `cached` holds the current epoch.
void checkEpoch(Emitter& e, const Xbyak::Reg32& scratch, const Xbyak::Address& cached, Xbyak::Label& miss) {
  e.mov(scratch.cvt64(), address(&cacheEpoch));
  e.mov(scratch, dword[scratch.cvt64()]);
  e.cmp(scratch, cached);
  e.jne(miss);
}

// eax := the selector.
void loadSelector(Emitter& e, Selector selector) {
  if (!selector.special) {
    e.mov(eax, dword[baseReg + methodReg + literalOffset(selector.index)]);
    return;
  }
  e.loadGlobal(eax, &specialObjects);
  e.mov(eax, dword[baseReg + rax + fieldOffset(soSpecialSelectors)]);
  e.mov(eax, dword[baseReg + rax + fieldOffset(2 * selector.index)]);
}

}  // namespace

// The quick method's or the setter's answer inline (rdx the site, eax its
// kind), then to `done`; a setter of a SmallInteger to `slow`.
void emitAnswer(Emitter& e, int32_t nargs, Xbyak::Label& slow, Xbyak::Label& done) {
  static_assert(uint32_t{SendSite::answerConstant} == uint32_t{SendSite::answerSelf} + uint32_t{InlineCache::constant} &&
                uint32_t{SendSite::answerField} == uint32_t{SendSite::answerSelf} + uint32_t{InlineCache::field});
  Xbyak::Label constant, field, store;
  e.cmp(eax, SendSite::answerSetter);
  e.je(field);
  e.mov(ecx, dword[stackReg - 4 * nargs]);
  e.cmp(eax, SendSite::answerConstant);
  e.jb(store);
  e.jne(field);
  e.mov(ecx, dword[rdx + offsetof(SendSite, answerValue)]);
  e.jmp(store);
  e.L(field);
  e.mov(esi, dword[rdx + offsetof(SendSite, answerValue)]);
  if (nargs == 1) {
    // A setter (the only kind with an argument here but a quick method's).
    Xbyak::Label quick;
    e.cmp(eax, SendSite::answerSetter);
    e.jne(quick);
    e.mov(edx, dword[stackReg - 4]);
    e.test(dl, 1);
    e.jnz(slow);
    e.mov(eax, dword[stackReg]);
    e.sub(stackReg, 4);
    e.lea(rcx, ptr[rdx + rsi * 4]);
    e.mov(dword[baseReg + rcx + fieldOffset(0)], eax);
    e.storeCheck();
    e.jmp(done);
    e.L(quick);
  }
  e.mov(ecx, dword[stackReg - 4 * nargs]);
  e.lea(rcx, ptr[rcx + rsi * 4]);
  e.mov(ecx, dword[baseReg + rcx + fieldOffset(0)]);
  e.L(store);
  if (nargs > 0) e.sub(stackReg, 4 * nargs);
  e.mov(dword[stackReg], ecx);
  e.jmp(done);
}

void emitSend(Emitter& e, SendSite* site, Selector selector, int32_t nargs, uint32_t next, Xbyak::Label& done) {
  Xbyak::Label miss, hit, call;
  loadSelector(e, selector);
  e.mov(rdx, address(site));
  e.cmp(eax, dword[rdx + offsetof(SendSite, selector)]);
  e.jne(miss);
  e.mov(eax, dword[stackReg - 4 * nargs]);
  e.loadClass();
  e.mov(rdx, address(site));
  e.cmp(ecx, dword[rdx + offsetof(SendSite, cls)]);
  e.jne(miss);
  checkEpoch(e, ecx, dword[rdx + offsetof(SendSite, epoch)], miss);
  Xbyak::Label activation;
  e.mov(eax, dword[rdx + offsetof(SendSite, answer)]);
  e.test(eax, eax);
  e.jz(activation);
  emitAnswer(e, nargs, hit, done);
  e.L(activation);
  emitActivation(e, nargs, next, hit);
  e.L(hit);
  e.mov(rdx, address(site));
  e.mov(r8, address(&sendHit));
  e.jmp(call);
  e.L(miss);
  // The site sends the literal's selector, which the image may change.
  loadSelector(e, selector);
  e.mov(dword[rdx + offsetof(SendSite, selector)], eax);
  e.mov(r8, address(&send));
  e.L(call);
  // storeRegisters leaves rdx and r8 alone.
  e.mov(rdi, rdx);
  e.mov(eax, next + 3);
  e.call(stubs.storeRegisters);
  e.mov(esi, nargs);
  e.call(r8);
  e.test(rax, rax);
  e.jnz(stubs.jumpTo);
}

void emitPointProbe(Emitter& e, Xbyak::Label& miss) {
  e.mov(eax, r9d);
  e.shr(eax, 2);
  e.mov(r8d, r11d);
  e.shr(r8d, 1);
  e.xor_(eax, r8d);
  e.and_(eax, returnPointCount - 1);
  static_assert(sizeof(ReturnPoint) == 24);
  e.lea(rax, ptr[rax + rax * 2]);
  e.mov(r8, address(returnPoints));
  e.lea(r8, ptr[r8 + rax * 8]);
  e.cmp(r9d, dword[r8 + offsetof(ReturnPoint, method)]);
  e.jne(miss);
  e.cmp(r11d, dword[r8 + offsetof(ReturnPoint, pc)]);
  e.jne(miss);
  checkEpoch(e, eax, dword[r8 + offsetof(ReturnPoint, epoch)], miss);
  e.mov(eax, dword[baseReg + r9 + fieldOffset(0)]);
  e.cmp(eax, dword[r8 + offsetof(ReturnPoint, header)]);
  e.jne(miss);
}

void emitJumpToPoint(Emitter& e) { e.jmp(qword[r8 + offsetof(ReturnPoint, entry)]); }

void emitReturn(Emitter& e, bool blockReturn, uint32_t b, Xbyak::Label& slow) {
  Xbyak::Label routine, noRecycle, recycle, methodContext;
  // The loop's common case inline: to the active context's own sender, a
  // young context (and home) with a small frame and a return point seen
  // before; the routine does every other case.
  e.mov(rax, address(&activeContext));
  e.mov(ecx, dword[rax]);
  e.mov(edx, dword[baseReg + rcx + fieldOffset(senderIndex)]);
  if (!blockReturn) {
    e.cmp(edx, dword[baseReg + homeReg + fieldOffset(senderIndex)]);
    e.jne(routine);
  }
  e.test(dl, 1);
  e.jnz(routine);
  e.mov(rax, address(&youngBase));
  e.cmp(edx, dword[rax]);
  e.jb(routine);  // nil too: it is old
  e.lea(rsi, ptr[baseReg + rdx + fieldOffset(0)]);
  e.mov(r9d, dword[rsi + 4 * methodIndex]);
  // ebp: the target's home, where a block context has its method.
  e.mov(ebp, edx);
  e.test(r9b, 1);
  e.jz(methodContext);
  e.mov(ebp, dword[rsi + 4 * homeIndex]);
  e.cmp(ebp, dword[rax]);
  e.jb(routine);
  e.mov(r9d, dword[baseReg + rbp + fieldOffset(methodIndex)]);
  e.L(methodContext);
  // The frame: a short header of the small size, stackp below its room.
  e.mov(eax, dword[baseReg + rdx]);
  e.and_(eax, sizeMask | typeMask);
  e.cmp(eax, smallContextBytes | headerTypeShort);
  e.jne(routine);
  e.mov(r10d, dword[rsi + 4 * stackPointerIndex]);
  e.test(r10b, 1);
  e.jz(routine);
  e.sar(r10d, 1);
  e.cmp(r10d, smallContextSlots);
  e.jae(routine);
  // The return point: by method and pc (nil misses).
  e.mov(r11d, dword[rsi + 4 * instructionPointerIndex]);
  emitPointProbe(e, routine);
  // Nothing fails from here on: the returning context goes.
  e.mov(rax, address(&nilObject));
  e.mov(eax, dword[rax]);
  e.mov(dword[baseReg + rcx + fieldOffset(senderIndex)], eax);
  e.mov(dword[baseReg + rcx + fieldOffset(instructionPointerIndex)], eax);
  // recycleContextIfPossible
  e.mov(rax, address(&reclaimableContextCount));
  e.cmp(dword[rax], 0);
  e.jle(noRecycle);
  e.dec(dword[rax]);
  e.mov(rax, address(&youngBase));
  e.cmp(ecx, dword[rax]);
  e.jb(noRecycle);
  e.mov(eax, dword[baseReg + rcx]);
  e.test(al, typeMask);
  e.jz(noRecycle);  // headerTypeSizeAndClass is 0
  static_assert(headerTypeSizeAndClass == 0);
  e.and_(eax, compactClassMask << compactClassShift | sizeMask);
  e.mov(r11, address(&freeContexts));
  e.cmp(eax, compactIndexMethodContext << compactClassShift | smallContextBytes);
  e.je(recycle);
  e.mov(r11, address(&freeLargeContexts));
  e.cmp(eax, compactIndexMethodContext << compactClassShift | largeContextBytes);
  e.jne(noRecycle);
  e.L(recycle);
  e.mov(eax, dword[r11]);
  e.mov(dword[baseReg + rcx + fieldOffset(senderIndex)], eax);
  e.mov(dword[r11], ecx);
  e.L(noRecycle);
  e.mov(rax, address(&activeContext));
  e.mov(dword[rax], edx);
  e.loadActivationRegisters(ebp, r9d);
  e.lea(stackReg, ptr[rsi + r10 * 4 + 4 * (receiverIndex + 1)]);
  e.mov(dword[stackReg], edi);
  emitJumpToPoint(e);

  e.L(routine);
  e.mov(eax, b + 3);
  e.call(stubs.storeRegisters);
  e.mov(esi, blockReturn ? 1 : 0);
  e.callC(reinterpret_cast<const void*>(&returnValue));
  e.test(rax, rax);
  e.jz(slow);
  e.jmp(stubs.jumpTo);
}

}  // namespace jit::sendSites
