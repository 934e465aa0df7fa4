// The internal export table, assembled from the row lists modules register.
#include "vm/modules/moduleTable.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace modules {

namespace {

// The order of the built-in modules in the table (the listing primitive 572
// counts modules in this order). The system's own rows come first.
constexpr std::array<std::string_view, 24> builtinModuleOrder = {
    "",                 "BitBltPlugin",     "B2DPlugin",       "SurfacePlugin",
    "FilePlugin",       "SocketPlugin",     "SerialPlugin",    "AsynchFilePlugin",
    "SoundPlugin",      "SoundGenerationPlugin", "ADPCMCodecPlugin", "SoundCodecPrims",
    "FFTPlugin",        "FloatArrayPlugin", "Matrix2x3Plugin", "ZipPlugin",
    "DSAPrims",         "MiscPrimitivePlugin", "SecurityPlugin", "JPEGReaderPlugin",
    "StarMorrowPlugin", "GeniePlugin",      "LargeIntegers",   "Morrow3D",
};

// Constant-initialised, so registrations from any translation unit's static
// initialisers find it ready.
ExportList* exportLists = nullptr;

std::string_view nameOf(const char* s) { return s ? std::string_view(s) : std::string_view(); }

std::string_view listModule(const ExportList* list) {
  return list->rows.empty() ? std::string_view() : nameOf(list->rows.front().moduleName);
}

// Rank of a list: its module's position in builtinModuleOrder, unknown
// modules after all of them.
size_t rankOf(const ExportList* list) {
  std::string_view name = listModule(list);
  for (size_t i = 0; i < builtinModuleOrder.size(); i++)
    if (builtinModuleOrder[i] == name) return i;
  return builtinModuleOrder.size();
}

bool precedes(const ExportList* a, const ExportList* b) {
  if (a->rank != b->rank) return a->rank < b->rank;
  return a->rank == builtinModuleOrder.size() && listModule(a) < listModule(b);
}

}  // namespace

void registerExports(ExportList* list) {
  // Ranked once: every start registers each list, so the names are not
  // compared again for every list already linked.
  list->rank = rankOf(list);
  list->oneModule = std::all_of(list->rows.begin(), list->rows.end(), [&](const ExportRow& row) {
    const char* first = list->rows.front().moduleName;
    return row.moduleName == first || nameOf(row.moduleName) == nameOf(first);
  });
  ExportList** link = &exportLists;
  while (*link && !precedes(list, *link)) link = &(*link)->next;
  list->next = *link;
  *link = list;
}

const ExportRow* findExport(bool (*visit)(const ExportRow&, const void*), const void* context) {
  for (const ExportList* list = exportLists; list; list = list->next)
    for (const ExportRow& row : list->rows)
      if (visit(row, context)) return &row;
  return nullptr;
}

namespace {
// Whether the row's name (null for none) is name; stops at the first
// difference rather than measuring every row's name first.
bool sameName(const char* rowName, std::string_view name) {
  if (!rowName) return name.empty();
  if (name.empty()) return *rowName == '\0';
  return strncmp(rowName, name.data(), name.size()) == 0 && rowName[name.size()] == '\0';
}
}  // namespace

const ExportRow* findExportRow(const char* module, const char* function) {
  std::string_view m = nameOf(module), f = nameOf(function);
  for (const ExportList* list = exportLists; list; list = list->next) {
    if (list->oneModule && !list->rows.empty() && !sameName(list->rows.front().moduleName, m)) continue;
    for (const ExportRow& row : list->rows)
      if ((list->oneModule || sameName(row.moduleName, m)) && sameName(row.functionName, f)) return &row;
  }
  return nullptr;
}

}  // namespace modules
