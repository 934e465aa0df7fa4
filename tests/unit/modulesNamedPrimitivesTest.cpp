// Named primitives: lookup and caching through primitive 117, the module
// protocol (initialise, version check, unload), obsolete names, listing.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "modulesFixture.h"
#include "vm/interpreter/interpreter.h"
#include "vm/memory/objectMemory.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/namedPrimitives.h"
#include "vm/interpreter/methodCache.h"

using namespace memory;
using namespace modulestest;

namespace {

// A test module with counters for every protocol entry.
struct Counts {
  int setInterpreter, initialise, shutdown, answer;
  // 1 lets an unload go ahead, 0 makes the module refuse it.
  int32_t shutdownAnswer = 1;
  std::vector<std::string> unloadedSeen;
} counts;
// Set only by this module's setInterpreter. testAnswer42 is also exported by the two modules
// below, but it works through this pointer, so it needs MorrowTestPlugin to have been loaded.
InterpreterProxy* testProxy;

int32_t testSetInterpreter(InterpreterProxy* p) {
  counts.setInterpreter++;
  return acceptInterpreterProxy(p, testProxy);
}
// The text must begin with the name the module is exported under, or loading is refused. The
// listing primitives answer the whole text, version included.
const char* testModuleName() { return "MorrowTestPlugin 3 May 2002 (i)"; }
// The comma expression counts the call and then answers 1 for success.
int32_t testInitialise() { return ++counts.initialise, 1; }
int32_t testShutdown() { return ++counts.shutdown, counts.shutdownAnswer; }
void testAnswer42() {
  counts.answer++;
  // Pops the arguments and the receiver, then pushes the answer. With no arguments one word goes
  // and one comes, so 42 replaces the receiver and the stack depth stays the same.
  testProxy->popThenPush(testProxy->currentArgumentCount() + 1, testProxy->smallIntegerFor(42));
}
int32_t dataCell = 7;
// The kind of row decides who can reach it: primitive 117 runs only those made by primitiveRow,
// while loadFunctionFrom finds the others by name too.
const modules::ExportRow testExports[] = {
    modules::entryRow("MorrowTestPlugin", "setInterpreter", testSetInterpreter),
    modules::entryRow("MorrowTestPlugin", "getModuleName", testModuleName),
    modules::entryRow("MorrowTestPlugin", "initialiseModule", testInitialise),
    modules::entryRow("MorrowTestPlugin", "shutdownModule", testShutdown),
    modules::primitiveRow("MorrowTestPlugin", "primitiveAnswer42", testAnswer42),
    modules::dataRow("MorrowTestPlugin", "someData", &dataCell),
};
MORROW_EXPORTS(testExports);

// A second module that watches unloads.
InterpreterProxy* watcherProxy;
int32_t watcherSetInterpreter(InterpreterProxy* p) { return acceptInterpreterProxy(p, watcherProxy); }
void watcherUnloaded(const char* name) { counts.unloadedSeen.push_back(name); }
// Without a getModuleName row there is no name to check at load, and the listing falls back to the
// module name.
const modules::ExportRow watcherExports[] = {
    modules::entryRow("MorrowWatcherPlugin", "setInterpreter", watcherSetInterpreter),
    modules::entryRow("MorrowWatcherPlugin", "moduleUnloaded", watcherUnloaded),
    modules::primitiveRow("MorrowWatcherPlugin", "primitiveAnswer42", testAnswer42),
};
MORROW_EXPORTS(watcherExports);

// A module whose getModuleName does not start with its name.
int badSetInterpreterCalls;
// Counts calls so that a test can show the name is checked before the module is handed the proxy.
int32_t badSetInterpreter(InterpreterProxy*) { return ++badSetInterpreterCalls, 1; }
const char* badModuleName() { return "SomethingElse 3 May 2002 (i)"; }
const modules::ExportRow badExports[] = {
    modules::entryRow("MorrowBadNamePlugin", "setInterpreter", badSetInterpreter),
    modules::entryRow("MorrowBadNamePlugin", "getModuleName", badModuleName),
    modules::primitiveRow("MorrowBadNamePlugin", "primitiveAnswer42", testAnswer42),
};
MORROW_EXPORTS(badExports);

class NamedPrimitives : public ::testing::Test {
 protected:
  void SetUp() override {
    heap = &buildHeap();
    // Cleared after buildHeap, so whatever the reset of the modules may call does not count
    // towards the test.
    counts = Counts{};
    badSetInterpreterCalls = 0;
  }
  // Calls a listing primitive with n as its one argument on a fresh stack and answers what it left
  // on top: a String, or nil past the end of the list.
  oop listed(void (*primitive)(), int32_t n) {
    interp::stackPointer = &heap->stack[0];
    interp::push(smallIntegerFor(n));
    interp::argumentCount = 1;
    interp::successFlag = true;
    primitive();
    EXPECT_TRUE(interp::successFlag);
    return interp::stackTop();
  }
  std::string stringOf(oop s) {
    // Object strings have no terminating zero, so the length must come from the object.
    return std::string(reinterpret_cast<char*>(pointerForOop(s + 4)), byteSizeOf(s));
  }
  Heap* heap;
};

TEST_F(NamedPrimitives, FoundCachedAndCalledFromTheSlotTheSecondTime) {
  oop m = namedPrimitiveMethod("MorrowTestPlugin", "primitiveAnswer42");
  ASSERT_TRUE(callNamed(m));
  EXPECT_EQ(interp::stackTop(), smallIntegerFor(42));
  // The slot literal went in as 0 and now holds a table index. Indexes start at 1, which keeps 0
  // free to mean that no lookup has been made yet.
  int32_t slot = slotOf(m);
  EXPECT_GE(slot, 1);
  EXPECT_LE(slot, modules::externalPrimitiveTableSize);
  EXPECT_EQ(counts.setInterpreter, 1);
  EXPECT_EQ(counts.initialise, 1);

  // Spoil the names: the second call must not look anything up.
  storePointerUnchecked(1, literalOf(m), newString("noSuchFunction"));
  interp::stackPointer = &heap->stack[0];
  ASSERT_TRUE(callNamed(m));
  // The counter proves the function really ran again, even though the name in the literal no
  // longer exists.
  EXPECT_EQ(counts.answer, 2);
  EXPECT_EQ(slotOf(m), slot);
  EXPECT_EQ(counts.initialise, 1);

  // Another method for the same function gets its own slot; the module is
  // not initialised again.
  oop other = namedPrimitiveMethod("MorrowTestPlugin", "primitiveAnswer42");
  interp::stackPointer = &heap->stack[0];
  ASSERT_TRUE(callNamed(other));
  EXPECT_NE(slotOf(other), slot);
  EXPECT_EQ(counts.setInterpreter, 1);
}

// Covers both ways a lookup can fail: the module is unknown, or the module loads but has no such
// function.
TEST_F(NamedPrimitives, MissingFunctionOrModuleLeavesMinusOneAndStopsTryingThePrimitive) {
  for (auto [module, function] : {std::pair{"MorrowNoSuchPlugin", "primitiveAnswer42"},
                                  std::pair{"MorrowTestPlugin", "primitiveMissing"}}) {
    SCOPED_TRACE(std::string(module) + ">>" + function);
    oop m = namedPrimitiveMethod(module, function);
    oop selector = newString("frob");
    // The send that found the method installed it in the method cache.
    uint32_t* entry = interp::methodCache + ((selector ^ heap->classObject) & 0xff8);
    // An entry holds selector, class, method and primitive index. The key has to match
    // messageSelector, which callNamed sets, and lookupClass, which buildHeap sets to Object.
    entry[0] = selector, entry[1] = heap->classObject, entry[2] = m, entry[3] = 117;
    uint32_t* sp = interp::stackPointer;
    EXPECT_FALSE(callNamed(m, selector));
    // A failing primitive must leave the stack alone, because the method's own code then runs with
    // the same receiver and arguments.
    EXPECT_EQ(interp::stackPointer, sp);
    EXPECT_EQ(slotOf(m), -1);
    EXPECT_EQ(entry[3], 0u) << "later sends must run the method's code";
    // Puts the primitive back to imitate a send cached afresh. The slot is now -1, and that path
    // has to clear the cache entry as well.
    entry[3] = 117;
    EXPECT_FALSE(callNamed(m, selector));
    EXPECT_EQ(entry[3], 0u);
  }
}

TEST_F(NamedPrimitives, MalformedLiteralsFail) {
  oop m = namedPrimitiveMethod("MorrowTestPlugin", "primitiveAnswer42");
  oop lit = literalOf(m);
  storePointerUnchecked(3, lit, nilObject);  // slot not a SmallInteger
  EXPECT_FALSE(callNamed(m));
  // Restores a valid slot, so that the next failure can come only from the function name.
  storePointerUnchecked(3, lit, smallIntegerFor(0));
  storePointerUnchecked(1, lit, smallIntegerFor(3));  // function name not bytes
  EXPECT_FALSE(callNamed(m));
  // Replaces the method's first literal itself, so the array checked above is out of reach and the
  // literal's own type is what fails.
  storePointerUnchecked(1, m, newString("not an Array"));
  EXPECT_FALSE(callNamed(m));
  EXPECT_EQ(counts.answer, 0);
  // A name longer than 255 bytes is never found.
  oop longName = namedPrimitiveMethod(std::string(300, 'M'), "primitiveAnswer42");
  EXPECT_FALSE(callNamed(longName));
  EXPECT_EQ(slotOf(longName), -1);
}

TEST_F(NamedPrimitives, ObsoleteNameWithoutModuleIsMapped) {
  // Matrix2x3Plugin's primitiveInvertPoint is found (and refuses the nil
  // receiver, which is no matrix).
  interp::argumentCount = 0;
  oop m = namedPrimitiveMethod("", "m23PrimitiveInvertPoint");
  EXPECT_FALSE(callNamed(m));
  // A positive slot although the call failed: the lookup succeeded, and it was the primitive that
  // then refused its receiver.
  EXPECT_GE(slotOf(m), 1);
  // With a module name the table is not consulted.
  oop named = namedPrimitiveMethod("Matrix2x3Plugin", "m23PrimitiveInvertPoint");
  EXPECT_FALSE(callNamed(named));
  // The obsolete name is looked up as it stands in the named module, which exports no such
  // function, so the failure is recorded as -1.
  EXPECT_EQ(slotOf(named), -1);
}

TEST_F(NamedPrimitives, ModuleWithMismatchedNameIsNeverLoaded) {
  oop m = namedPrimitiveMethod("MorrowBadNamePlugin", "primitiveAnswer42");
  EXPECT_FALSE(callNamed(m));
  EXPECT_EQ(slotOf(m), -1);
  EXPECT_EQ(badSetInterpreterCalls, 0);
  // A null function name asks for the module itself, so a null answer means the module could not
  // be loaded.
  EXPECT_EQ(modules::loadFunctionFrom(nullptr, "MorrowBadNamePlugin"), nullptr);
  // Positions count from 1, so null here means that no module at all is loaded.
  EXPECT_EQ(modules::loadedModuleName(1), nullptr);
}

TEST_F(NamedPrimitives, OnlyPrimitiveRowsRunAsPrimitives) {
  for (const char* name : {"someData", "setInterpreter", "shutdownModule"}) {
    SCOPED_TRACE(name);
    oop m = namedPrimitiveMethod("MorrowTestPlugin", name);
    EXPECT_FALSE(callNamed(m));
    EXPECT_EQ(slotOf(m), -1);
  }
  // Had the shutdownModule row been run as a primitive, this counter would have moved.
  EXPECT_EQ(counts.shutdown, 0);
  // Callers that know the type still find every row by name.
  EXPECT_EQ(modules::loadFunctionFrom("someData", "MorrowTestPlugin"), &dataCell);
}

TEST_F(NamedPrimitives, UnloadShutsDownTellsTheOthersAndFlushes) {
  oop m = namedPrimitiveMethod("MorrowTestPlugin", "primitiveAnswer42");
  ASSERT_TRUE(callNamed(m));
  // The watcher has to be loaded before the unload, since only loaded modules are told about it.
  ASSERT_NE(modules::loadFunctionFrom(nullptr, "MorrowWatcherPlugin"), nullptr);
  void* cached = modules::loadFunctionFrom("primitiveAnswer42", "MorrowTestPlugin");
  // Registers the address of the variable, not its value, so that unloading the module can set the
  // variable to null.
  modules::forgetOnUnload("MorrowTestPlugin", &cached);

  counts.shutdownAnswer = 0;  // refuses: stays loaded
  EXPECT_FALSE(modules::unloadModule("MorrowTestPlugin"));
  EXPECT_EQ(counts.shutdown, 1);
  // A refused unload must have no side effects: nobody is told, and cached pointers stay valid.
  EXPECT_TRUE(counts.unloadedSeen.empty());
  EXPECT_NE(cached, nullptr);

  counts.shutdownAnswer = 1;
  interp::stackPointer = &heap->stack[0];
  interp::push(newString("MorrowTestPlugin"));
  interp::argumentCount = 1;
  interp::successFlag = true;
  modules::primitiveUnloadModule();
  ASSERT_TRUE(interp::successFlag);
  // The primitive pops its argument and leaves the receiver as the answer.
  EXPECT_EQ(interp::stackPointer, &heap->stack[0]);
  EXPECT_EQ(counts.shutdown, 2);
  EXPECT_EQ(counts.unloadedSeen, std::vector<std::string>{"MorrowTestPlugin"});
  EXPECT_EQ(cached, nullptr) << "the system's own moduleUnloaded forgets cached functions";
  // Back to 0 rather than -1, so the next call looks the function up again instead of failing at
  // once.
  EXPECT_EQ(slotOf(m), 0) << "flushed";
  EXPECT_EQ(stringOf(listed(modules::primitiveListExternalModule, 1)), "MorrowWatcherPlugin");

  // The next call loads and initialises the module again.
  interp::stackPointer = &heap->stack[0];
  ASSERT_TRUE(callNamed(m));
  EXPECT_EQ(counts.initialise, 2);
  // The module loaded last is listed first: the reloaded module takes position 1 from the watcher,
  // which stayed loaded throughout.
  EXPECT_EQ(stringOf(listed(modules::primitiveListExternalModule, 1)), testModuleName());

  // Unknown names unload at once; the empty name never.
  EXPECT_TRUE(modules::unloadModule("MorrowNeverLoaded"));
  EXPECT_FALSE(modules::unloadModule(""));
}

TEST_F(NamedPrimitives, ListingBuiltinModules) {
  std::vector<std::string> names;
  // The length of the list is not known beforehand. Asking for one past the end succeeds and
  // answers nil, which ends the loop.
  for (int32_t n = 1;; n++) {
    oop s = listed(modules::primitiveListBuiltinModule, n);
    if (s == nilObject) break;
    names.push_back(stringOf(s));
  }
  std::set<std::string> seen(names.begin(), names.end());
  EXPECT_EQ(seen.size(), names.size()) << "each module once";
  EXPECT_TRUE(seen.count(testModuleName()));
  EXPECT_TRUE(seen.count("MorrowWatcherPlugin")) << "no getModuleName: the module name";
  EXPECT_FALSE(seen.count("MorrowNoSuchPlugin"));
  // The modules of the system come in their fixed order, others after.
  auto at = [&](const std::string& s) { return std::find(names.begin(), names.end(), s) - names.begin(); };
  // A name that is not found gets the position names.size(), so presence is checked before
  // positions are compared.
  ASSERT_LT(at(badModuleName()), static_cast<long>(names.size()));
  EXPECT_LT(at("Matrix2x3Plugin 3 May 2002 (i)"), at(badModuleName()));
  // The exported names decide here, not the reported ones: MorrowBadNamePlugin sorts before
  // MorrowTestPlugin, while its reported "SomethingElse" would sort after it.
  EXPECT_LT(at(badModuleName()), at(testModuleName()));
  // Listing does not load anything.
  EXPECT_EQ(modules::loadedModuleName(1), nullptr);
  // n must be a positive SmallInteger.
  interp::push(smallIntegerFor(0));
  interp::successFlag = true;
  modules::primitiveListBuiltinModule();
  EXPECT_FALSE(interp::successFlag);
}

TEST_F(NamedPrimitives, ObsoleteIndexedNumbersOfMissingModulesFail) {
  for (int32_t index : {520, 146, 521}) {
    // The primitive takes no argument for the number; it reads it from this register.
    interp::primitiveIndex = index;
    interp::successFlag = true;
    modules::primitiveObsoleteIndexed();
    EXPECT_FALSE(interp::successFlag) << index;
    // Recognising a number is separate from being able to run it: these stay obsolete indexed
    // primitives even though their modules are absent.
    EXPECT_TRUE(modules::isObsoleteIndexedPrimitive(index));
  }
  EXPECT_FALSE(modules::isObsoleteIndexedPrimitive(117));
  EXPECT_TRUE(modules::isObsoleteIndexedPrimitive(96));
}

TEST_F(NamedPrimitives, LoadFunctionFromCountedNames) {
  // The counts cut off the trailing letters: 17 covers "primitiveAnswer42" and 16 covers
  // "MorrowTestPlugin", so names need not end in a zero byte.
  EXPECT_EQ(modules::loadExternalFunction("primitiveAnswer42xx", 17, "MorrowTestPluginyy", 16),
            reinterpret_cast<void*>(testAnswer42));
  std::string longName(256, 'x');
  EXPECT_EQ(modules::loadExternalFunction("primitiveAnswer42", 17, longName.c_str(), 256), nullptr);
  // A null module name means the system itself, whose own exported functions are searched.
  EXPECT_EQ(modules::loadFunctionFrom("moduleUnloaded", nullptr),
            reinterpret_cast<void*>(modules::moduleUnloaded));
  // The system is always present but has no function to answer here, so the pointer value 1 serves
  // as a plain "yes".
  EXPECT_EQ(modules::loadFunctionFrom(nullptr, ""), reinterpret_cast<void*>(1));
}

}  // namespace
