// The clock, timer, interrupt-key and host-service primitives: the seconds
// clock's calendar arithmetic, the clipboard's conversions, the attributes,
// quit's exit code, relinquish.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/sdl/sdlHost.h"
#include "platform/startup.h"
#include "platform/version.h"
#include "tests/unit/primitivesTestSupport.h"
#include "tests/support/heapBuilder.h"
#include "vm/interpreter/processes.h"
#include "vm/memory/collector.h"
#include "vm/primitives/controlPrimitives.h"

using namespace memory;

namespace {

oop intOop(int32_t v) { return smallIntegerFor(v); }

// The length comes from the object's byte size, not from a terminator, so zero bytes inside a
// String are kept.
std::string stringOf(oop s) {
  return std::string(reinterpret_cast<const char*>(firstIndexableBytes(s)), byteSizeOf(s));
}

// The heap and the interrupt state are set up anew before each test, but the host's image name and
// clipboard text live outside both. A test that changes the image name must therefore put it back
// itself.
class HostServices : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::buildHeap();
    interp::resetInterruptState();
  }
};

TEST(SecondsClock, CountsFrom1901InLocalCalendarTime) {
  struct Case {
    int32_t y, mo, d, h, mi, s;
    uint32_t expected;
  };
  // Expected values are whole days times 86400 plus the time of day: 01:02:03 is 3600 + 120 + 3 =
  // 3723. From 1901 to 1970 there are 69 years with 17 leap days, so 25202 days, or 2177452800
  // seconds. That is already past 2^31, so the count has to stay unsigned.
  const Case cases[] = {
      {1901, 1, 1, 0, 0, 0, 0},
      {1901, 1, 2, 0, 0, 0, 86400},
      {1901, 3, 1, 1, 2, 3, (31 + 28) * 86400u + 3723},
      {1904, 3, 1, 0, 0, 0, (3 * 365 + 31 + 29) * 86400u},  // after a leap day
      {1904, 2, 29, 0, 0, 0, (3 * 365 + 31 + 28) * 86400u},
      {1970, 1, 1, 0, 0, 0, 2177452800u},
      {2026, 12, 22, 4, 0, 0, 3975364800u},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clocks::secondsSince1901(c.y, c.mo, c.d, c.h, c.mi, c.s), c.expected) << c.y << "-" << c.mo << "-" << c.d;
}

TEST_F(HostServices, ClocksAndTheTimer) {
  // The first element is the receiver, so a list holding just nil runs the primitive with no
  // arguments.
  oop ms = *primtest::run(135, {nilObject});
  ASSERT_TRUE(isSmallInteger(ms));
  EXPECT_LE(static_cast<uint32_t>(smallIntegerValue(ms)), interp::clockMask);
  oop seconds = *primtest::run(137, {nilObject});
  ASSERT_FALSE(isSmallInteger(seconds));  // past 2^30 since 1901
  EXPECT_EQ(classOf(seconds), splObj(soClassLargePositiveInteger));

  oop s = fixture::newSemaphore();
  // Comparing the optional with a value also covers failure, since an empty optional equals no
  // oop.
  EXPECT_EQ(primtest::run(136, {nilObject, s, intOop(12345)}), nilObject);
  EXPECT_EQ(splObj(soTimerSemaphore), s);
  EXPECT_EQ(interp::nextWakeupTick, 12345u);
  // Tick 0 is kept to mean that no timer is set, so a requested time of 0 is stored as 1.
  primtest::run(136, {nilObject, s, intOop(0)});  // a past time, not "no timer"
  EXPECT_EQ(interp::nextWakeupTick, 1u);
  // The optional is false when the primitive failed, whatever object a successful one answers; run
  // has then also compared the stack with what was pushed.
  EXPECT_FALSE(primtest::run(136, {nilObject, s, nilObject}));
  // With nil in place of the semaphore the time is ignored: 500 is passed, yet the tick ends at 0.
  primtest::run(136, {nilObject, nilObject, intOop(500)});  // cancels
  EXPECT_EQ(splObj(soTimerSemaphore), nilObject);
  EXPECT_EQ(interp::nextWakeupTick, 0u);
}

TEST_F(HostServices, InterruptKeyAndSemaphore) {
  EXPECT_TRUE(primtest::run(133, {nilObject, intOop(27)}));
  EXPECT_EQ(interp::interruptKeycode, 27);
  EXPECT_FALSE(primtest::run(133, {nilObject, nilObject}));
  oop s = fixture::newSemaphore();
  EXPECT_TRUE(primtest::run(134, {nilObject, s}));
  EXPECT_EQ(splObj(soInterruptSemaphore), s);
  EXPECT_TRUE(primtest::run(134, {nilObject, intOop(3)}));  // anything else clears it
  EXPECT_EQ(splObj(soInterruptSemaphore), nilObject);
}

