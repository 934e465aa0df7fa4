// Image inspector (see imageInfo.h). Reads the loaded heap defensively:
// the loader guarantees every reference lies in the heap, not that it
// names an object, so class and name lookups are bounds-checked.
#include "vm/memory/imageInfo.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/imageFile.h"
#include "vm/memory/imageLoader.h"

namespace memory {

namespace {

// True when `o` is an aligned, non-free chunk lying wholly inside the heap with room for minSlots
// words after its base header; a size of 24 gives (24 - 4) / 4 = 5 slots. The range test comes
// before any header is read, and the sums are made in 64 bits so that a huge size cannot wrap past
// the objectsEnd test.
bool readable(oop o, uint32_t minSlots) {
  if (isSmallInteger(o) || (o & 3) || o < heapBase || uint64_t{o} + 4 > objectsEnd || isFreeChunk(o))
    return false;
  if (o - heapBase < extraHeaderBytes(o)) return false;
  uint32_t size = sizeBits(o);
  return size >= 4 && uint64_t{o} + size <= objectsEnd && (size - 4) / 4 >= minSlots;
}

// Compact class index 0 means the class is in the word before the base header, whose low two bits
// are header type bits and are masked off. Any other index is looked up in the compact classes
// array, once that is known to have enough slots; 0 is the answer when it does not.
oop safeClassOf(oop o) {
  uint32_t cc = compactClassIndex(o);
  if (cc == 0) return longAt(o - 4) & ~typeMask;
  oop compact = splObj(soCompactClasses);
  return readable(compact, cc) && isPointers(compact) ? compactClassAt(cc) : 0;
}

// Answers the empty string for anything that does not look like a class with a byte object as its
// name, which lets safeNameOf go on to its next guess.
std::string bytesNamed(oop cls) {
  if (!readable(cls, classNameIndex + 1) || !isPointers(cls)) return "";
  oop name = fetchPointer(classNameIndex, cls);
  if (!readable(name, 0) || !isBytes(name) || isCompiledMethod(name)) return "";
  return std::string(reinterpret_cast<const char*>(firstIndexableBytes(name)), byteSizeOf(name));
}

std::string safeNameOf(oop cls) {
  std::string name = bytesNamed(cls);
  if (!name.empty()) return name;
  // A metaclass names its sole instance in field 5.
  if (readable(cls, 6) && isPointers(cls)) {
    // Fields count from 0, so reading field 5 takes the six slots just checked.
    name = bytesNamed(fetchPointer(5, cls));
    if (!name.empty()) return name + " class";
  }
  return "?";
}

struct Tally {
  uint64_t objects = 0, bytes = 0;
};

}  // namespace

// Answers 0 on success and 1 when the file cannot be opened or loaded, with the reason written to
// `out`. `all` lifts the row limit of the two class tables only; the list of largest objects stays
// at ten.
int printImageInfo(const char* path, FILE* out, bool all) {
  ImageFile* file = imageFileOpen(path, "rb");
  if (!file) {
    fprintf(out, "cannot open image file %s\n", path);
    return 1;
  }
  // Room for the data and the loader's headroom, whatever the header says.
  uint64_t heapSize = imageFileSize(file) + heapHeadroom + (1u << 20);
  ImageHeader h;
  std::string error;
  LoadStatus status = loadImageHeap(file, heapSize, 0, &h, &error);
  // Closed before the status is looked at, so a failed load does not leave the file open.
  imageFileClose(file);
  if (status != LoadStatus::ok) {
    fprintf(out, "%s\n", error.c_str());
    return 1;
  }
  fprintf(out, "image            %s\n", path);
  fprintf(out, "version          %u (%s byte order)\n", h.version, h.swapped ? "swapped" : "native");
  fprintf(out, "header           at offset %llu, %u bytes\n", static_cast<unsigned long long>(h.headerStart),
          h.headerSize);
  fprintf(out, "data size        %u bytes\n", h.dataSize);
  fprintf(out, "old base         0x%08x (loaded at 0x%08x)\n", h.oldBase, heapBase);
  fprintf(out, "special objects  0x%08x\n", h.specialObjects);
  fprintf(out, "hash seed        %u%s\n", h.hashSeed, h.hashSeed ? "" : " (999 used)");
  // Width is in the high 16 bits and height in the low: 0x04000300 prints as 1024 x 768.
  fprintf(out, "screen size      %u x %u\n", h.screenSize >> 16, h.screenSize & 0xFFFF);
  fprintf(out, "full screen      %s\n", h.fullScreenFlag ? "yes" : "no");
  fprintf(out, "extra value      %u\n", h.extraValue);
  fprintf(out, "objects          %u\n", objectCount);

  Tally formats[16];
  std::unordered_map<oop, Tally> classes;
  std::vector<std::pair<uint64_t, oop>> largest;  // (bytes, object), the biggest few
  constexpr size_t largestShown = 10, classesShown = 20;
  for (oop o = firstObjectAt(heapBase); o < objectsEnd; o = objectAfter(o)) {
    if (isFreeChunk(o)) continue;
    // The size in the header counts from the base header on; the header words in front of it are
    // added to get all the space the object takes.
    uint64_t bytes = sizeBits(o) + extraHeaderBytes(o);
    Tally& f = formats[formatOf(o)];
    f.objects++;
    f.bytes += bytes;
    Tally& c = classes[safeClassOf(o)];
    c.objects++;
    c.bytes += bytes;
    // The list stays sorted with the biggest first, so back() is the one to beat. With ten held
    // and 400 bytes the smallest, another object of 400 is passed over and one of 404 replaces it.
    if (largest.size() < largestShown || bytes > largest.back().first) {
      if (largest.size() == largestShown) largest.pop_back();
      largest.emplace_back(bytes, o);
      std::sort(largest.begin(), largest.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    }
  }
  fprintf(out, "\nformat    objects        bytes\n");
  for (int i = 0; i < 16; i++)
    if (formats[i].objects)
      fprintf(out, "%6d %10llu %12llu\n", i, static_cast<unsigned long long>(formats[i].objects),
              static_cast<unsigned long long>(formats[i].bytes));
  std::vector<std::pair<oop, Tally>> ranked(classes.begin(), classes.end());
  // Each call sorts the same vector again by its own key. Equal keys fall back to the class
  // address, which keeps the output independent of the hash map's order.
  auto table = [&](const char* title, auto key) {
    std::sort(ranked.begin(), ranked.end(), [&](const auto& a, const auto& b) {
      return key(a.second) != key(b.second) ? key(a.second) > key(b.second) : a.first < b.first;
    });
    size_t shown = all ? ranked.size() : std::min(ranked.size(), classesShown);
    fprintf(out, "\n%s\ninstances        bytes  class\n", title);
    for (size_t i = 0; i < shown; i++)
      fprintf(out, "%9llu %12llu  %s\n", static_cast<unsigned long long>(ranked[i].second.objects),
              static_cast<unsigned long long>(ranked[i].second.bytes), safeNameOf(ranked[i].first).c_str());
    if (shown < ranked.size())
      fprintf(out, "(the first %zu of %zu classes; morrow --info --all IMAGE lists them all)\n", shown,
              ranked.size());
  };
  table("classes by instances", [](const Tally& t) { return t.objects; });
  table("classes by bytes", [](const Tally& t) { return t.bytes; });
  fprintf(out, "\nlargest objects\n    bytes  address     class\n");
  for (const auto& [bytes, o] : largest)
    fprintf(out, "%9llu  0x%08x  %s\n", static_cast<unsigned long long>(bytes), o, safeNameOf(safeClassOf(o)).c_str());
  return 0;
}

}  // namespace memory
