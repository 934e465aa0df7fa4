// The send sites' caches of quick methods and setters: the inline probe
// and the runtime's fills.
#include "vm/jit/quickSends.h"

#include <cstddef>

#include "vm/jit/runtimeCalls.h"

namespace jit::quickSends {

using namespace Xbyak::util;
using Xbyak::Label;

namespace {

using Entry = InlineCache::Entry;
constexpr uint32_t entryBytes = sizeof(Entry);
static_assert(offsetof(InlineCache, entries) == 0);

// The entry a fill for cls takes: cls's own, else a stale or empty one,
// else the next in turn. Receivers of young classes are not cached: a
// young class may move.
Entry* entryFor(InlineCache* cache, oop cls) {
  if (cls >= memory::youngBase) return nullptr;
  for (Entry& e : cache->entries)
    if (e.cls == cls) return &e;
  for (Entry& e : cache->entries)
    if (e.epoch != cacheEpoch) return &e;
  Entry* e = &cache->entries[cache->nextVictim];
  cache->nextVictim = (cache->nextVictim + 1) % InlineCache::ways;
  return e;
}

void fill(InlineCache* cache, oop cls, uint32_t kind, uint32_t value) {
  if (Entry* e = entryFor(cache, cls)) *e = Entry{cls, cacheEpoch, kind, value};
}

}  // namespace

void emitProbe(Emitter& e, InlineCache* cache, int32_t nargs, Label& miss, Label& done) {
  Label found, at[InlineCache::ways];
  e.mov(eax, dword[stackReg - 4 * nargs]);
  e.loadClass();
  e.mov(rdx, address(cache));
  for (uint32_t i = 0; i < InlineCache::ways; i++) {
    e.cmp(ecx, dword[rdx + i * entryBytes + offsetof(Entry, cls)]);
    e.je(at[i]);
  }
  e.jmp(miss);
  for (uint32_t i = InlineCache::ways; i-- > 1;) {
    e.L(at[i]);
    e.add(rdx, i * entryBytes);
    e.jmp(found);
  }
  e.L(at[0]);
  e.L(found);
  e.mov(rcx, address(&cacheEpoch));
  e.mov(ecx, dword[rcx]);
  e.cmp(ecx, dword[rdx + offsetof(Entry, epoch)]);
  e.jne(miss);
  e.mov(ecx, dword[rdx + offsetof(Entry, kind)]);
  if (nargs == 0) {
    Label store;
    e.test(ecx, ecx);  // self: the receiver stays
    e.jz(done);
    e.cmp(ecx, static_cast<uint32_t>(InlineCache::constant));
    e.mov(ecx, dword[rdx + offsetof(Entry, value)]);
    e.je(store);
    e.lea(rcx, ptr[rax + rcx * 4]);  // one address takes one index
    e.mov(ecx, dword[baseReg + rcx + 4]);
    e.L(store);
    e.mov(dword[stackReg], ecx);
    e.jmp(done);
    return;
  }
  // A setter stores its argument and answers the receiver.
  e.cmp(ecx, static_cast<uint32_t>(InlineCache::setter));
  e.jne(miss);
  e.mov(ecx, dword[rdx + offsetof(Entry, value)]);
  e.mov(esi, dword[stackReg]);
  e.lea(rcx, ptr[rax + rcx * 4]);
  e.mov(dword[baseReg + rcx + 4], esi);
  e.sub(stackReg, 4);
  e.mov(edx, eax);
  e.mov(eax, esi);
  e.storeCheck();
  e.jmp(done);
}

void noteQuick(InlineCache* cache, oop cls, int32_t prim) {
  uint32_t kind, value;
  runtime::quickAnswer(prim, &kind, &value);
  fill(cache, cls, kind, value);
}

void noteSetter(InlineCache* cache, oop cls, uint32_t field) { fill(cache, cls, InlineCache::setter, field); }

}  // namespace jit::quickSends
