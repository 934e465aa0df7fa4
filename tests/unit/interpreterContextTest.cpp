// Contexts: block creation and evaluation, every kind of return (local,
// non-local, into a dead context, through an unwind-marked method), context
// recycling, the unwind primitives 195-197 and the context stack dump.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/heapBuilder.h"
#include "tests/support/interpreterHarness.h"
#include "vm/interpreter/contextPrimitives.h"
#include "vm/interpreter/contexts.h"
#include "vm/memory/collector.h"
#include "vm/memory/verifier.h"

using namespace memory;
using harness::define;

namespace {

constexpr uint8_t pushLit0 = 32, pushLit1 = 33, pushTemp0 = 16, pushSelf = 112, pushThisContext = 137;
constexpr uint8_t pushZero = 117, pushOne = 118, pushTwo = 119, returnTop = 124, returnSelf = 120;
constexpr uint8_t blockReturn = 125, blockCopy = 200, value = 201, valueWith = 202, popTop = 135;
oop intOop(int32_t v) { return smallIntegerFor(v); }

// [thisContext blockCopy: nargs] followed by the jump over `body`.
std::vector<uint8_t> block(uint8_t nargs, std::vector<uint8_t> body) {
  std::vector<uint8_t> code{pushThisContext, static_cast<uint8_t>(pushZero + nargs), blockCopy, 164,
                            static_cast<uint8_t>(body.size())};
  code.insert(code.end(), body.begin(), body.end());
  return code;
}
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Contexts : public ::testing::Test {
 protected:
  oop cls, instance, blockClass;
  void SetUp() override {
    fixture::buildHeap();
    cls = fixture::newClass("Runner", fixture::classNamed("Object"), 1, 1);
    instance = fixture::newInstance(cls);
    blockClass = fixture::classNamed("BlockContext");
    // The bytecodes try the block primitives inline; the sends land here.
    define(blockClass, "value", {pushLit0, returnTop}, {fixture::symbol("valueFailed")}, 0, 0, 81);
    define(blockClass, "value:", {pushLit0, returnTop}, {fixture::symbol("valueFailed")}, 1, 1, 81);
  }
  oop runOn(std::vector<uint8_t> code, std::vector<oop> literals = {}, uint32_t temps = 0, bool large = false) {
    return harness::run(harness::method(code, literals, 0, temps, 0, large), instance);
  }
};

TEST_F(Contexts, BlocksEvaluateWithAndWithoutArguments) {
  EXPECT_EQ(runOn(block(0, {pushTwo, blockReturn}) + std::vector<uint8_t>{value, returnTop}), intOop(2));
  // [:x | x + 1] value: 41   (the block stores its argument into home temp 0)
  EXPECT_EQ(runOn(block(1, {104, pushTemp0, pushOne, 176, blockReturn}) + std::vector<uint8_t>{pushLit0, valueWith, returnTop},
                  {intOop(41)}, 1),
            intOop(42));
  // Wrong argument count: the primitive fails and value: is sent.
  EXPECT_EQ(runOn(block(0, {pushTwo, blockReturn}) + std::vector<uint8_t>{pushOne, valueWith, returnTop}),
            fixture::symbol("valueFailed"));
  // A block can be evaluated again once it has returned.
  EXPECT_EQ(runOn(block(0, {pushTwo, blockReturn}) + std::vector<uint8_t>{104, pushTemp0, value, pushTemp0, value, 176, returnTop},
                  {}, 1),
            intOop(4));
}

TEST_F(Contexts, RecursionThroughTheSameBlockFails) {
  // t0 := [t0 value]. ^t0 value  -- the inner value finds the block running.
  EXPECT_EQ(runOn(block(0, {pushTemp0, value, blockReturn}) + std::vector<uint8_t>{104, pushTemp0, value, returnTop}, {}, 1),
            fixture::symbol("valueFailed"));
}

TEST_F(Contexts, BlockCopyOnASmallIntegerSendsTheMessage) {
  // 7 blockCopy: 0 -- no context: bytecode 200 sends blockCopy:, which here answers its receiver.
  define(fixture::classNamed("SmallInteger"), "blockCopy:", {pushSelf, returnTop}, {}, 1);
  EXPECT_EQ(runOn({pushLit0, pushZero, blockCopy, returnTop}, {intOop(7)}), intOop(7));
}

TEST_F(Contexts, BlockContextsAreAsLargeAsTheirHome) {
  oop small = runOn(block(0, {pushOne, blockReturn}) + std::vector<uint8_t>{returnTop});
  oop large = runOn(block(0, {pushOne, blockReturn}) + std::vector<uint8_t>{returnTop}, {}, 0, true);
  EXPECT_EQ(sizeBits(small), 92u);
  EXPECT_EQ(sizeBits(large), 252u);
  EXPECT_EQ(classOf(large), blockClass);
  std::string err;
  EXPECT_TRUE(verifyHeap(&err)) << err;
}

TEST_F(Contexts, NonLocalReturnLeavesIntermediateMethods) {
  // Runner>>eval: aBlock  aBlock value. ^2
  define(cls, "eval:", {pushTemp0, value, popTop, pushTwo, returnTop}, {}, 1);
  // Runner>>test  self eval: [^42]. ^7
  define(cls, "test",
         std::vector<uint8_t>{pushSelf} + block(0, {pushLit1, returnTop}) +
             std::vector<uint8_t>{224, popTop, 0x20 + 2, returnTop},
         {fixture::symbol("eval:"), intOop(42), intOop(7)});
  EXPECT_EQ(runOn({pushSelf, 208, pushOne, 176, returnTop}, {fixture::symbol("test")}), intOop(43));
}

TEST_F(Contexts, ReturnToADeadContextSendsCannotReturn) {
  // Runner>>makeBlock ^[^42]  -- its home has returned when the block runs.
  define(cls, "makeBlock", block(0, {pushLit0, returnTop, blockReturn}) + std::vector<uint8_t>{returnTop},
         {intOop(42)});
  // BlockContext>>cannotReturn: v  ^v + 1000
  define(blockClass, "cannotReturn:", {pushTemp0, pushLit0, 176, returnTop}, {intOop(1000)}, 1);
  oop result = runOn({pushSelf, 208, value, pushTwo, 176, returnTop}, {fixture::symbol("makeBlock")});
  EXPECT_EQ(result, intOop(1044));
}

TEST_F(Contexts, ReturnThroughAnUnwindMarkedMethodSendsAboutToReturn) {
  oop record = fixture::newAssociation(fixture::symbol("Record"), nilObject);
  // Runner>>ensure: aBlock <primitive: 198>  aBlock value. ^2
  define(cls, "ensure:", {pushTemp0, value, popTop, pushTwo, returnTop}, {}, 1, 1, 198);
  // BlockContext>>aboutToReturn: v through: ctx   Record := ctx. ^v
  define(blockClass, "aboutToReturn:through:", {17, 130, 0xC0, pushTemp0, returnTop}, {record}, 2);
  // Runner>>test  self ensure: [^42]. ^7
  define(cls, "test",
         std::vector<uint8_t>{pushSelf} + block(0, {pushLit1, returnTop, blockReturn}) +
             std::vector<uint8_t>{224, popTop, 0x20 + 2, returnTop},
         {fixture::symbol("ensure:"), intOop(42), intOop(7)});
  // The return did not happen: ensure: went on and answered 2, then test answered 7.
  EXPECT_EQ(runOn({pushSelf, 208, returnTop}, {fixture::symbol("test")}), intOop(7));
  oop marked = fetchPointer(1, record);
  ASSERT_TRUE(interp::isContextOop(marked));
  EXPECT_TRUE(interp::isUnwindMarked(marked));
}

TEST_F(Contexts, ReturnedContextsAreRecycledUnlessReferenced) {
  define(cls, "plain", {returnSelf});
  define(cls, "referenced", {pushThisContext, popTop, returnSelf});
  runOn({pushSelf, 208, returnTop}, {fixture::symbol("plain")});
  oop recycled = interp::freeContexts;
  ASSERT_NE(recycled, interp::emptyFreeList);
  EXPECT_EQ(fetchPointer(interp::instructionPointerIndex, recycled), nilObject);  // it has returned
  runOn({pushSelf, 208, returnTop}, {fixture::symbol("referenced")});
  EXPECT_EQ(interp::freeContexts, interp::emptyFreeList);
  // A recycled context is taken for the next activation.
  runOn({pushSelf, 208, popTop, pushSelf, 208, returnTop}, {fixture::symbol("plain")});
  EXPECT_EQ(fetchPointer(interp::senderIndex, interp::freeContexts), interp::emptyFreeList);
}

TEST_F(Contexts, ReturnsResumeWithinTheSendersSlotsWhateverItsStackPointer) {
  // smash  thisContext sender instVarAt: 3 put: stackp. ^1  -- then the return pushes into the sender.
  define(fixture::classNamed("MethodContext"), "sender", {returnSelf}, {}, 0, 0, 264);
  define(fixture::classNamed("Object"), "instVarAt:put:", {returnSelf}, {}, 2, 2, 74);
  // Senders of both sizes (16 and 56 slots): values at either side of each
  // one's last usable slot, negative, far out, and not a SmallInteger.
  struct Case {
    bool largeSender;
    oop stackp;
  };
  for (Case c : {Case{false, intOop(100000)}, Case{false, intOop(16)}, Case{false, intOop(-5)}, Case{false, nilObject},
                 Case{false, intOop(15)}, Case{false, intOop(0)}, Case{false, intOop(40)}, Case{true, intOop(40)},
                 Case{true, intOop(55)}, Case{true, intOop(56)}, Case{true, intOop(-1)}, Case{true, nilObject}}) {
    SCOPED_TRACE(testing::Message() << "large " << c.largeSender << " stackp " << c.stackp);
    define(cls, "smash", {pushThisContext, 208, 34, 35, 241, popTop, pushOne, returnTop},
           {fixture::symbol("sender"), fixture::symbol("instVarAt:put:"), intOop(3), c.stackp});
    EXPECT_EQ(runOn({pushSelf, 208, returnTop}, {fixture::symbol("smash")}, 0, c.largeSender), intOop(1));
    std::string err;
    EXPECT_TRUE(verifyHeap(&err)) << err;
  }
}

TEST_F(Contexts, BlockValueFailsWhenTheArgumentsDoNotFit) {
  // A small block context claiming 17 arguments, given an Array of 17.
  oop home = fixture::newMethodContext(harness::method({returnSelf}), instance);
  oop blk = instantiateContext(blockClass, 92);
  for (uint32_t i = 0; i < 22; i++) storePointerUnchecked(i, blk, nilObject);
  storePointerUnchecked(interp::blockArgumentCountIndex, blk, intOop(17));
  storePointerUnchecked(interp::homeIndex, blk, home);
  storePointerUnchecked(interp::initialIPIndex, blk, intOop(9));
  storePointerUnchecked(interp::stackPointerIndex, blk, intOop(0));
  oop args = fixture::newArray(17);
  interp::fetchContextRegisters(home);
  interp::push(blk);
  interp::push(args);
  uint32_t* sp = interp::stackPointer;
  interp::successFlag = true;
  interp::argumentCount = 1;
  interp::primitiveValueWithArgs();
  EXPECT_FALSE(interp::successFlag);
  EXPECT_EQ(interp::stackPointer, sp);
  EXPECT_EQ(interp::activeContext, home);
}

TEST_F(Contexts, TooManyTemporariesIsFatal) {
  oop m = harness::method({returnSelf}, {}, 0, 60, 0, true);
  define(cls, "huge", {returnSelf});
  fixture::addMethod(cls, fixture::symbol("huge"), m);
  EXPECT_EXIT(runOn({pushSelf, 208, returnTop}, {fixture::symbol("huge")}), ::testing::ExitedWithCode(255), "");
}

TEST(UnwindPrimitives, FindUnwindTerminateAndFindHandler) {
  fixture::buildHeap();
  oop plain = harness::method({returnSelf});
  oop unwind = harness::method({returnSelf}, {}, 0, 0, 198);
  oop handler = harness::method({returnSelf}, {}, 0, 0, 199);
  // c0 -> c1 -> c2 (unwind) -> c3 (handler) -> c4 -> nil
  oop c4 = fixture::newMethodContext(plain, nilObject);
  oop c3 = fixture::newMethodContext(handler, nilObject, {}, c4);
  oop c2 = fixture::newMethodContext(unwind, nilObject, {}, c3);
  oop c1 = fixture::newMethodContext(plain, nilObject, {}, c2);
  oop c0 = fixture::newMethodContext(plain, nilObject, {}, c1);
  oop stackCtx = fixture::newMethodContext(plain, nilObject);
  auto call = [&](void (*prim)(), std::vector<oop> operands) {
    interp::fetchContextRegisters(stackCtx);
    for (oop o : operands) interp::push(o);
    interp::successFlag = true;
    prim();
    EXPECT_TRUE(interp::successFlag);
    return interp::stackTop();
  };
  EXPECT_EQ(call(interp::primitiveFindNextUnwindContext, {c0, nilObject}), c2);
  EXPECT_EQ(call(interp::primitiveFindNextUnwindContext, {c0, c2}), nilObject);  // stops at the argument
  EXPECT_EQ(call(interp::primitiveFindNextUnwindContext, {c2, nilObject}), nilObject);  // receiver not examined
  EXPECT_EQ(call(interp::primitiveFindNextUnwindContext, {c0, stackCtx}), c2);  // not on the chain
  EXPECT_EQ(call(interp::primitiveFindHandlerContext, {c0}), c3);
  EXPECT_EQ(call(interp::primitiveFindHandlerContext, {c3}), c3);  // starts at the receiver
  EXPECT_EQ(call(interp::primitiveFindHandlerContext, {c4}), nilObject);
  // terminateTo: c3 cuts c1 and c2 loose and links c0 to c3.
  EXPECT_EQ(call(interp::primitiveTerminateTo, {c0, c3}), c0);
  EXPECT_EQ(fetchPointer(0, c0), c3);
  EXPECT_EQ(fetchPointer(0, c1), nilObject);
  EXPECT_EQ(fetchPointer(0, c2), nilObject);
  EXPECT_EQ(fetchPointer(0, c3), c4);
  // Not on the chain: only the receiver's sender changes.
  EXPECT_EQ(call(interp::primitiveTerminateTo, {c4, c1}), c4);
  EXPECT_EQ(fetchPointer(0, c4), c1);
}

TEST(ContextStackDump, PrintsEachContextAndSurvivesADamagedChain) {
  fixture::buildHeap();
  oop cls = fixture::newClass("Dumper", fixture::classNamed("Object"), 1, 0);
  oop m = define(cls, "work", {returnSelf});
  oop rcvr = fixture::newInstance(cls);
  oop bottom = fixture::newMethodContext(m, rcvr);
  oop block = instantiateClass(fixture::classNamed("BlockContext"), 4);  // compact: found through the table
  storePointer(0, block, bottom);
  storePointer(5, block, bottom);
  oop top = fixture::newMethodContext(m, fixture::metaclassOf(cls) ? cls : rcvr, {}, block);
  testing::internal::CaptureStderr();
  interp::printCallStackOf(top);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, std::to_string(top) + " Dumper class>doesNotUnderstand:\n" + std::to_string(block) +
                     " [] in Dumper>work\n" + std::to_string(bottom) + " Dumper>work\n");
  // A sender outside the heap ends the dump with a note instead of a crash.
  storePointerUnchecked(0, bottom, 0x3FFFFFF0);
  testing::internal::CaptureStderr();
  interp::printCallStackOf(top);
  out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find(std::to_string(0x3FFFFFF0) + " bad context"), std::string::npos) << out;
}

