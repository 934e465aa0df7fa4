// Which methods have code, the counters that decide when to compile, the
// code zone, and running compiled code from the interpreter.
//
// The map is keyed by the method's oop. Code does not depend on where the
// method lives, but the key does: a young collection may move or free young
// methods, so their entries go whenever objects move; old objects move only
// in a full collection, which drops everything. (A become leaves objects
// where they are; only young entries go then too.) Code that is dropped
// while it may still be running is only unhooked (its method set to 0, which
// compiled code checks after every call); the zone is reused only from
// enter(), where no compiled code is running.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vm/interpreter/interpreter.h"
#include "vm/jit/compiledCode.h"
#include "vm/jit/inlinePrimitives.h"
#include "vm/jit/jit.h"
#include "vm/memory/collector.h"

namespace jit {

bool enabled = false;
uint32_t threshold = 100;
oop interpretedMethods[interpretedFilterSize];
uint32_t cacheEpoch = 1;

namespace {

constexpr size_t zoneBytes = 16u << 20;

uint8_t* zoneStart = nullptr;
size_t zoneUsed = 0;
size_t stubBytes = 0;

struct Slot {
  oop method;  // 0: free
  uint32_t count;
  CompiledMethod* code;
  bool noCode;  // nothing to compile
};
constexpr uint32_t slotBits = 14;
constexpr uint32_t slotCount = 1u << slotBits;
constexpr uint32_t ways = 8;
Slot slots[slotCount];

std::vector<std::unique_ptr<CompiledMethod>> compiled;
bool resetPending = false;
// Whether a slot or a filter entry may be set: a start without the compiler
// never touches the map's pages to clear them.
bool mapInUse = false;
uint32_t youngEntries = 0;  // slots that may hold a young method
oop youngBaseBeforeMove = 0;
uint32_t fullCollectionsBeforeMove = 0;
Statistics stats{};

void protect(size_t from, int protection) {
  if (!zoneStart) return;
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t start = from / page * page;
  mprotect(zoneStart + start, zoneBytes - start, protection);
}

uint32_t slotIndex(oop method) { return (method * 0x9E3779B1u) >> (32 - slotBits); }

Slot* find(oop method) {
  uint32_t h = slotIndex(method);
  for (uint32_t i = 0; i < ways; i++) {
    Slot* s = &slots[(h + i) & (slotCount - 1)];
    if (s->method == method) return s;
  }
  return nullptr;
}

// Caches that hold code (send sites, return points) check the epoch, so
// unhooking code starts a new one.
void unhook(Slot* s) {
  if (s->code) {
    s->code->method = 0;
    methodCacheFlushed();
  }
  *s = Slot{};
}

// A slot for a method not in the map: a free one, else the coldest without
// code, else the first (its code unhooked).
Slot* claim(oop method) {
  uint32_t h = slotIndex(method);
  Slot* victim = nullptr;
  for (uint32_t i = 0; i < ways; i++) {
    Slot* s = &slots[(h + i) & (slotCount - 1)];
    if (s->method == 0) {
      victim = s;
      break;
    }
    if (!s->code && (!victim || victim->code || s->count < victim->count)) victim = s;
  }
  if (!victim) victim = &slots[h];
  unhook(victim);
  mapInUse = true;
  victim->method = method;
  if (method >= memory::youngBase) youngEntries++;
  return victim;
}

// Entries are counted by a hash of the method in a table of two pages
// until they reach the threshold; only then does the method take a slot.
// A run that never gets hot thus leaves the map's pages untouched; methods
// that share a counter only take their slots sooner.
constexpr uint32_t counterBits = 11;
uint32_t entryCounters[1u << counterBits];

// The method's slot, or nullptr while its entries are still counted.
Slot* slotFor(oop method) {
  uint32_t& entries = entryCounters[(method * 0x9E3779B1u) >> (32 - counterBits)];
  if (entries < threshold) {
    entries++;
    return nullptr;
  }
  if (Slot* s = find(method)) return s;
  Slot* s = claim(method);
  s->count = threshold;
  return s;
}

void leaveInterpreted(Slot* s) {
  s->noCode = true;
  interpretedMethods[(s->method >> 2) & (interpretedFilterSize - 1)] = s->method;
}

void dropAll() {
  if (!mapInUse) return;
  mapInUse = false;
  for (Slot& s : slots) unhook(&s);
  std::fill(std::begin(interpretedMethods), std::end(interpretedMethods), 0);
  youngEntries = 0;
  resetPending = true;
  stats.flushes++;
}

// At a point where no compiled code runs: the zone's methods go.
void resetZoneIfPending() {
  if (!resetPending) return;
  resetPending = false;
  for (Slot& s : slots) unhook(&s);
  youngEntries = 0;
  compiled.clear();
  zone::clearMethods();
}

// With MORROW_PERF_MAP set, each method compiled is named in
// /tmp/perf-PID.map, where perf looks up code that no file holds.
FILE* perfMap() {
  static FILE* map = [] () -> FILE* {
    const char* wanted = getenv("MORROW_PERF_MAP");
    if (!wanted || !*wanted || strcmp(wanted, "0") == 0) return nullptr;
    std::string name = "/tmp/perf-" + std::to_string(getpid()) + ".map";
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    return fd < 0 ? nullptr : fdopen(fd, "w");
  }();
  return map;
}

// Compiles the slot's method. While compiled code runs (`running`) the zone
// cannot be emptied: when it is full everything is only unhooked, and the
// zone is reset at the next enter().
CompiledMethod* compile(Slot* s, bool running) {
  // The zone is set up by the first compile: a run that never gets hot
  // never maps it.
  if (!zoneStart && !zone::initialize()) {
    enabled = false;
    return nullptr;
  }
  bool zoneFull;
  zone::beginWriting();
  CompiledMethod* cm = compileMethod(s->method, &zoneFull);
  if (!cm && zoneFull && !running) {
    // The budget is spent: everything compiled goes, and this one is tried
    // again in the empty zone.
    oop method = s->method;
    dropAll();
    resetZoneIfPending();
    s = claim(method);
    zone::beginWriting();
    cm = compileMethod(method, &zoneFull);
  }
  protect(0, PROT_READ | PROT_EXEC);
  if (!cm && zoneFull && running) {
    dropAll();
    return nullptr;
  }
  if (!cm) {
    leaveInterpreted(s);
    return nullptr;
  }
  compiled.emplace_back(cm);
  s->code = cm;
  stats.compiledMethods++;
  if (FILE* map = perfMap()) {
    std::string name = interp::methodName(cm->method, memory::classOf(interp::receiver));
    fprintf(map, "%lx %lx %s\n", reinterpret_cast<unsigned long>(cm->code),
            static_cast<unsigned long>(zone::writePosition() - cm->code), name.c_str());
    fflush(map);
  }
  return cm;
}

}  // namespace

namespace zone {

bool initialize() {
  void* p = mmap(nullptr, zoneBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  zoneStart = static_cast<uint8_t*>(p);
  zoneUsed = 0;
  if (!emitStubs()) return false;
  stubBytes = zoneUsed;
  return true;
}
uint8_t* writePosition() { return zoneStart + zoneUsed; }
size_t room() { return zoneBytes - zoneUsed; }
void beginWriting() { protect(zoneUsed, PROT_READ | PROT_WRITE); }
void endWriting(size_t bytesWritten) {
  zoneUsed = (zoneUsed + bytesWritten + 15) & ~size_t{15};
  if (zoneUsed > zoneBytes) zoneUsed = zoneBytes;
  stats.codeBytes += bytesWritten;
}
void clearMethods() { zoneUsed = stubBytes; }

}  // namespace zone

const uint8_t* entryForRegisters(bool running, CompiledMethod** code) {
  // The trace shows every bytecode, so it runs them all in the interpreter.
  if (interp::traceBytecodes || interp::stopInterpreting) return nullptr;
  oop method = interp::method;
  if (!mayHaveCode(method)) return nullptr;
  Slot* s = slotFor(method);
  if (!s) return nullptr;
  CompiledMethod* cm = s->code;
  if (cm && memory::fetchPointer(0, method) != cm->header) {
    // The image changed the method's header: compiled again.
    unhook(s);
    s->method = method;
    cm = nullptr;
  }
  if (!cm) {
    if (s->noCode || s->count < threshold) {
      s->count++;
      return nullptr;
    }
    cm = compile(s, running);
    if (!cm) return nullptr;
  }
  size_t b = static_cast<size_t>(interp::instructionPointer - (memory::memoryBase + method)) - 3;
  size_t i = b - cm->firstBytecode;
  if (b < cm->firstBytecode || i >= cm->entries.size() || cm->entries[i] == noEntry) return nullptr;
  if (code) *code = cm;
  return cm->code + cm->entries[i];
}

bool enter() {
  if (interp::traceBytecodes) return false;
  resetZoneIfPending();
  inlinePrimitives::refreshFloatShapeIfPending();
  bool ran = false;
  while (const uint8_t* entry = entryForRegisters(false, nullptr)) {
    int64_t exit = stubs.run(entry);
    ran = true;
    resetZoneIfPending();
    if (exit == exitToInterpret) break;
  }
  return ran;
}

void objectsWillMove() {
  youngBaseBeforeMove = memory::youngBase;
  fullCollectionsBeforeMove = memory::fullGCCount;
}

void objectsMoved() {
  if (memory::fullGCCount != fullCollectionsBeforeMove || memory::youngBase == memory::heapBase) {
    dropAll();
    return;
  }
  if (youngEntries == 0) return;
  oop young = std::min(youngBaseBeforeMove, memory::youngBase);
  for (Slot& s : slots)
    if (s.method >= young) unhook(&s);
  youngEntries = 0;
}

bool forgetMethod(oop method) {
  // Without a slot ever claimed the map holds nothing: its pages stay untouched.
  if (!mapInUse) return false;
  Slot* s = find(method);
  if (s) unhook(s);
  return s != nullptr;
}

void reset() { dropAll(); }

void methodCacheFlushed() {
  inlinePrimitives::floatClassMayHaveChanged();
  // After 2^32 flushes an old cache could look current again.
  if (++cacheEpoch == 0) {
    cacheEpoch = 1;
    dropAll();
  }
}

Statistics statistics() { return stats; }

}  // namespace jit