TEST_F(HostServices, AttributesAndPaths) {
  EXPECT_EQ(stringOf(*primtest::run(149, {nilObject, intOop(1001)})), "unix");
  EXPECT_EQ(stringOf(*primtest::run(149, {nilObject, intOop(1004)})), version::name);
  // An attribute number that is unknown, whether too large or negative, still succeeds. The
  // primitive fails for an argument that is not an integer.
  EXPECT_EQ(stringOf(*primtest::run(149, {nilObject, intOop(5000)})), "");
  EXPECT_EQ(stringOf(*primtest::run(149, {nilObject, intOop(-1)})), "");
  EXPECT_FALSE(primtest::run(149, {nilObject, nilObject}));
  EXPECT_EQ(stringOf(*primtest::run(142, {nilObject})), hostVMDirectory());
  EXPECT_EQ(stringOf(*primtest::run(121, {nilObject})), hostImageName());
  // With no argument primitive 121 reads the image name and with one it sets it, so an integer is
  // refused as a name.
  EXPECT_FALSE(primtest::run(121, {nilObject, intOop(1)}));
}

TEST_F(HostServices, PrimitivesWithoutArgumentsRefuseExtraOnes) {
  // Reached through doPrimitive:withArguments: with any number of arguments.
  oop s = fixture::newSemaphore();
  for (int p : {85, 86, 87, 88, 89, 116, 119, 135, 137, 140, 142})
    EXPECT_FALSE(primtest::run(p, {s, intOop(1)})) << "primitive " << p;
  // Slot 2 holds the semaphore's excess signals. Still 0, it shows that the refused calls did not
  // signal before they checked their argument count.
  EXPECT_EQ(fetchPointer(2, s), intOop(0));
}

TEST_F(HostServices, ImageNameKeepsItsDirectoryForABareName) {
  startup::readSecuritySettings(startup::Options{});
  // Copied into a string because the host's name is replaced below and has to be restored at the
  // end for later tests.
  std::string saved = hostImageName();
  startup::setImage("/data/images/a.image", {}, "morrow");
  // A name without a slash replaces the last part of the current path, so b.image lands in
  // /data/images/; a name with its own directory, as below, replaces the whole path.
  oop result = *primtest::run(121, {nilObject, fixture::newString("b.image")});
  EXPECT_EQ(result, nilObject);
  EXPECT_STREQ(hostImageName(), "/data/images/b.image");
  primtest::run(121, {nilObject, fixture::newString("/x.image")});
  EXPECT_STREQ(hostImageName(), "/x.image");
  EXPECT_EQ(stringOf(*primtest::run(121, {nilObject})), "/x.image");
  EXPECT_FALSE(primtest::run(121, {nilObject, fixture::newString("")}));
  startup::setImage(saved, {}, "morrow");
}

TEST_F(HostServices, NamesAndArgumentsInTheImagesCharacters) {
  // UTF-8 on the host, Mac Roman with escapes in the image (platform/hostText.h).
  startup::readSecuritySettings(startup::Options{});
  std::string saved = hostImageName();
  startup::setImage("/d/caf\xC3\xA9.image", {"\xCE\xB1", "\xFF"}, "morrow");
  EXPECT_EQ(stringOf(*primtest::run(121, {nilObject})), "/d/caf\x8E.image");
  EXPECT_EQ(stringOf(*primtest::run(149, {nilObject, intOop(1)})), "/d/caf\x8E.image");
  // The Greek letter has no Mac Roman code, so each of its UTF-8 bytes becomes 0xD7 and two hex
  // digits. The literal is split because a C++ hex escape would otherwise swallow the C and E as
  // further digits.
  EXPECT_EQ(stringOf(*primtest::run(149, {nilObject, intOop(2)})), "\xD7" "CE\xD7" "B1");
  EXPECT_EQ(stringOf(*primtest::run(149, {nilObject, intOop(3)})), "\xD7" "FF");
  // The way back: 0x80 becomes the two UTF-8 bytes C3 84, and the escape becomes the single raw
  // byte FF. The name has no slash, so /d/ is kept.
  primtest::run(121, {nilObject, fixture::newString("\x80-\xD7" "FF.image")});
  EXPECT_STREQ(hostImageName(), "/d/\xC3\x84-\xFF.image");
  startup::setImage(saved, {}, "morrow");
}

TEST_F(HostServices, NoOperationsAndThePowerManager) {
  EXPECT_EQ(primtest::run(122, {intOop(5), nilObject, nilObject}), intOop(5));
  for (int p : {250, 251, 252, 253}) EXPECT_EQ(primtest::run(p, {intOop(6)}), intOop(6));
  EXPECT_EQ(primtest::run(140, {intOop(7)}), intOop(7));
  // The primitive is called directly here, not through run, so the stack, argument count and
  // success flag are set by hand.
  primtest::Stack stack;
  interp::push(nilObject);
  interp::push(intOop(1));
  interp::argumentCount = 1;
  interp::successFlag = true;
  prims::primitiveDisablePowerManager();
  EXPECT_TRUE(interp::successFlag);
  EXPECT_EQ(stack.depth(), 1u);
  EXPECT_TRUE(sdl::screenSaverKeptOff()) << "kept for the window to come";
  // The first call popped its argument and left the receiver, so one push restores the layout, and
  // the argument count is still 1.
  interp::push(intOop(0));
  prims::primitiveDisablePowerManager();
  EXPECT_TRUE(interp::successFlag);
  EXPECT_FALSE(sdl::screenSaverKeptOff());
}

