// Named primitives: the module list and its protocol, primitive 117 with the
// external primitive table, the obsolete tables, flushing and listing.
#include "vm/modules/namedPrimitives.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/methodCache.h"
#include "vm/memory/collector.h"
#include "vm/memory/objectMemory.h"
#include "vm/modules/interpreterProxy.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/obsoletePrimitives.h"

namespace modules {

namespace {

using namespace memory;

// --- the module list ---------------------------------------------------------------
// Newest first. Every module here is internal (no host handle).
struct ModuleRecord {
  std::string name;
  ModuleRecord* next;
};
// The list owns its records: findOrLoadModule allocates them, removeRecord and resetModules delete
// them. A record pointer must not be kept across either of those.
ModuleRecord* moduleList = nullptr;
// Stands for the empty module name. Being static and unlisted, it is not deleted by removeRecord
// or resetModules, and unloadModule refuses its name.
ModuleRecord systemModule{"", nullptr};  // not in the list
// Set by the first findOrLoadModule call, whatever its outcome. Until then unloadModule answers
// false for any name.
bool systemModuleCreated = false;

// --- caches ----------------------------------------------------------------------------
std::array<PrimitiveFunction, externalPrimitiveTableSize + 1> externalPrimitiveTable{};  // 1-based
// Slots are handed out in order and only cleared all together, so 1 to
// slotsUsed are the filled ones (a flush then touches no more of the table).
int32_t slotsUsed = 0;

// Entry 0 stays unused, so with slotsUsed = 3 this clears entries 1 to 3. Slot numbers still
// stored in method literals lose their meaning here, so flushing zeroes those literals first.
void clearExternalPrimitiveTable() {
  std::fill(externalPrimitiveTable.begin() + 1, externalPrimitiveTable.begin() + 1 + slotsUsed, nullptr);
  slotsUsed = 0;
}
// Found on the first call of primitiveCalloutToFFI and kept until resetModules.
PrimitiveFunction ffiCallout = nullptr;

// --- obsolete indexed primitives (obsoletePrimitives.h) ---------------------------
static_assert(std::size(obsoleteIndexedPrimitives) == 102);
// Row position (+1) for every number; 0 = none.
constexpr std::array<uint8_t, obsoleteIndexLimit> obsoleteRowOf = [] {
  // Starts as all zeros, so a number without a row reads as 0. Positions are stored plus one: the
  // first row is stored as 1 and the last as 102, which fits a uint8_t.
  std::array<uint8_t, obsoleteIndexLimit> rows{};
  for (size_t i = 0; i < std::size(obsoleteIndexedPrimitives); i++)
    rows[obsoleteIndexedPrimitives[i].index] = static_cast<uint8_t>(i + 1);
  return rows;
}();
// Runs parallel to the rows of obsoleteIndexedPrimitives, not to primitive numbers. Null means not
// looked up yet, or flushed since.
std::array<PrimitiveFunction, std::size(obsoleteIndexedPrimitives)> obsoleteCachedFunctions{};

// --- obsolete named primitives ----------------------------------------------------
struct ObsoleteNameRow {
  const char* oldName;
  const char* moduleName;
  const char* newName;
};
// Consulted by primitiveExternalCall for methods that name no module. For example,
// "gePrimitiveAddLine" leads to primitiveAddLine in B2DPlugin, while the ZipPlugin and FFTPlugin
// rows keep the name and just supply the module.
constexpr ObsoleteNameRow obsoleteNameRows[] = {
    {"gePrimitiveMergeFillFrom", "B2DPlugin", "primitiveMergeFillFrom"},
    {"gePrimitiveSetClipRect", "B2DPlugin", "primitiveSetClipRect"},
    {"gePrimitiveDoProfileStats", "B2DPlugin", "primitiveDoProfileStats"},
    {"gePrimitiveAddCompressedShape", "B2DPlugin", "primitiveAddCompressedShape"},
    {"gePrimitiveFinishedProcessing", "B2DPlugin", "primitiveFinishedProcessing"},
    {"gePrimitiveGetBezierStats", "B2DPlugin", "primitiveGetBezierStats"},
    {"gePrimitiveSetDepth", "B2DPlugin", "primitiveSetDepth"},
    {"gePrimitiveAbortProcessing", "B2DPlugin", "primitiveAbortProcessing"},
    {"gePrimitiveGetTimes", "B2DPlugin", "primitiveGetTimes"},
    {"gePrimitiveNextActiveEdgeEntry", "B2DPlugin", "primitiveNextActiveEdgeEntry"},
    {"gePrimitiveAddBezier", "B2DPlugin", "primitiveAddBezier"},
    {"gePrimitiveRenderScanline", "B2DPlugin", "primitiveRenderScanline"},
    {"gePrimitiveAddBezierShape", "B2DPlugin", "primitiveAddBezierShape"},
    {"gePrimitiveAddLine", "B2DPlugin", "primitiveAddLine"},
    {"gePrimitiveRenderImage", "B2DPlugin", "primitiveRenderImage"},
    {"gePrimitiveGetAALevel", "B2DPlugin", "primitiveGetAALevel"},
    {"gePrimitiveRegisterExternalEdge", "B2DPlugin", "primitiveRegisterExternalEdge"},
    {"gePrimitiveInitializeBuffer", "B2DPlugin", "primitiveInitializeBuffer"},
    {"gePrimitiveAddRect", "B2DPlugin", "primitiveAddRect"},
    {"gePrimitiveInitializeProcessing", "B2DPlugin", "primitiveInitializeProcessing"},
    {"gePrimitiveAddBitmapFill", "B2DPlugin", "primitiveAddBitmapFill"},
    {"gePrimitiveGetClipRect", "B2DPlugin", "primitiveGetClipRect"},
    {"gePrimitiveGetFailureReason", "B2DPlugin", "primitiveGetFailureReason"},
    {"gePrimitiveNextGlobalEdgeEntry", "B2DPlugin", "primitiveNextGlobalEdgeEntry"},
    {"gePrimitiveNextFillEntry", "B2DPlugin", "primitiveNextFillEntry"},
    {"gePrimitiveSetColorTransform", "B2DPlugin", "primitiveSetColorTransform"},
    {"gePrimitiveDisplaySpanBuffer", "B2DPlugin", "primitiveDisplaySpanBuffer"},
    {"gePrimitiveGetOffset", "B2DPlugin", "primitiveGetOffset"},
    {"gePrimitiveAddPolygon", "B2DPlugin", "primitiveAddPolygon"},
    {"gePrimitiveNeedsFlush", "B2DPlugin", "primitiveNeedsFlush"},
    {"gePrimitiveAddOval", "B2DPlugin", "primitiveAddOval"},
    {"gePrimitiveSetAALevel", "B2DPlugin", "primitiveSetAALevel"},
    {"gePrimitiveCopyBuffer", "B2DPlugin", "primitiveCopyBuffer"},
    {"gePrimitiveAddActiveEdgeEntry", "B2DPlugin", "primitiveAddActiveEdgeEntry"},
    {"gePrimitiveGetCounts", "B2DPlugin", "primitiveGetCounts"},
    {"gePrimitiveSetOffset", "B2DPlugin", "primitiveSetOffset"},
    {"gePrimitiveAddGradientFill", "B2DPlugin", "primitiveAddGradientFill"},
    {"gePrimitiveChangedActiveEdgeEntry", "B2DPlugin", "primitiveChangedActiveEdgeEntry"},
    {"gePrimitiveRegisterExternalFill", "B2DPlugin", "primitiveRegisterExternalFill"},
    {"gePrimitiveGetDepth", "B2DPlugin", "primitiveGetDepth"},
    {"gePrimitiveSetEdgeTransform", "B2DPlugin", "primitiveSetEdgeTransform"},
    {"gePrimitiveNeedsFlushPut", "B2DPlugin", "primitiveNeedsFlushPut"},
    {"primitiveFloatArrayAt", "FloatArrayPlugin", "primitiveAt"},
    {"primitiveFloatArrayMulFloatArray", "FloatArrayPlugin", "primitiveMulFloatArray"},
    {"primitiveFloatArrayAddScalar", "FloatArrayPlugin", "primitiveAddScalar"},
    {"primitiveFloatArrayDivFloatArray", "FloatArrayPlugin", "primitiveDivFloatArray"},
    {"primitiveFloatArrayDivScalar", "FloatArrayPlugin", "primitiveDivScalar"},
    {"primitiveFloatArrayHash", "FloatArrayPlugin", "primitiveHashArray"},
    {"primitiveFloatArrayAtPut", "FloatArrayPlugin", "primitiveAtPut"},
    {"primitiveFloatArrayMulScalar", "FloatArrayPlugin", "primitiveMulScalar"},
    {"primitiveFloatArrayAddFloatArray", "FloatArrayPlugin", "primitiveAddFloatArray"},
    {"primitiveFloatArraySubScalar", "FloatArrayPlugin", "primitiveSubScalar"},
    {"primitiveFloatArraySubFloatArray", "FloatArrayPlugin", "primitiveSubFloatArray"},
    {"primitiveFloatArrayEqual", "FloatArrayPlugin", "primitiveEqual"},
    {"primitiveFloatArrayDotProduct", "FloatArrayPlugin", "primitiveDotProduct"},
    {"m23PrimitiveInvertRectInto", "Matrix2x3Plugin", "primitiveInvertRectInto"},
    {"m23PrimitiveTransformPoint", "Matrix2x3Plugin", "primitiveTransformPoint"},
    {"m23PrimitiveIsPureTranslation", "Matrix2x3Plugin", "primitiveIsPureTranslation"},
    {"m23PrimitiveComposeMatrix", "Matrix2x3Plugin", "primitiveComposeMatrix"},
    {"m23PrimitiveTransformRectInto", "Matrix2x3Plugin", "primitiveTransformRectInto"},
    {"m23PrimitiveIsIdentity", "Matrix2x3Plugin", "primitiveIsIdentity"},
    {"m23PrimitiveInvertPoint", "Matrix2x3Plugin", "primitiveInvertPoint"},
    {"primitiveDeflateBlock", "ZipPlugin", "primitiveDeflateBlock"},
    {"primitiveDeflateUpdateHashTable", "ZipPlugin", "primitiveDeflateUpdateHashTable"},
    {"primitiveUpdateGZipCrc32", "ZipPlugin", "primitiveUpdateGZipCrc32"},
    {"primitiveInflateDecompressBlock", "ZipPlugin", "primitiveInflateDecompressBlock"},
    {"primitiveZipSendBlock", "ZipPlugin", "primitiveZipSendBlock"},
    {"primitiveFFTTransformData", "FFTPlugin", "primitiveFFTTransformData"},
    {"primitiveFFTScaleData", "FFTPlugin", "primitiveFFTScaleData"},
    {"primitiveFFTPermuteData", "FFTPlugin", "primitiveFFTPermuteData"},
};
static_assert(std::size(obsoleteNameRows) == 70);

// --- cells cleared when a module is unloaded ----------------------------------
struct UnloadWatch {
  // The pointer is kept, not the characters, so the string has to outlive the watch; a literal
  // does.
  const char* moduleName;
  // Address of a caller's variable holding a function of that module. moduleUnloaded writes null
  // through it, so the variable must stay alive as long as the table.
  void** cell;
};
std::array<UnloadWatch, 16> unloadWatches{};
size_t unloadWatchCount = 0;

// Folds null into the empty name, so both mean the system module in every comparison made through
// it.
std::string_view nameOf(const char* s) { return s ? std::string_view(s) : std::string_view(); }

// --- finding and loading modules -------------------------------------------------
const ExportRow* rowOf(const ModuleRecord* module, std::string_view function) {
  // A string_view need not end in a zero byte, but findExportRow takes C strings, hence the copy.
  std::string name(function);
  return findExportRow(module->name.c_str(), name.c_str());
}

// The caller vouches that F is the type of the named entry, since rows carry no signature. A row
// of another kind answers null, just like a missing one, so callers treat both as "entry not
// offered".
template <typename F>
F entryOf(const ModuleRecord* module, const char* function) {
  const ExportRow* row = findExportRow(module->name.c_str(), function);
  return row && row->kind == ExportKind::entry ? reinterpret_cast<F>(row->address) : nullptr;
}

// Walks the links rather than the records, so removing the head needs no special case. The record
// is matched by address, and one that is not in the list is left alone.
void removeRecord(ModuleRecord* record) {
  for (ModuleRecord** link = &moduleList; *link; link = &(*link)->next)
    if (*link == record) {
      *link = record->next;
      delete record;
      return;
    }
}

// Runs the module protocol in a fixed order: check the name, hand over the proxy, then initialise.
// The first refusal ends it, and the caller then removes the record.
bool initialiseModuleRecord(ModuleRecord* record) {
  auto getName = entryOf<GetModuleNameFunction>(record, "getModuleName");
  auto setInterp = entryOf<SetInterpreterFunction>(record, "setInterpreter");
  auto initialise = entryOf<InitialiseModuleFunction>(record, "initialiseModule");
  if (getName) {
    const char* answer = getName();
    // Compares just the length of the record's name, because the answer may carry a date after it:
    // "ZipPlugin 3 May 2002 (i)" passes for ZipPlugin. A module without getModuleName skips this
    // check.
    if (!answer || strncmp(answer, record->name.c_str(), record->name.size()) != 0) return false;
  }
  // Must come before initialiseModule, which may already use the interpreter through the proxy.
  // Unlike the other two entries, this one is required.
  if (!setInterp || !setInterp(buildInterpreterProxy())) return false;
  if (initialise && !initialise()) return false;
  return true;
}

// Answers the record of a module, loading it on first use, or null if it is unknown or refuses to
// start. A failed load leaves no record behind, so the next request tries again from the
// beginning.
ModuleRecord* findOrLoadModule(std::string_view name) {
  systemModuleCreated = true;
  if (name.empty()) return &systemModule;
  // A listed module is answered as it is, without running its protocol a second time.
  for (ModuleRecord* r = moduleList; r; r = r->next)
    if (r->name == name) return r;
  std::string n(name);
  // A setInterpreter row of kind entry is what makes a name a module; other rows under that name
  // are not enough.
  const ExportRow* row = findExportRow(n.c_str(), "setInterpreter");
  if (!row || row->kind != ExportKind::entry) return nullptr;
  ModuleRecord* record = new ModuleRecord{n, moduleList};
  // Linked before initialisation, so a lookup of the same module made by its own initialiser finds
  // this record instead of loading it again without end.
  moduleList = record;
  if (!initialiseModuleRecord(record)) {
    // Searched for rather than popped from the head, because the initialiser may have loaded other
    // modules, which then stand in front of this one.
    removeRecord(record);
    return nullptr;
  }
  return record;
}

// The row of `function` in `module`, loading the module; nullptr if either
// is missing or the name is too long.
const ExportRow* findFunctionRow(std::string_view function, std::string_view module) {
  // Both names are measured before the module is touched, so an overlong function name does not
  // cause a load.
  if (function.size() > maxModuleNameLength || module.size() > maxModuleNameLength) return nullptr;
  ModuleRecord* record = findOrLoadModule(module);
  return record ? rowOf(record, function) : nullptr;
}

// Only rows of kind primitive may run as primitives.
PrimitiveFunction findPrimitive(std::string_view function, std::string_view module) {
  const ExportRow* row = findFunctionRow(function, module);
  return row && row->kind == ExportKind::primitive ? reinterpret_cast<PrimitiveFunction>(row->address)
                                                   : nullptr;
}

// Works from the export table alone, so it can describe a module that is not loaded; getModuleName
// is then called before any setInterpreter. Without that entry the plain name is answered, as the
// caller's own pointer.
const char* nameAndDateOf(const char* moduleName) {
  const ExportRow* row = findExportRow(moduleName, "getModuleName");
  if (row && row->kind == ExportKind::entry) return reinterpret_cast<GetModuleNameFunction>(row->address)();
  return moduleName;
}

// --- the method cache entry of a failed lookup -------------------------------
void clearCachedPrimitive() {
  // Probes the three places an entry may occupy, using the hash shifted by 0, 1 and 2. The mask
  // keeps multiples of 8 as word offsets: a hash of 0x1238 gives 0x238, 0x918 and 0x488.
  uint32_t h = interp::messageSelector ^ interp::lookupClass;
  for (int k = 0; k < 3; k++) {
    uint32_t* e = interp::methodCache + ((h >> k) & 0xff8);
    if (e[0] == interp::messageSelector && e[1] == interp::lookupClass) {
      // Selector and class stay in words 0 and 1, so the entry still matches later lookups; just
      // its word 3 becomes 0.
      e[3] = 0;
      return;
    }
  }
}

// A view straight into the heap, starting after the 4-byte header. It goes stale as soon as the
// object can move, so a caller that needs the bytes longer copies them. There is no closing zero
// byte.
std::string_view bytesOf(oop o) {
  return std::string_view(reinterpret_cast<const char*>(pointerForOop(o + 4)), byteSizeOf(o));
}

// The SmallInteger test comes first, because the other two read the object's header and a
// SmallInteger has none.
bool isByteObject(oop o) { return !isSmallInteger(o) && isBytes(o) && formatOf(o) < 12; }

// The literal is an Array of four: module name or nil, function name, a field this code resets to
// 0, and the slot number used by primitiveExternalCall. Testing the shape here lets callers fetch
// fields 0 to 3 without further bounds checks.
bool isNamedPrimitiveLiteral(oop lit) {
  return !isSmallInteger(lit) && classOf(lit) == splObj(soClassArray) && isPointers(lit) &&
         slotCount(lit) == 4;
}

}  // namespace

// --- lookup interfaces ------------------------------------------------------------
void* loadFunctionFrom(const char* functionName, const char* moduleName) {
  // Stays null for an overlong module name, which then fails like an unknown one.
  ModuleRecord* record = nullptr;
  if (nameOf(moduleName).size() <= maxModuleNameLength) record = findOrLoadModule(nameOf(moduleName));
  if (!record) return nullptr;
  // With no function name the question is whether the module can be loaded. The 1 just means yes;
  // it is not an address to call or read.
  if (!functionName) return reinterpret_cast<void*>(1);
  // Rows of every kind are answered here, data included, so the caller must know what the address
  // refers to. Code that runs primitives goes through findPrimitive instead.
  const ExportRow* row = rowOf(record, functionName);
  return row ? row->address : nullptr;
}

// Takes names by length, which need not end in a zero byte, and copies them into strings that do.
// A null module name means the system module, whatever its length argument says within the limits.
void* loadExternalFunction(const char* functionName, int32_t nameLength, const char* moduleName,
                           int32_t moduleLength) {
  // Negative lengths are refused before the casts below, where -1 would turn into an enormous
  // size.
  if (nameLength < 0 || moduleLength < 0 || nameLength > maxModuleNameLength ||
      moduleLength > maxModuleNameLength)
    return nullptr;
  std::string f(functionName, static_cast<size_t>(nameLength));
  std::string m(moduleName ? moduleName : "", moduleName ? static_cast<size_t>(moduleLength) : 0);
  return loadFunctionFrom(f.c_str(), m.c_str());
}

// Answers true when the module is not loaded afterwards, including when it was not loaded to begin
// with. It leaves cached primitive addresses alone, so a caller such as primitiveUnloadModule must
// flush them itself.
bool unloadModule(const char* name) {
  std::string_view n = nameOf(name);
  if (!systemModuleCreated || n.empty()) return false;
  ModuleRecord* record = nullptr;
  for (ModuleRecord* r = moduleList; r; r = r->next)
    if (r->name == n) record = r;
  if (!record) return true;
  auto shutdown = entryOf<ShutdownModuleFunction>(record, "shutdownModule");
  // A module that refuses stays listed and working, and no other module has been told anything
  // yet.
  if (shutdown && !shutdown()) return false;
  std::string unloaded(n);
  // The others are told after the shutdown succeeded and while the record is still listed, so that
  // each can drop functions it holds from the leaving module.
  for (ModuleRecord* r = moduleList; r; r = r->next) {
    if (r == record) continue;
    if (auto told = entryOf<ModuleUnloadedFunction>(r, "moduleUnloaded")) told(unloaded.c_str());
  }
  // The system's own record is not in the list, but it too caches functions
  // of other modules (the display's surface function).
  moduleUnloaded(unloaded.c_str());
  removeRecord(record);
  return true;
}

// Counts setInterpreter rows in table order, whether or not the modules are loaded. For n = 2,
// remaining goes from 2 to 1 at the first such row and to 0 at the second, where the search stops.
// Past the last module the answer is null.
const char* builtinModuleName(int32_t n) {
  struct Search {
    int32_t remaining;
  } search{n};
  const ExportRow* row = findExport(
      [](const ExportRow& r, const void* context) {
        // findExport passes its context as const, but the Search object itself is not const, so
        // counting down in it is allowed.
        auto* s = const_cast<Search*>(static_cast<const Search*>(context));
        return nameOf(r.functionName) == "setInterpreter" && --s->remaining == 0;
      },
      &search);
  return n > 0 && row ? nameAndDateOf(row->moduleName) : nullptr;
}

// Number 1 is the most recently loaded module, so loading or unloading between calls shifts the
// numbers.
const char* loadedModuleName(int32_t n) {
  if (n < 1) return nullptr;
  ModuleRecord* r = moduleList;
  for (int32_t i = 1; r && i < n; i++) r = r->next;
  return r ? nameAndDateOf(r->name.c_str()) : nullptr;
}

namespace {
// Field 0 of a method is its header, so field 1 is the first literal. Zeroing its slot number
// makes primitiveExternalCall look the names up again, also after a remembered failure.
// SmallIntegers are not references, so an unchecked store suffices.
void flushNamedPrimitiveSlots(oop method) {
  oop lit = fetchPointer(1, method);
  if (!isNamedPrimitiveLiteral(lit)) return;
  // A fresh image's slots are mostly 0 already: no store keeps its page clean.
  for (uint32_t i : {2u, 3u})
    if (fetchPointer(i, lit) != smallIntegerFor(0)) storePointerUnchecked(i, lit, smallIntegerFor(0));
}

// Drops the function addresses cached outside the heap. Callers zero the method literals first: a
// slot number left behind would point into an emptied table and, once that is refilled, at some
// other method's function.
void flushExternalPrimitiveTables() {
  interp::flushMethodCache();
  obsoleteCachedFunctions.fill(nullptr);
  clearExternalPrimitiveTable();
}
}  // namespace

void flushExternalPrimitives() {
  // Without a heap there are no methods to visit, but the tables below are still cleared.
  if (heapBase && objectsEnd > heapBase) {
    for (oop o = firstObjectAt(heapBase); o < objectsEnd; o = objectAfter(o)) {
      if (isFreeChunk(o) || !isCompiledMethod(o)) continue;
      // Restricts the work to methods of primitive 117 that have a first literal to inspect.
      if (primitiveIndexOfHeader(methodHeaderValue(o)) == namedPrimitiveIndex && literalCountOf(o) > 0)
        flushNamedPrimitiveSlots(o);
    }
  }
  flushExternalPrimitiveTables();
}

// Saves the heap walk when the caller already knows the methods. The span must include every
// method whose literal holds a slot number, and each must have at least one literal, since neither
// is checked here.
void flushExternalPrimitives(std::span<const oop> methods) {
  for (oop method : methods) flushNamedPrimitiveSlots(method);
  flushExternalPrimitiveTables();
}

// Forgets all modules without running their shutdownModule or telling the others. Slot numbers in
// method literals are not touched, and the cells registered with forgetOnUnload stay registered.
void resetModules() {
  while (moduleList) {
    ModuleRecord* next = moduleList->next;
    delete moduleList;
    moduleList = next;
  }
  systemModuleCreated = false;
  ffiCallout = nullptr;
  obsoleteCachedFunctions.fill(nullptr);
  clearExternalPrimitiveTable();
}

void forgetOnUnload(const char* moduleName, void** cell) {
  // A cell is recorded once, so code that registers every time it fills its cell does not use up
  // the table.
  for (size_t i = 0; i < unloadWatchCount; i++)
    if (unloadWatches[i].cell == cell) return;
  if (unloadWatchCount < unloadWatches.size()) unloadWatches[unloadWatchCount++] = {moduleName, cell};
}

// Clears every watched cell of the named module. unloadModule calls it directly, and the system's
// export row offers it by name.
void moduleUnloaded(const char* moduleName) {
  for (size_t i = 0; i < unloadWatchCount; i++)
    if (nameOf(unloadWatches[i].moduleName) == nameOf(moduleName)) *unloadWatches[i].cell = nullptr;
}

// --- primitives ------------------------------------------------------------------------
void primitiveExternalCall() {
  // The slot number in field 3 of the literal decides the path: negative means an earlier lookup
  // failed, 1 up to the table size is a cached function, and anything else starts a lookup by
  // name.
  oop m = interp::newMethod;
  if (isSmallInteger(m) || !isCompiledMethod(m) || literalCountOf(m) == 0) return interp::primitiveFail();
  oop lit = fetchPointer(1, m);
  if (!isNamedPrimitiveLiteral(lit)) return interp::primitiveFail();
  oop slotOop = fetchPointer(3, lit);
  if (!isSmallInteger(slotOop)) return interp::primitiveFail();
  int32_t slot = smallIntegerValue(slotOop);
  // The failure was remembered, so no search is repeated; the method stays failed until a flush
  // sets the slot back to 0.
  if (slot < 0) {
    clearCachedPrimitive();
    return interp::primitiveFail();
  }
  // The fast path: the function is called with no names compared. An empty entry fails rather than
  // starting a new lookup.
  if (slot >= 1 && slot <= externalPrimitiveTableSize) {
    if (PrimitiveFunction f = externalPrimitiveTable[slot]) return f();
    return interp::primitiveFail();
  }
  // Reset before the names are examined, so a literal with malformed names keeps 0 and is examined
  // afresh on each call instead of being marked as failed.
  storePointerUnchecked(2, lit, smallIntegerFor(0));
  storePointerUnchecked(3, lit, smallIntegerFor(0));
  oop moduleOop = fetchPointer(0, lit), functionOop = fetchPointer(1, lit);
  if ((moduleOop != nilObject && !isByteObject(moduleOop)) || !isByteObject(functionOop))
    return interp::primitiveFail();
  std::string_view module = moduleOop == nilObject ? std::string_view() : bytesOf(moduleOop);
  std::string_view function = bytesOf(functionOop);
  PrimitiveFunction found = nullptr;
  // Old names apply just to methods without a module. If the replacement cannot be found, the
  // search below still tries the original name among the system's rows.
  if (module.empty()) {
    for (const ObsoleteNameRow& row : obsoleteNameRows)
      if (function == row.oldName) {
        found = findPrimitive(row.newName, row.moduleName);
        break;
      }
  }
  // A lookup may load a module whose initialisation collects garbage: read
  // the names before, and the literal again after.
  if (!found) found = findPrimitive(function, module);
  lit = fetchPointer(1, interp::newMethod);
  // Three outcomes are stored: -1 for not found, the new slot number when cached, and 0 when the
  // function was found but the table is full. In the last case it still runs, but is looked up
  // again on every call.
  int32_t newSlot = -1;
  if (found) {
    newSlot = 0;
    if (slotsUsed < externalPrimitiveTableSize) {
      newSlot = ++slotsUsed;
      externalPrimitiveTable[newSlot] = found;
    }
  }
  // Stored before the function runs, because the primitive may move objects or change newMethod,
  // after which lit could no longer be relied on.
  storePointerUnchecked(3, lit, smallIntegerFor(newSlot));
  if (found) return found();
  clearCachedPrimitive();
  interp::primitiveFail();
}

bool isObsoleteIndexedPrimitive(int32_t index) {
  // The range test must come first, as it keeps the index inside obsoleteRowOf.
  return index > 0 && index < obsoleteIndexLimit && obsoleteRowOf[index] != 0;
}

void primitiveObsoleteIndexed() {
  int32_t index = interp::primitiveIndex;
  if (index <= 0 || index >= obsoleteIndexLimit || obsoleteRowOf[index] == 0) return interp::primitiveFail();
  size_t row = obsoleteRowOf[index] - 1;
  const ObsoleteIndexedPrimitive& p = obsoleteIndexedPrimitives[row];
  PrimitiveFunction f = obsoleteCachedFunctions[row];
  if (!f) {
    // Such a number counts as obsolete for isObsoleteIndexedPrimitive, yet has no function to run,
    // so it fails.
    if (!p.functionName) return interp::primitiveFail();
    f = findPrimitive(p.functionName, p.moduleName);
    // Failures are not cached, so a later call searches again and can succeed once the module
    // loads.
    if (!f) return interp::primitiveFail();
    obsoleteCachedFunctions[row] = f;
  }
  f();
}

void primitiveCalloutToFFI() {
  if (!ffiCallout) ffiCallout = findPrimitive("primitiveCallout", "MorrowFFIPrims");
  if (!ffiCallout) return interp::primitiveFail();
  ffiCallout();
}

void primitiveFlushExternalPrimitives() {
  flushExternalPrimitives();
  // Pops just the arguments, leaving the receiver on the stack as the result.
  interp::pop(interp::argumentCount);
}

void primitiveUnloadModule() {
  if (interp::argumentCount != 1) return interp::primitiveFail();
  oop name = interp::stackTop();
  if (!isByteObject(name) || byteSizeOf(name) > maxModuleNameLength) return interp::primitiveFail();
  // Copied out of the heap, because the shutdown and unload entries called next may move the name
  // object.
  std::string n(bytesOf(name));
  if (!unloadModule(n.c_str())) return interp::primitiveFail();
  // Cached addresses may belong to the module just unloaded, so every cache is dropped, and the
  // remaining methods look their functions up again on their next call.
  flushExternalPrimitives();
  interp::pop(1);
}

namespace {
// Shared by both listing primitives. An index past the end answers nil instead of failing, so the
// image can count up from 1 until it gets nil.
void answerModuleName(const char* (*lookup)(int32_t)) {
  if (interp::argumentCount != 1) return interp::primitiveFail();
  oop n = interp::stackTop();
  if (!isSmallInteger(n) || smallIntegerValue(n) <= 0) return interp::primitiveFail();
  const char* name = lookup(smallIntegerValue(n));
  oop answer = nilObject;
  if (name) {
    size_t length = strlen(name);
    if (!roomFor(length + 12)) return interp::primitiveFail();
    answer = instantiateClass(splObj(soClassString), static_cast<uint32_t>(length));
    memcpy(pointerForOop(answer + 4), name, length);
  }
  // Two values go, the argument and the receiver, and the answer takes their place.
  interp::popThenPush(2, answer);
}
}  // namespace

void primitiveListBuiltinModule() { answerModuleName(builtinModuleName); }
void primitiveListExternalModule() { answerModuleName(loadedModuleName); }

// --- the system's own exports ---------------------------------------------------------
namespace {
const ExportRow systemExports[] = {
    entryRow("", "moduleUnloaded", moduleUnloaded),
};
MORROW_EXPORTS(systemExports);
}  // namespace

}  // namespace modules
