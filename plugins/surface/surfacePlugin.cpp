// SurfacePlugin's registry and the forwarding of format, lock, unlock and
// show calls to the registered surfaces.
#include "plugins/surface/surfacePlugin.h"

#include <cstdlib>

#include "vm/modules/moduleTable.h"

namespace surface {
namespace {

// Null until setInterpreter supplies a proxy. Registering, unregistering and finding work without
// one; the forwarding functions test it before failing a primitive.
InterpreterProxy* vm = nullptr;

// The handle means something only to the owner's functions; here it is stored and passed back.
struct Entry {
  int32_t handle;
  const SurfaceDispatch* table;  // null: a free entry
};
Entry* entries = nullptr;
// count is the number of entries in use, capacity the length of the array. Entries are not moved
// to other indices, since the index is the surface id.
int32_t count = 0, capacity = 0;

// The entry of a registered id, or null (failing the primitive).
const Entry* registered(int32_t id) {
  // The range test comes first, so an empty registry never reads its null array. The pointer is
  // for immediate use: a later registration may move the array.
  if (id >= 0 && id < capacity && entries[id].table) return &entries[id];
  if (vm) vm->failPrimitive();
  return nullptr;
}
// A template because each dispatch function has its own pointer type.
template <typename F>
bool missing(F f) {
  if (f) return false;
  if (vm) vm->failPrimitive();
  return true;
}

}  // namespace

int32_t ioRegisterSurface(int32_t handle, const SurfaceDispatch* table, int32_t* id) {
  // Refused only when both versions differ from 1.0.
  if (!table || !id || (table->majorVersion != 1 && table->minorVersion != 0)) return 0;
  int32_t index = 0;
  // A full array grows; otherwise some entry is free, so the scan in the other branch ends, at the
  // lowest free index.
  if (count == capacity) {
    // Capacity goes 0, 10, 30, 70; the 64-bit sum cannot overflow.
    const int64_t grown = (int64_t{capacity} + 5) * 2;
    if (grown > INT32_MAX / static_cast<int64_t>(sizeof(Entry))) return 0;
    // Kept apart from entries so that a failed realloc leaves the registry as it was.
    auto* bigger = static_cast<Entry*>(std::realloc(entries, static_cast<size_t>(grown) * sizeof(Entry)));
    if (!bigger) return 0;
    // realloc leaves the added part uninitialised, and a null table is what marks an entry as
    // free.
    for (int64_t i = capacity; i < grown; i++) bigger[i] = Entry{0, nullptr};
    entries = bigger;
    // The first new entry is at the old capacity, so this must precede the update.
    index = capacity;
    capacity = static_cast<int32_t>(grown);
  } else {
    while (entries[index].table) index++;
  }
  entries[index] = Entry{handle, table};
  *id = index;
  count++;
  return 1;
}

// Calls none of the surface's functions and, for an unknown id, answers 0 without failing a
// primitive.
int32_t ioUnregisterSurface(int32_t id) {
  if (id < 0 || id >= capacity || !entries[id].table) return 0;
  entries[id] = Entry{0, nullptr};
  count--;
  return 1;
}

int32_t ioFindSurface(int32_t id, const SurfaceDispatch* table, int32_t* handle) {
  if (id < 0 || id >= capacity || !entries[id].table) return 0;
  // Tables are compared by address, so an owner can check that an id is its own; a null table
  // accepts any owner.
  if (table && table != entries[id].table) return 0;
  if (handle) *handle = entries[id].handle;
  return 1;
}

// Like the three functions below, it stops at the first failed check, so a null entry is never
// dereferenced.
int32_t ioGetSurfaceFormat(int32_t id, int32_t* width, int32_t* height, int32_t* depth, int32_t* msbFlag) {
  const Entry* e = registered(id);
  if (!e || missing(e->table->getSurfaceFormat)) return 0;
  return e->table->getSurfaceFormat(e->handle, width, height, depth, msbFlag);
}

void* ioLockSurface(int32_t id, int32_t* pitch, int32_t left, int32_t top, int32_t width, int32_t height) {
  const Entry* e = registered(id);
  if (!e || missing(e->table->lockSurface)) return nullptr;
  return e->table->lockSurface(e->handle, pitch, left, top, width, height);
}

int32_t ioUnlockSurface(int32_t id, int32_t left, int32_t top, int32_t width, int32_t height) {
  const Entry* e = registered(id);
  if (!e || missing(e->table->unlockSurface)) return 0;
  return e->table->unlockSurface(e->handle, left, top, width, height);
}

int32_t ioShowSurface(int32_t id, int32_t left, int32_t top, int32_t width, int32_t height) {
  const Entry* e = registered(id);
  if (!e || missing(e->table->showSurface)) return 0;
  return e->table->showSurface(e->handle, left, top, width, height);
}

int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }
const char* getModuleName() { return "SurfacePlugin"; }

// Drops all registrations, even live ones. The counts must be cleared with the array, or old ids
// would index a null pointer.
int32_t initialiseModule() {
  std::free(entries);
  entries = nullptr;
  count = capacity = 0;
  return 1;
}

// Refuses with 0 while any surface is registered, so ids still in use stay valid.
int32_t shutdownModule() {
  if (count > 0) return 0;
  return initialiseModule();
}

// Counts free entries too: 10 after the first registration.
int32_t registryCapacity() { return capacity; }

namespace {

constexpr modules::ModuleRows rows{"SurfacePlugin"};
const modules::ExportRow exports[] = {
    rows.entry("setInterpreter", setInterpreter),
    rows.entry("getModuleName", getModuleName),
    rows.entry("initialiseModule", initialiseModule),
    rows.entry("shutdownModule", shutdownModule),
    rows.function("ioRegisterSurface", ioRegisterSurface),
    rows.function("ioUnregisterSurface", ioUnregisterSurface),
    rows.function("ioFindSurface", ioFindSurface),
    rows.function("ioGetSurfaceFormat", ioGetSurfaceFormat),
    rows.function("ioLockSurface", ioLockSurface),
    rows.function("ioUnlockSurface", ioUnlockSurface),
    rows.function("ioShowSurface", ioShowSurface),
};
MORROW_EXPORTS(exports);

}  // namespace

}  // namespace surface