TEST_F(HostServices, RelinquishReturnsEarlyForSignalsAndAtOnceForNoTime) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(primtest::run(230, {nilObject, intOop(-30 * 1000 * 1000)}));
  EXPECT_TRUE(primtest::run(230, {nilObject, intOop(0)}));
  // The limit lies well under the 30 seconds that a wait on the negative value's magnitude would
  // take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // A pending timer shortens the wait and makes the service due.
  interp::nextWakeupTick = 1;
  // Starts far above zero, so a value at or below zero afterwards means that the wait made the
  // service due.
  interp::interruptCheckCounter = 1000;
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(primtest::run(230, {nilObject, intOop(30 * 1000 * 1000)}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // Either the dispatcher saw time pass and ran the service, or it is due.
  EXPECT_TRUE(interp::nextWakeupTick == 0 || interp::interruptCheckCounter <= 0);
  EXPECT_FALSE(primtest::run(230, {nilObject, nilObject}));
}

TEST_F(HostServices, BytesLeftAnswersTheFreeTail) {
  EXPECT_EQ(primtest::run(112, {nilObject}), intOop(static_cast<int32_t>(freeBytes())));
  // A true argument changes nothing in the answer, while an integer or a second argument makes the
  // primitive fail.
  EXPECT_EQ(primtest::run(112, {nilObject, trueObject}), intOop(static_cast<int32_t>(freeBytes())));
  EXPECT_FALSE(primtest::run(112, {nilObject, intOop(1)}));
  EXPECT_FALSE(primtest::run(112, {nilObject, falseObject, falseObject}));
}

TEST_F(HostServices, QuitEndsWithTheGivenCode) {
  // EXPECT_EXIT runs its statement in a child process, so the exit does not end the test program.
  // The last call runs in this process and must fail and return.
  EXPECT_EXIT(primtest::run(114, {nilObject}), ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(primtest::run(113, {nilObject}), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(primtest::run(113, {nilObject, intOop(3)}), ::testing::ExitedWithCode(3), "");
  EXPECT_FALSE(primtest::run(113, {nilObject, nilObject}));
}

TEST(Clipboard, LineEndsAndCharacters) {
  using clipboard::hostTextFromImage;
  using clipboard::imageTextFromHost;
  EXPECT_EQ(imageTextFromHost("a\r\nb"), "a\rb");
  EXPECT_EQ(imageTextFromHost("a\nb\rc"), "a\rb\rc");
  EXPECT_EQ(hostTextFromImage("x\ry"), "x\ny");
  // A CR LF pair counts as one line end in both directions and does not turn into two.
  EXPECT_EQ(hostTextFromImage("x\r\ny"), "x\ny");
  EXPECT_EQ(hostTextFromImage("\x8E"), "\xC3\xA9");      // é
  EXPECT_EQ(hostTextFromImage("\xDB"), "\xE2\x82\xAC");  // €
  EXPECT_EQ(imageTextFromHost("\xE2\x82\xAC\xC3\xA9"), "\xDB\x8E");
  EXPECT_EQ(imageTextFromHost("\xE4\xB8\xAD"), "?");      // no such image character
  // An E9 followed by t cannot be UTF-8, so the bytes are read as Latin-1, where E9 is é, 0x8E in
  // the image.
  EXPECT_EQ(imageTextFromHost("\xE9t\xE9"), "\x8Et\x8E");  // Latin-1, not UTF-8
  // Every image character but CR and LF survives the round trip.
  std::string all;
  // A host LF comes in as CR, so an image LF could not return as itself. The zero byte is
  // included, so the conversions must go by length.
  for (int c = 0; c < 256; c++)
    if (c != '\r' && c != '\n') all += static_cast<char>(c);
  EXPECT_EQ(imageTextFromHost(hostTextFromImage(all)), all);
}

TEST_F(HostServices, ClipboardPrimitiveWritesAndReadsTheHostText) {
  oop text = fixture::newString("x\ry\x8E");
  EXPECT_EQ(primtest::run(141, {nilObject, text}), nilObject);
  EXPECT_EQ(clipboard::localText, "x\ny\xC3\xA9");
  // Written straight into the host-side text, as if another program had copied it, to test reading
  // apart from the write above.
  clipboard::localText = "a\r\nb";
  oop read = *primtest::run(141, {nilObject});
  EXPECT_EQ(classOf(read), splObj(soClassString));
  EXPECT_EQ(stringOf(read), "a\rb");
  EXPECT_FALSE(primtest::run(141, {nilObject, intOop(3)}));
}

}  // namespace
