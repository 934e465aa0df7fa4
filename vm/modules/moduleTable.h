// The internal export table: every function a linked-in module offers by
// name, as (module name, function name, kind, address) rows.
//
// Each module declares its rows beside itself and registers them with
// MORROW_EXPORTS; adding a module adds no row elsewhere (only, if its place
// in the lookup order matters, its name to builtinModuleOrder). The table seen by the
// lookup is the concatenation of all registered row lists, the system's own
// first, then the modules in a fixed order (builtinModuleOrder in
// moduleTable.cpp; modules not named there follow by name).
//
//   namespace zip {
//   constexpr modules::ModuleRows rows{"ZipPlugin"};
//   const modules::ExportRow exports[] = {
//     rows.entry("setInterpreter", setInterpreter),
//     rows.entry("getModuleName", getModuleName),
//     rows.primitive("primitiveDeflateBlock", primitiveDeflateBlock),
//   };
//   MORROW_EXPORTS(exports);
//   }
//
// Rules:
// - A module is a name with a setInterpreter row; the system's own rows use
//   the module name "" (a null or empty name means the system).
// - Every row has a kind. Only `primitive` rows are ever called as
//   primitives (primitive 117, the obsolete tables); the other kinds are
//   found only by loadFunctionFrom, by callers that know their type.
// - Function names are compared byte for byte; the first matching row wins.
#pragma once

#include <cstdint>
#include <span>

#include "vm/modules/interpreterProxy.h"

namespace modules {

enum class ExportKind : uint8_t {
  primitive,  // void(): a named primitive, works on the interpreter's stack
  entry,      // module protocol: setInterpreter, getModuleName, initialiseModule,
              // shutdownModule, moduleUnloaded (types below)
  function,   // called by other modules with a known signature
              // (copyBitsFromtoat, ioLockSurface, setMacFileTypeAndCreator...)
  data,       // the address of a variable, not code (stWindow, message hooks)
};

// Types of the module protocol entries.
using SetInterpreterFunction = int32_t (*)(InterpreterProxy*);  // 1 = accepted
using GetModuleNameFunction = const char* (*)();
using InitialiseModuleFunction = int32_t (*)();  // non-zero = ready
using ShutdownModuleFunction = int32_t (*)();    // zero = refuses to unload
using ModuleUnloadedFunction = void (*)(const char* moduleName);
using PrimitiveFunction = void (*)();

struct ExportRow {
  const char* moduleName;
  const char* functionName;
  ExportKind kind;
  void* address;
};

template <typename F>
inline void* exportAddress(F* function) {
  return reinterpret_cast<void*>(function);
}
inline ExportRow primitiveRow(const char* module, const char* name, PrimitiveFunction f) {
  return {module, name, ExportKind::primitive, exportAddress(f)};
}
template <typename F>
inline ExportRow entryRow(const char* module, const char* name, F* f) {
  return {module, name, ExportKind::entry, exportAddress(f)};
}
template <typename F>
inline ExportRow functionRow(const char* module, const char* name, F* f) {
  return {module, name, ExportKind::function, exportAddress(f)};
}
inline ExportRow dataRow(const char* module, const char* name, void* variable) {
  return {module, name, ExportKind::data, variable};
}

// The rows of one module, its name written once:
//   constexpr modules::ModuleRows rows{"ZipPlugin"};
//   const modules::ExportRow exports[] = {rows.entry("setInterpreter", setInterpreter), ...};
struct ModuleRows {
  const char* module;
  ExportRow primitive(const char* name, PrimitiveFunction f) const { return primitiveRow(module, name, f); }
  template <typename F>
  ExportRow entry(const char* name, F* f) const {
    return entryRow(module, name, f);
  }
  template <typename F>
  ExportRow function(const char* name, F* f) const {
    return functionRow(module, name, f);
  }
  ExportRow data(const char* name, void* variable) const { return dataRow(module, name, variable); }
};

// One module's rows, linked into the table at static initialisation.
struct ExportList {
  std::span<const ExportRow> rows;
  ExportList* next;
  // Set when registered: the place in the lookup order, and whether every
  // row names the first row's module (a lookup then skips the list whole).
  size_t rank;
  bool oneModule;
};
void registerExports(ExportList* list);
struct ExportRegistration {
  explicit ExportRegistration(ExportList* list) { registerExports(list); }
};

#define MORROW_EXPORTS(rows)                                                  \
  ::modules::ExportList morrowExportList_##rows{std::span<const ::modules::ExportRow>(rows), nullptr, 0, false}; \
  const ::modules::ExportRegistration morrowExportRegistration_##rows{&morrowExportList_##rows}

// --- lookup ------------------------------------------------------------------
// Calls `visit` for every row in table order; stops early when it answers true.
// The answer is the row it stopped at, or nullptr.
const ExportRow* findExport(bool (*visit)(const ExportRow&, const void* context),
                            const void* context);
// The first row of `module` named `function` (null/empty module = the system).
const ExportRow* findExportRow(const char* module, const char* function);

}  // namespace modules
