// Sends, activations and returns in compiled code.
//
// Every literal send has a site: a monomorphic cache of the receiver's
// class, the method the method cache found for it, and the callee's code
// when it has some. A hit activates the method in a tight routine and jumps
// straight into the callee's code; returns to a sender with code resume it
// at its pc without going back through the interpreter. The routines answer
// where compiled code goes on: nullptr for just after the call (the state
// checked there as after any runtime call), else an address for the jumpTo
// stub, which loads the registers and jumps.
#pragma once

#include <cstdint>

#include "vm/memory/objectMemory.h"

namespace Xbyak {
class Label;
}

namespace jit {

class Emitter;
struct CompiledMethod;
struct InlineCache;

struct SendSite {
  oop selector;
  oop cls;
  uint32_t epoch;  // cacheEpoch when filled; 0: empty
  oop method;
  oop header;
  int32_t primitive;
  uint32_t native;
  uint32_t setter;
  // What the site answers inline: nothing (the method activates or runs a
  // primitive), or as a quick method (InlineCache kinds) or a setter does.
  enum Answer : uint32_t { answerNone = 0, answerSelf, answerConstant, answerField, answerSetter };
  uint32_t answer;
  uint32_t answerValue;  // the constant, or the field index
  CompiledMethod* target;  // the callee's code last jumped to (checked at each use)
  InlineCache* quick;      // the site's cache of quick methods, if it has one
  // Set while target's code is current and the method activates in a small
  // context: its entry, temporaries and first pc, for the activation inline.
  const uint8_t* entry;
  uint32_t temporaries;
  oop initialPc;
};

namespace sendSites {

// A literal or a special selector, by index.
struct Selector {
  bool special;
  uint32_t index;
};
// The send of `selector` with `nargs` arguments at `site`, ending at body
// offset `next`: to `done` when it answered inline, else falls through to
// the code that goes on after the call when the routine answered nullptr.
void emitSend(Emitter& e, SendSite* site, Selector selector, int32_t nargs, uint32_t next, Xbyak::Label& done);
// The return of the bytecode at body offset b, of the value in edi: to
// `slow` when the interpreter must do it (unwinding, cannotReturn:, a
// non-local return, a return from the bottom context).
void emitReturn(Emitter& e, bool blockReturn, uint32_t b, Xbyak::Label& slow);

// r9d a method, r11d a pc as a context holds it: to `miss` unless a return
// point has the code's entry for them; else r8 is the point, and
// emitJumpToPoint goes there. eax is used.
void emitPointProbe(Emitter& e, Xbyak::Label& miss);
void emitJumpToPoint(Emitter& e);

const uint8_t* send(SendSite* site, int32_t nargs);
const uint8_t* sendHit(SendSite* site, int32_t nargs);
const uint8_t* returnValue(oop value, bool blockReturn);
// Where the resume stub goes: the code for the registers, or the exit
// that fits.
const uint8_t* resumeEntry();

}  // namespace sendSites
}  // namespace jit