TEST(ContextStackDump, DeepChainsShowTheirTopAndBottom) {
  fixture::buildHeap();
  oop cls = fixture::newClass("Dumper", fixture::classNamed("Object"), 1, 0);
  oop m = define(cls, "work", {returnSelf});
  oop rcvr = fixture::newInstance(cls);
  const uint32_t depth = interp::dumpTopFrames + interp::dumpBottomFrames + 500;
  oop ctx = nilObject;
  for (uint32_t i = 0; i < depth; i++) ctx = fixture::newMethodContext(m, rcvr, {}, ctx);
  testing::internal::CaptureStderr();
  interp::printCallStackOf(ctx);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), interp::dumpTopFrames + interp::dumpBottomFrames + 1);
  EXPECT_NE(out.find("\n... 500 more contexts ...\n"), std::string::npos) << out;
}

}  // namespace

namespace {

// Every allocation collects (and every third collection is full), so
// contexts, blocks and Messages move under the loop's feet.
TEST_F(Contexts, SendsBlocksAndReturnsSurviveCollectionsThatMoveEverything) {
  // Runner>>make: x  ^[x]
  define(cls, "make:", block(0, {pushTemp0, blockReturn}) + std::vector<uint8_t>{returnTop}, {}, 1);
  // Runner>>sumTo: n  ^n = 0 ifTrue: [0] ifFalse: [(self make: n) value + (self sumTo: n - 1) + self zork]
  define(cls, "sumTo:",
         {pushTemp0, pushZero, 182, 172, 2, pushZero, returnTop, pushSelf, pushTemp0, 224, value, pushSelf, pushTemp0,
          pushOne, 177, 225, 176, pushSelf, 210, 176, returnTop},
         {fixture::symbol("make:"), fixture::symbol("sumTo:"), fixture::symbol("zork")}, 1);
  // Runner>>doesNotUnderstand: aMessage  ^0
  define(cls, "doesNotUnderstand:", {pushZero, returnTop}, {}, 1);
  oop start = harness::method({pushSelf, pushLit0, 225, returnTop}, {intOop(30), fixture::symbol("sumTo:")});
  fixture::makeOld();
  // From here on no oop held in C++ is valid after the run starts.
  setGCStressMode(true, 3);
  uint32_t collections = youngGCCount + fullGCCount;
  oop result = harness::run(start, instance);
  setGCStressMode(false);
  EXPECT_GT(youngGCCount + fullGCCount, collections + 100);
  EXPECT_EQ(result, intOop(465));
  std::string err;
  EXPECT_TRUE(verifyHeap(&err)) << err;
}

}  // namespace
