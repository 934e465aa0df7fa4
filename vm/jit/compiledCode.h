// What the compiler makes of one method, the code zone it lives in, and the
// entry and exit stubs compiled code runs between.
//
// Native register use while compiled code runs (all callee-saved, so they
// survive calls into the runtime):
//   rbx  stack pointer (host address of the top slot, as stackPointer)
//   r12  memoryBase
//   r13  home context, r14 receiver, r15 method (oops, zero-extended)
// A bytecode at body offset b (bytes from the method's header word) has the
// interpreter's instructionPointer memoryBase + method + b + 3 before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vm/jit/sendSites.h"
#include "vm/memory/objectMemory.h"

namespace jit {

constexpr uint32_t noEntry = UINT32_MAX;

// A send site's cache of quick methods (without arguments: answering the
// receiver, a constant or a field) and trivial setters (one argument),
// for a few receiver classes (see quickSends.h). Each entry holds the
// class, the cache epoch it was filled in and what the method does; any
// flush of the method cache starts a new epoch, so the sites then look up
// again.
struct InlineCache {
  enum Kind : uint32_t { self = 0, constant = 1, field = 2, setter = 3 };
  static constexpr uint32_t ways = 4;
  struct Entry {
    oop cls;
    uint32_t epoch;  // 0: empty
    uint32_t kind;
    uint32_t value;  // the constant, or the field index
  };
  Entry entries[ways];
  uint32_t nextVictim;
};
extern uint32_t cacheEpoch;

struct CompiledMethod {
  oop method;  // 0 once the code may no longer run (the method moved or was flushed)
  uint32_t firstBytecode;  // body offset of the first bytecode
  // The header word compiled for: the code reads only the literals it
  // names, and runs only while the method still has it.
  oop header;
  const uint8_t* code;
  // Code offset of the entry before each body offset from firstBytecode on
  // (noEntry inside an instruction).
  std::vector<uint32_t> entries;
  std::vector<InlineCache> caches;  // one per send site with at most one argument
  std::vector<SendSite> sites;      // one per send but the super sends
};

// How compiled code went back to the interpreter.
enum Exit : int64_t {
  exitToInterpret = 0,  // registers stored before a bytecode the interpreter runs next
  exitStateChanged = 1, // a call changed context, method or pc; the registers are exact
  exitSend = 2,         // a special selector's fast paths did not answer: the send follows
};

// The code zone: one mapping outside the heap, writable only while code is
// emitted (beginWriting/endWriting), executable otherwise. Code is bump
// allocated; when the zone is full everything compiled is dropped at once.
namespace zone {
bool initialize();  // maps the zone and emits the stubs
uint8_t* writePosition();
size_t room();
void beginWriting();
void endWriting(size_t bytesWritten);
void clearMethods();  // keeps the stubs
}  // namespace zone

// The stubs at the start of the zone.
struct Stubs {
  int64_t (*run)(const void* entry);  // loads the registers and jumps to entry
  const uint8_t* exitAt;              // eax = body offset + 3 of the next bytecode
  const uint8_t* exitChanged;         // registers exact already
  const uint8_t* storeRegisters;      // eax as for exitAt; stores ip and sp
  const uint8_t* loadRegisters;       // sp, home, receiver, method from the registers
  const uint8_t* exitInterpret;       // registers exact, the interpreter goes on
  const uint8_t* jumpTo;              // rax = an entry: loads the registers and jumps there
  // Registers exact after a call that changed context, method or pc: on in
  // the code for them when there is some (resumeEntry), else out.
  const uint8_t* resume;
};
extern Stubs stubs;
bool emitStubs();

// The entry of the code for the registers' method at their pc, compiling
// the method when it became hot; nullptr when there is none. `running`
// when compiled code calls this (the zone is then never emptied); *code
// is set to the code found when `code` is given.
const uint8_t* entryForRegisters(bool running, CompiledMethod** code);

// Compiles `method` into the zone; nullptr when it has no bytecodes or
// when the zone is full (*zoneFull set).
CompiledMethod* compileMethod(oop method, bool* zoneFull);

}  // namespace jit
