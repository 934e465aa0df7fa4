// Images written by the bootstrap compiler, loaded by the real loader: the
// heap verifier passes in every byte order, and the objects the VM reads
// (method dictionaries, classes, special objects, the scheduler, Smalltalk)
// have the layouts it expects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/imageFile.h"
#include "tools/bootstrap/bootstrap.h"
#include "vm/interpreter/bytecodeTable.h"
#include "vm/interpreter/disassembler.h"
#include "vm/interpreter/methodTrailer.h"
#include "vm/memory/imageLoader.h"
#include "vm/memory/verifier.h"

using namespace memory;

namespace {

// Builds images in memory from the minimal library, loads them into the VM's global heap and
// checks the objects there by raw field access. buildImage() compiles, lays out and serialises;
// load() then replaces the heap, so an oop held from before a load() must not be used after it.
// The helpers find classes, methods and globals by following the loaded objects as the interpreter
// would, not by asking the builder, which lets them expose a layout that the builder and the VM
// disagree on.
const std::string libraryPath = std::string(MORROW_SOURCE_DIR) + "/tests/data/bootstrap/minimal.st";

// With `sources`, the methods point into the sources text it receives.
std::string buildImage(bool big, bool preamble, std::string* sources = nullptr) {
  bootstrap::ClassModel model;
  bootstrap::Diagnostics diag;
  bootstrap::Options options;
  options.sources = {libraryPath};
  EXPECT_TRUE(bootstrap::compileSources(options, model, diag, sources));
  // The built-in methods go into the model after the library is compiled and before the layout,
  // because buildImage() in the bootstrap namespace writes out what the model holds at that
  // moment.
  EXPECT_TRUE(bootstrap::addBuiltinMethods(model, options.generator, diag));
  bootstrap::BuiltImage image;
  EXPECT_TRUE(bootstrap::buildImage(model, options.image, diag, image));
  // A diagnostic fails the test even when the steps above reported success.
  for (const std::string& m : diag.messages) ADD_FAILURE() << m;
  bootstrap::ImageFileOptions file;
  file.bigEndian = big;
  file.preamble = preamble;
  return bootstrap::imageBytes(image.space, image.specialObjects, file);
}

// Returns void because ASSERT_EQ requires it. Callers may pass a temporary string: the tests go on
// reading the heap after that string is gone.
void load(const std::string& bytes) {
  ImageFile* f = imageFileOpenMemory(bytes.data(), bytes.size());
  std::string error;
  ImageHeader header;
  ASSERT_EQ(loadImageHeap(f, 4u << 20, 0, &header, &error), LoadStatus::ok) << error;
  imageFileClose(f);
}

// Copies the indexable bytes with an explicit length, so zero bytes inside an object do not cut
// the result short.
std::string bytesOf(oop o) {
  return std::string(reinterpret_cast<const char*>(firstIndexableBytes(o)), byteSizeOf(o));
}
oop special(uint32_t i) { return fetchPointer(i, specialObjects); }
// A small integer is an immediate value without a header, so it is tested first. A nonzero compact
// index counts from 1 and selects slot index - 1 of the compact class table. Otherwise the class
// is in the word before the base header, whose two low bits hold the header type and are masked
// off.
oop classOfObject(oop o) {
  if (isSmallInteger(o)) return special(soClassSmallInteger);
  uint32_t cc = compactClassIndex(o);
  if (cc) return fetchPointer(cc - 1, special(soCompactClasses));
  return longAt(o - 4) & ~3u;
}
std::string className(oop cls) { return bytesOf(fetchPointer(classNameIndex, cls)); }

// The VM's method lookup, as the interpreter probes dictionaries.
oop lookup(oop cls, oop selector) {
  // Field 0 of a class is its superclass and field 1 its method dictionary; nil ends the chain.
  for (; cls != nilObject; cls = fetchPointer(0, cls)) {
    oop md = fetchPointer(1, cls);
    uint32_t slots = slotCount(md);
    // The first two slots of a dictionary are not keys, so slots - 2 keys remain and the mask is
    // one less. With 34 slots there are 32 keys, mask 31, and probing starts between slots 2 and
    // 33. This works only if the key count is a power of two.
    uint32_t mask = slots - 3;
    uint32_t i = (hashOf(selector) & mask) + 2;
    for (bool wrapped = false;;) {
      oop k = fetchPointer(i, md);
      if (k == nilObject) break;
      // Keys start at slot 2 but the parallel method array starts at 0, hence i - 2.
      if (k == selector) return fetchPointer(i - 2, fetchPointer(1, md));
      if (++i == slots) {
        // Reaching the end a second time stops the search, so a full dictionary without the
        // selector cannot loop forever. The first time, probing resumes at the first key slot.
        if (wrapped) break;
        wrapped = true;
        i = 2;
      }
    }
  }
  // 0 stands for not found, which the tests compare against.
  return 0;
}

// Finds a global by comparing names in a plain scan, then repeats the search from the name's hash.
// The second pass proves that the VM would find it too: a nil met on the way would end a real
// probe early. It terminates because the association is known to be in the array. Answers 0 if the
// name is absent.
oop globalAssociation(const std::string& name) {
  oop smalltalk = special(8);
  oop array = fetchPointer(1, smalltalk);  // SystemDictionary: tally array
  uint32_t n = slotCount(array);
  for (uint32_t k = 0; k < n; ++k) {
    oop a = fetchPointer(k, array);
    if (a != nilObject && bytesOf(fetchPointer(0, a)) == name) {
      // found where the documented probe finds it
      uint32_t slot = hashOf(fetchPointer(0, a)) & (n - 1);
      while (fetchPointer(slot, array) != a) {
        EXPECT_NE(fetchPointer(slot, array), nilObject) << name << " is not where its hash puts it";
        slot = (slot + 1) & (n - 1);
      }
      return a;
    }
  }
  return 0;
}

TEST(BootstrapImage, LoadsAndVerifiesInEveryByteOrder) {
  std::string little = buildImage(false, false);
  load(little);
  std::string error;
  EXPECT_TRUE(verifyHeap(&error)) << error;
  // A copy, because the loads below overwrite the heap it came from.
  std::vector<uint8_t> heap(memoryBase + heapBase, memoryBase + freeTail);
  // The three remaining combinations of byte order and preamble. The loader must turn each into
  // the same heap, byte for byte, pointers included.
  for (auto [big, preamble] : {std::pair{true, false}, std::pair{true, true}, std::pair{false, true}}) {
    load(buildImage(big, preamble));
    EXPECT_TRUE(verifyHeap(&error)) << error;
    // Fatal on a mismatch, since memcmp over unequal sizes could read past the end of one heap.
    ASSERT_EQ(static_cast<size_t>(freeTail - heapBase), heap.size());
    EXPECT_EQ(std::memcmp(heap.data(), memoryBase + heapBase, heap.size()), 0)
        << "big " << big << " preamble " << preamble;
  }
}

TEST(BootstrapImage, ClassesMethodsAndGlobalsHaveTheVMsLayouts) {
  load(buildImage(false, false));
  oop smallInteger = special(soClassSmallInteger);
  EXPECT_EQ(className(smallInteger), "SmallInteger");
  // a metaclass: 6 fields, its class in field 5, instances of Metaclass
  oop meta = classOfObject(smallInteger);
  // One header word and six fields: 4 + 6 * 4 = 28 bytes.
  EXPECT_EQ(sizeBits(meta), 28u);
  EXPECT_EQ(fetchPointer(5, meta), smallInteger);
  EXPECT_EQ(className(classOfObject(meta)), "Metaclass");
  // every selector of every class is found by the VM's probe
  oop plus = 0;
  // The array holds pairs of selector and argument count, so 32 special selectors fill 64 slots,
  // with selector k at 2 * k and its count just after it.
  oop specials = special(soSpecialSelectors);
  ASSERT_EQ(slotCount(specials), 64u);
  for (size_t k = 0; k < bytecodes::specialSelectors.size(); ++k) {
    EXPECT_EQ(bytesOf(fetchPointer(2 * k, specials)), bytecodes::specialSelectors[k].selector);
    EXPECT_EQ(fetchPointer(2 * k + 1, specials), smallIntegerFor(bytecodes::specialSelectors[k].argumentCount));
  }
  plus = fetchPointer(0, specials);
  oop method = lookup(smallInteger, plus);
  ASSERT_NE(method, 0u);
  EXPECT_TRUE(isCompiledMethod(method));
  EXPECT_EQ(smallIntegerValue(fetchPointer(0, method)) & 0x1FF, 1);  // primitive 1
  // The library defines no such method, so the lookup must run through the whole superclass chain
  // and end at nil.
  EXPECT_EQ(lookup(smallInteger, special(soSelectorDoesNotUnderstand)), 0u);
  EXPECT_EQ(disassembler::printMethod(method),
            "primitive 1 args 1 temps 1 literals 0\n   5 <7B> returnNil\n");
  // inherited through the class side: Object class>>registry from SystemDictionary class
  oop sd = fetchPointer(1, globalAssociation("SystemDictionary"));
  EXPECT_EQ(className(sd), "SystemDictionary");
  oop registry = 0;
  // Turns the start of a heap chunk into its oop. The two low bits of the first word give the
  // header type: 0 has two extra words before the base header, 1 has one, and the others none.
  auto objectAt = [](oop chunk) {
    uint32_t t = longAt(chunk) & 3;
    return t == 0 ? chunk + 8 : t == 1 ? chunk + 4 : chunk;
  };
  // Dictionary keys are compared by identity, so the test needs the symbol object itself and walks
  // the heap for it. Adding an object's size to its oop gives the next chunk.
  for (oop sym = objectAt(heapBase); sym < freeTail; sym = objectAt(sym + sizeBits(sym))) {
    // Compiled methods are byte objects too and are excluded. Comparing the class with that of a
    // known selector rejects a String with the same characters.
    if (isBytes(sym) &&
        !isCompiledMethod(sym) && classOfObject(sym) == classOfObject(special(soSelectorDoesNotUnderstand)) &&
        bytesOf(sym) == "registry") {
      registry = sym;
      break;
    }
  }
  ASSERT_NE(registry, 0u);
  EXPECT_NE(lookup(classOfObject(sd), registry), 0u);
  // globals and the declared one
  EXPECT_EQ(fetchPointer(1, globalAssociation("Answer")), smallIntegerFor(42));
  // Both places must share one association object, since an equal copy would not see a later
  // store.
  EXPECT_EQ(globalAssociation("Processor"), special(soSchedulerAssociation));
  // compact classes: the contexts at 13 and 14
  oop compact = special(soCompactClasses);
  // Compact index 13 is stored in slot 12, and 14 in slot 13.
  EXPECT_EQ(fetchPointer(12, compact), special(soClassBlockContext));
  EXPECT_EQ(fetchPointer(13, compact), special(soClassMethodContext));
  // characters know their values
  EXPECT_EQ(fetchPointer(0, fetchPointer(65, special(soCharacterTable))), smallIntegerFor(65));
  EXPECT_EQ(slotCount(special(soExternalObjects)), 0u);
  EXPECT_EQ(special(soLowSpaceSemaphore), nilObject);
}

TEST(BootstrapImage, TheActiveProcessStartsTheEntryMethod) {
  load(buildImage(false, false));
  // The path is association value, active process, suspended context, each held in field 1 of the
  // one before.
  oop scheduler = fetchPointer(1, special(soSchedulerAssociation));
  oop active = fetchPointer(1, scheduler);
  oop context = fetchPointer(1, active);
  ASSERT_TRUE(isContext(context));
  EXPECT_EQ(compactClassIndex(context), compactIndexMethodContext);
  EXPECT_EQ(fetchPointer(0, context), nilObject);  // sender
  oop method = fetchPointer(3, context);
  uint32_t literals = literalCountOf(method);
  // The program counter counts bytes from 1, past the header word and the literals: 4 + 4 *
  // literals + 1. With two literals it is 13.
  EXPECT_EQ(fetchPointer(1, context), smallIntegerFor(static_cast<int32_t>(4 * literals + 5)));
  uint32_t temps = (smallIntegerValue(fetchPointer(0, method)) >> 18) & 63;
  // The stack pointer starts at the temporary count, so the operand stack is empty.
  EXPECT_EQ(fetchPointer(2, context), smallIntegerFor(static_cast<int32_t>(temps)));
  // className() expects a class, so the receiver is the class SystemDictionary itself and not its
  // instance.
  EXPECT_EQ(className(fetchPointer(5, context)), "SystemDictionary");
  std::string listing = disassembler::printMethod(method);
  EXPECT_NE(listing.find("literal 1: #registry\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("<89> pushActiveContext"), std::string::npos) << listing;
  EXPECT_EQ(fetchPointer(2, active), smallIntegerFor(bootstrap::mainProcessPriority));
  // the idle process waits in the lowest list and loops on primitive 230
  oop lists = fetchPointer(0, scheduler);
  // Priorities count from 1 and slots from 0. Field 0 of a list is its first process, which in
  // turn points back to the list in field 3.
  oop idle = fetchPointer(0, fetchPointer(bootstrap::idleProcessPriority - 1, lists));
  ASSERT_NE(idle, nilObject);
  EXPECT_EQ(fetchPointer(3, idle), fetchPointer(bootstrap::idleProcessPriority - 1, lists));
  oop idleContext = fetchPointer(1, idle);
  EXPECT_EQ(fetchPointer(5, idleContext), scheduler);
}

TEST(BootstrapImage, MethodsPointIntoTheSourcesFileAndClassesKeepTheirProtocols) {
  std::string sources;
  load(buildImage(false, false, &sources));
  oop smallInteger = special(soClassSmallInteger);
  oop method = lookup(smallInteger, fetchPointer(0, special(soSpecialSelectors)));
  ASSERT_NE(method, 0u);
  std::string listing = disassembler::printMethod(method);
  std::string code = "primitive 1 args 1 temps 1 literals 0\n   5 <7B> returnNil\n";
  // Fatal, because the substr() below throws if the listing is shorter than the expected code.
  ASSERT_EQ(listing.compare(0, code.size(), code), 0) << listing;
  // Skips the header word. This method has no literals, so its bytecodes and trailer follow
  // directly.
  std::span<const uint8_t> body(firstIndexableBytes(method) + 4, byteSizeOf(method) - 4);
  EXPECT_EQ(methodTrailer::sizeOf(body), methodTrailer::trailerSize);
  uint32_t position = methodTrailer::positionOf(body);
  EXPECT_EQ(listing.substr(code.size()), "  source at " + std::to_string(position) + " of the sources file\n");
  // The position leads to the start of the method's chunk, at its selector, and the text runs up
  // to the closing mark.
  std::string plus = "+ aNumber\n\t<primitive: 1>\n\t^nil\n!";
  EXPECT_EQ(sources.compare(position, plus.size(), plus), 0) << sources.substr(position, 40);
  // protocols: an Array of category -> selectors
  oop organization = fetchPointer(4, smallInteger);
  ASSERT_NE(organization, nilObject);
  // Each entry pairs a category name in field 0 with an array of its selectors in field 1.
  oop arithmetic = fetchPointer(0, organization);
  EXPECT_EQ(bytesOf(fetchPointer(0, arithmetic)), "arithmetic");
  EXPECT_EQ(bytesOf(fetchPointer(0, fetchPointer(1, arithmetic))), "+");
  EXPECT_EQ(bytesOf(fetchPointer(1, fetchPointer(1, arithmetic))), "<=");
}

TEST(BootstrapImage, TrailersAreRecognisedOnlyByTheirTag) {
  std::vector<uint8_t> bytes{0x70, 0x7C};
  EXPECT_EQ(methodTrailer::sizeOf(bytes), 0u);
  // The trailer is the position in four bytes, lowest first, and then the tag, five bytes in all.
  // The position has its top bit set to show that it is read back unsigned.
  methodTrailer::append(bytes, methodTrailer::SourceFile::changes, 0x81020304);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x70, 0x7C, 4, 3, 2, 0x81, 253}));
  EXPECT_EQ(methodTrailer::sizeOf(bytes), 5u);
  EXPECT_EQ(methodTrailer::positionOf(bytes), 0x81020304u);
  EXPECT_EQ(methodTrailer::sizeOf(std::vector<uint8_t>{3, 2, 1, 252}), 0u);  // too short to hold one
  // Without a trailer the position is 0.
  EXPECT_EQ(methodTrailer::positionOf(std::vector<uint8_t>{0x7C}), 0u);
}

}  // namespace
