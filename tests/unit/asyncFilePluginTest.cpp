// AsynchFilePlugin through the real interpreter proxy on fixture heaps, in a
// temporary directory per test: transfers run by the worker threads and
// their semaphore signals, busy and failed transfers, word buffers, records
// that are forged, closed or from an earlier file session, and names
// confined to the user directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/startup.h"
#include "plugins/asyncfile/asyncFilePlugin.h"
#include "plugins/asyncfile/asyncFileTable.h"
#include "plugins/files/filePlugin.h"
#include "tests/support/heapBuilder.h"
#include "tests/unit/pluginCall.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/processes.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/namedPrimitives.h"

using namespace memory;
namespace fs = std::filesystem;
using pluginCall::intOf;

namespace {

// The open helper passes this index with each file it opens. The tests count pending signals and
// never look at the index itself.
constexpr int32_t semaphoreIndex = 7;

// Drives the plugin's primitives as the image would, with a new heap and directory for each test.
// A transfer has two halves: a start primitive, which only accepts or refuses the request, and a
// result primitive, polled until it stops answering busy. Each finished transfer also leaves a
// signal pending in the interpreter, and nothing here consumes those, so their count grows through
// a test. A primitive that fails answers oop 0, which the start helpers turn into false.
class AsyncFilePlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::buildHeap({.heapBytes = 4u << 20});
    ASSERT_EQ(asyncfile::setInterpreter(modules::buildInterpreterProxy()), 1);
    // The file plugin needs a proxy too, because async records carry its session number:
    // ANewFileSessionRetiresEveryRecord starts a new session through files::initialiseModule.
    ASSERT_EQ(files::setInterpreter(modules::buildInterpreterProxy()), 1);
    // Tests compare absolute signal counts, so signals left by an earlier test must not carry
    // over.
    interp::resetInterruptState();
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/morrow-async-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir = pattern;
    startup::readSecuritySettings(startup::Options{});  // file access on
  }
  void TearDown() override {
    // A test can end with transfers still held, as AClosedFileWhileBusyEndsItsWorker does. The
    // hold belongs to the module, not to this fixture, so it would otherwise reach the next test.
    asyncfile::holdTransfers(false);
    asyncfile::closeAll();
    EXPECT_EQ(asyncfile::openFileCount(), 0u);
    // Puts back the default settings after a test that turned file access off.
    startup::readSecuritySettings(startup::Options{});
    fs::remove_all(dir);
  }

  // The first element is the receiver, the rest are the arguments in order. The answer is 0 when
  // the primitive failed.
  oop run(void (*primitive)(), std::initializer_list<oop> receiverAndArgs) {
    return stack.run(primitive, receiverAndArgs);
  }
  static oop integer(int32_t v) { return smallIntegerFor(v); }
  // Answers the new file's record, or 0 when the open was refused.
  oop open(const std::string& name, bool writable) {
    return run(asyncfile::primitiveAsyncFileOpen,
               {nilObject, fixture::newString(name), writable ? trueObject : falseObject, integer(semaphoreIndex)});
  }
  std::string path(const std::string& relative) { return dir + "/" + relative; }
  void writeFile(const std::string& relative, const std::string& text) {
    std::ofstream(path(relative), std::ios::binary) << text;
  }
  std::string contents(const std::string& relative) {
    std::ifstream in(path(relative), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // True means only that the transfer was accepted; the bytes reach a buffer later, through
  // readResult. position is a byte offset from 0.
  bool readStart(oop record, uint32_t position, int32_t count) {
    return run(asyncfile::primitiveAsyncFileReadStart, {nilObject, record, integer(position), integer(count)}) != 0;
  }
  // position counts file bytes from 0, while start counts buffer elements from 1.
  bool writeStart(oop record, uint32_t position, oop buffer, int32_t start, int32_t count) {
    return run(asyncfile::primitiveAsyncFileWriteStart,
               {nilObject, record, integer(position), buffer, integer(start), integer(count)}) != 0;
  }
  oop readResult(oop record, oop buffer, int32_t start, int32_t count) {
    return run(asyncfile::primitiveAsyncFileReadResult, {nilObject, record, buffer, integer(start), integer(count)});
  }
  oop writeResult(oop record) { return run(asyncfile::primitiveAsyncFileWriteResult, {nilObject, record}); }
  // Polls a result until the transfer is no longer busy (at most 5 s).
  template <typename F>
  int32_t settle(F result) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int32_t r;
    // The result is asked for at least once before the clock matters. After a timeout the busy
    // code itself is returned, so the caller's comparison fails instead of the test hanging.
    while ((r = intOf(result())) == asyncfile::resultBusy && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return r;
  }
  // The worker signals just after it publishes the result: wait for it.
  static int32_t signalsAfterWaiting(int32_t expected) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (interp::pendingExternalSignals() < expected && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Answers the real count, not the expected one: a missing signal shows as a smaller number
    // after the timeout, and a surplus one already pending as a larger number.
    return interp::pendingExternalSignals();
  }
  static std::string text(oop bytes) {
    // Takes the length from the object, so zero bytes in the data are kept.
    return {reinterpret_cast<const char*>(firstIndexableBytes(bytes)), byteSizeOf(bytes)};
  }
  static asyncfile::AsyncRecord recordOf(oop r) {
    asyncfile::AsyncRecord record;
    // Copied out bytewise, so the result is a snapshot that a later close, which zeroes the record
    // in the heap, does not change.
    memcpy(&record, firstIndexableBytes(r), sizeof record);
    return record;
  }
  // Makes a separate heap object with the given contents, for stale copies and forgeries.
  static oop recordFrom(const asyncfile::AsyncRecord& record) {
    return fixture::newByteArray({reinterpret_cast<const uint8_t*>(&record), sizeof record});
  }

  pluginCall::Stack stack;
  std::string dir;
};

TEST_F(AsyncFilePlugin, IsFoundByName) {
  EXPECT_STREQ(asyncfile::getModuleName(), "AsynchFilePlugin 3 May 2002 (i)");
  EXPECT_EQ(modules::loadFunctionFrom("primitiveAsyncFileReadStart", "AsynchFilePlugin"),
            reinterpret_cast<void*>(asyncfile::primitiveAsyncFileReadStart));
  EXPECT_EQ(asyncfile::initialiseModule(), 1);
  EXPECT_EQ(asyncfile::shutdownModule(), 1);
}

TEST_F(AsyncFilePlugin, WritesAndReadsBackThroughTheWorkerAndSignalsEachEnd) {
  oop record = open(path("data"), true);
  ASSERT_NE(record, 0u);
  EXPECT_EQ(byteSizeOf(record), asyncfile::recordBytes);
  EXPECT_EQ(asyncfile::openFileCount(), 1u);

  oop source = fixture::newString("xhello worldx");
  // Start 2 skips the first x, and 11 characters end just before the last one.
  ASSERT_TRUE(writeStart(record, 0, source, 2, 11));
  EXPECT_EQ(settle([&] { return writeResult(record); }), 11);
  EXPECT_EQ(contents("data"), "hello world");
  // Overwrites "world" in place at offset 6; the first six bytes must survive a second write.
  ASSERT_TRUE(writeStart(record, 6, fixture::newString("there"), 1, 5));
  EXPECT_EQ(settle([&] { return writeResult(record); }), 5);
  EXPECT_EQ(contents("data"), "hello there");
  EXPECT_EQ(signalsAfterWaiting(2), 2);

  ASSERT_TRUE(readStart(record, 6, 5));
  oop into = fixture::newString("......");
  // Index 2 leaves the first dot alone, and the five bytes fill the rest of the six.
  EXPECT_EQ(settle([&] { return readResult(record, into, 2, 5); }), 5);
  EXPECT_EQ(text(into), ".there");
  EXPECT_EQ(signalsAfterWaiting(3), 3);
  // The result can be collected again, and into a shorter range.
  EXPECT_EQ(intOf(readResult(record, into, 1, 2)), 2);
  // Only "th" is copied over the first two characters of ".there", leaving "here" after it.
  EXPECT_EQ(text(into), "thhere");
}

TEST_F(AsyncFilePlugin, ReadsPastTheEndAnswerTheBytesThereWere) {
  writeFile("short", "abc");
  oop record = open(path("short"), false);
  ASSERT_NE(record, 0u);
  oop into = fixture::newString("----------");
  // From offset 1 of "abc" only two bytes remain, and the dash after "bc" shows that nothing
  // beyond them was copied.
  ASSERT_TRUE(readStart(record, 1, 10));
  EXPECT_EQ(settle([&] { return readResult(record, into, 1, 10); }), 2);
  EXPECT_EQ(text(into).substr(0, 3), "bc-");
  // Starting beyond the end is a normal transfer of 0 bytes, not an error.
  ASSERT_TRUE(readStart(record, 100, 4));
  EXPECT_EQ(settle([&] { return readResult(record, into, 1, 10); }), 0);
  ASSERT_TRUE(readStart(record, 0, 0));
  EXPECT_EQ(settle([&] { return readResult(record, into, 1, 10); }), 0);
}

TEST_F(AsyncFilePlugin, OpensNamesInTheImagesCharacters) {
  // "café" and a byte that is no UTF-8, as the image names them.
  writeFile("caf\xC3\xA9-\xFF", "xyz");
  // The image writes é as the single byte 8E, and the stray FF byte as D7 followed by the two
  // letters FF. The literal is split because "\xD7FF" would be read as one hex escape.
  oop record = open(path("caf\x8E-\xD7" "FF"), false);
  ASSERT_NE(record, 0u);
  oop into = fixture::newString("...");
  ASSERT_TRUE(readStart(record, 0, 3));
  EXPECT_EQ(settle([&] { return readResult(record, into, 1, 3); }), 3);
  EXPECT_EQ(text(into), "xyz");
}

TEST_F(AsyncFilePlugin, ABusyFileAnswersMinusOneAndRefusesANewTransfer) {
  writeFile("f", "0123456789");
  oop record = open(path("f"), true);
  ASSERT_NE(record, 0u);
  // Without the hold the worker could finish before the checks below, and the file would no longer
  // be busy.
  asyncfile::holdTransfers(true);
  ASSERT_TRUE(readStart(record, 0, 4));
  EXPECT_FALSE(readStart(record, 0, 4));
  EXPECT_FALSE(writeStart(record, 0, fixture::newString("ab"), 1, 2));
  oop into = fixture::newString("....");
  EXPECT_EQ(intOf(readResult(record, into, 1, 4)), asyncfile::resultBusy);
  // Either result primitive reports busy, whichever direction the transfer has.
  EXPECT_EQ(intOf(writeResult(record)), asyncfile::resultBusy);
  EXPECT_EQ(text(into), "....");
  asyncfile::holdTransfers(false);
  // The refused starts must not have disturbed the first read, which still delivers its four
  // bytes.
  EXPECT_EQ(settle([&] { return readResult(record, into, 1, 4); }), 4);
  EXPECT_EQ(text(into), "0123");
}

TEST_F(AsyncFilePlugin, AClosedFileWhileBusyEndsItsWorker) {
  oop record = open(path("f"), true);
  ASSERT_NE(record, 0u);
  asyncfile::holdTransfers(true);
  ASSERT_TRUE(writeStart(record, 0, fixture::newString("abc"), 1, 3));
  // The close must succeed while the transfer is still held, without waiting for it to be
  // released.
  EXPECT_NE(run(asyncfile::primitiveAsyncFileClose, {nilObject, record}), 0u);
  EXPECT_EQ(asyncfile::openFileCount(), 0u);
  // Close zeroes the caller's record in place.
  EXPECT_EQ(recordOf(record).session, 0u);
  EXPECT_EQ(recordOf(record).handle, 0u);
}

TEST_F(AsyncFilePlugin, HostErrorsAnswerMinusTwoAndStillSignal) {
  // On Linux this device fails each write for lack of space but reads as zero bytes, so one file
  // gives both an error and a later success.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  oop record = open("/dev/full", true);
  ASSERT_NE(record, 0u);
  ASSERT_TRUE(writeStart(record, 0, fixture::newString("abc"), 1, 3));
  EXPECT_EQ(settle([&] { return writeResult(record); }), asyncfile::resultError);
  // A failed transfer signals as well, or a process waiting on the semaphore would never wake to
  // see the error.
  EXPECT_EQ(signalsAfterWaiting(1), 1);
  // A later transfer on the same file may succeed again.
  ASSERT_TRUE(readStart(record, 0, 3));
  oop into = fixture::newString("...");
  EXPECT_EQ(settle([&] { return readResult(record, into, 1, 3); }), 3);
  EXPECT_EQ(text(into), std::string(3, '\0'));
}

TEST_F(AsyncFilePlugin, WordBuffersCountInWords) {
  std::string data;
  // Makes all 32 bytes different, so a misplaced copy shows up in the comparison.
  for (int i = 0; i < 32; i++) data.push_back(static_cast<char>('A' + i));
  writeFile("w", data);
  oop record = open(path("w"), true);
  ASSERT_NE(record, 0u);
  // Reads more than is collected below: the result is limited by the 12 bytes asked for, not by
  // the 32 transferred.
  ASSERT_TRUE(readStart(record, 0, 32));
  const uint32_t zeros[5] = {};
  oop words = fixture::newBitmap(zeros);
  // startIndex 2, count 3: 12 bytes from byte 5.
  EXPECT_EQ(settle([&] { return readResult(record, words, 2, 3); }), 12);
  const uint8_t* bytes = firstIndexableBytes(words);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 20),
            std::string(4, '\0') + data.substr(0, 12) + std::string(4, '\0'));
  // And a write from words 4-5 puts their 8 bytes at the position.
  ASSERT_TRUE(writeStart(record, 1, words, 4, 2));
  EXPECT_EQ(settle([&] { return writeResult(record); }), 8);
  // Word 4 holds data bytes 8 to 11, "IJKL", and word 5 is still zero. Written at offset 1 they
  // follow the original A, and byte 9 keeps its J.
  EXPECT_EQ(contents("w").substr(0, 10), "AIJKL" + std::string(4, '\0') + "J");
}

TEST_F(AsyncFilePlugin, BadRangesAndArgumentsFailWithoutStartingATransfer) {
  oop record = open(path("f"), true);
  ASSERT_NE(record, 0u);
  oop bytes = fixture::newString("abcd");
  const uint32_t two[2] = {};
  oop words = fixture::newBitmap(two);
  struct Case {
    oop buffer;
    int32_t start, count;
  };
  // The buffers hold 4 bytes and 2 words. The cases start below 1, run past the end (start 4,
  // count 2 needs a fifth byte), give a negative count, or pass an integer as the buffer.
  for (Case c : {Case{bytes, 0, 1}, Case{bytes, 1, 5}, Case{bytes, 4, 2}, Case{bytes, 1, -1},
                 Case{words, 0, 1}, Case{words, 2, 2}, Case{words, 1, 3}, Case{integer(3), 1, 1}}) {
    EXPECT_FALSE(writeStart(record, 0, c.buffer, c.start, c.count)) << c.start << " " << c.count;
    EXPECT_EQ(readResult(record, c.buffer, c.start, c.count), 0u) << c.start << " " << c.count;
  }
  EXPECT_FALSE(readStart(record, 0, -1));
  EXPECT_EQ(run(asyncfile::primitiveAsyncFileReadStart, {nilObject, record, integer(-1), integer(1)}), 0u);
  EXPECT_EQ(run(asyncfile::primitiveAsyncFileReadStart, {nilObject, record, nilObject, integer(1)}), 0u);
  // Nothing was started: the file is idle with an empty result.
  EXPECT_EQ(intOf(writeResult(record)), 0);
  EXPECT_EQ(interp::pendingExternalSignals(), 0);
}

TEST_F(AsyncFilePlugin, AFileOpenedForReadingRefusesWrites) {
  writeFile("r", "keep");
  oop record = open(path("r"), false);
  ASSERT_NE(record, 0u);
  // The refusal comes at the start, so no transfer runs and there is no result to poll.
  EXPECT_FALSE(writeStart(record, 0, fixture::newString("lose"), 1, 4));
  EXPECT_EQ(contents("r"), "keep");
}

TEST_F(AsyncFilePlugin, ClosingTwiceSucceedsAndOldRecordsFail) {
  oop record = open(path("f"), true);
  ASSERT_NE(record, 0u);
  // Must be taken before the close, which clears the original.
  asyncfile::AsyncRecord copy = recordOf(record);
  EXPECT_NE(run(asyncfile::primitiveAsyncFileClose, {nilObject, record}), 0u);
  // The second close sees a zeroed record and the third a stale copy; both are well formed, so
  // both succeed without effect.
  EXPECT_NE(run(asyncfile::primitiveAsyncFileClose, {nilObject, record}), 0u);
  EXPECT_NE(run(asyncfile::primitiveAsyncFileClose, {nilObject, recordFrom(copy)}), 0u);
  // A copy made before the close names no file, even once its slot is reused.
  oop again = open(path("f"), true);
  ASSERT_NE(again, 0u);
  // The low bits of the handle are the slot. Checking that it was reused makes the next line
  // meaningful: the stale copy is refused although its slot holds an open file.
  EXPECT_EQ(recordOf(again).handle & asyncfile::maxFiles, copy.handle & asyncfile::maxFiles);
  EXPECT_FALSE(readStart(recordFrom(copy), 0, 1));
  EXPECT_TRUE(readStart(again, 0, 1));
}

TEST_F(AsyncFilePlugin, ForgedRecordsFail) {
  oop record = open(path("f"), true);
  ASSERT_NE(record, 0u);
  asyncfile::AsyncRecord good = recordOf(record);
  // Each forgery changes one part of a valid record, so each check has to catch it alone.
  asyncfile::AsyncRecord otherSession = good, otherGeneration = good, otherSlot = good, noSlot = good;
  otherSession.session ^= 1;
  // The generation lies above the slot bits; this flips its lowest bit.
  otherGeneration.handle ^= 1u << asyncfile::slotBits;
  // Points at the next slot, where no file is open.
  otherSlot.handle += 1;
  noSlot.handle &= ~asyncfile::maxFiles;
  const uint8_t seven[7] = {};
  for (oop forged : {recordFrom(otherSession), recordFrom(otherGeneration), recordFrom(otherSlot),
                     recordFrom(noSlot), recordFrom({}), fixture::newByteArray(seven), integer(1), nilObject}) {
    EXPECT_FALSE(readStart(forged, 0, 1));
    EXPECT_EQ(writeResult(forged), 0u);
  }
  // A close of a well-formed but invalid record does nothing; a malformed one fails.
  EXPECT_NE(run(asyncfile::primitiveAsyncFileClose, {nilObject, recordFrom(otherGeneration)}), 0u);
  EXPECT_EQ(run(asyncfile::primitiveAsyncFileClose, {nilObject, fixture::newByteArray(seven)}), 0u);
  // The forged close named the right slot, yet the real file must stay open and usable.
  EXPECT_EQ(asyncfile::openFileCount(), 1u);
  EXPECT_TRUE(readStart(record, 0, 1));
}

TEST_F(AsyncFilePlugin, ANewFileSessionRetiresEveryRecord) {
  oop record = open(path("f"), true);
  ASSERT_NE(record, 0u);
  files::initialiseModule();  // a new file session
  EXPECT_FALSE(readStart(record, 0, 1));
  EXPECT_EQ(asyncfile::openFileCount(), 0u);
  oop fresh = open(path("f"), true);
  ASSERT_NE(fresh, 0u);
  // The old record was never closed, so it still holds its session number for this comparison.
  EXPECT_NE(recordOf(fresh).session, recordOf(record).session);
}

TEST_F(AsyncFilePlugin, OpenFailsForMissingFilesDirectoriesAndBadNames) {
  EXPECT_EQ(open(path("missing"), false), 0u);
  fs::create_directory(path("sub"));
  // POSIX lets a directory be opened for reading, so this refusal does not follow from the host's
  // open alone.
  EXPECT_EQ(open(path("sub"), false), 0u);
  EXPECT_EQ(open(path("sub"), true), 0u);
  // One byte more than the 255 that common file systems allow in a name.
  EXPECT_EQ(open(path(std::string(256, 'n')), true), 0u);
  std::string nul = path("a");
  // The heap string keeps the zero byte in its length. Passed on as a C string, the name would end
  // there and create "a" instead.
  nul += '\0';
  EXPECT_EQ(open(nul, true), 0u);
  EXPECT_EQ(run(asyncfile::primitiveAsyncFileOpen, {nilObject, integer(1), trueObject, integer(1)}), 0u);
  // The writable argument must be true or false; nil does not count as false.
  EXPECT_EQ(run(asyncfile::primitiveAsyncFileOpen, {nilObject, fixture::newString(path("f")), nilObject, integer(1)}),
            0u);
  EXPECT_EQ(asyncfile::openFileCount(), 0u);
}

TEST_F(AsyncFilePlugin, WithFileAccessOffNamesStayInTheUserDirectory) {
  fs::create_directory(path("user"));
  fs::create_directory(path("outside"));
  writeFile("outside/secret", "s");
  // The link lies inside the user directory but leads out of it.
  fs::create_symlink(path("outside"), path("user/link"));
  startup::Options options;
  options.noFileAccess = true;
  // The options keep only a pointer, so the path needs a variable that outlives the call below.
  std::string user = path("user");
  options.userDirectory = user.c_str();
  startup::readSecuritySettings(options);

  EXPECT_EQ(open(path("outside/secret"), false), 0u);
  // This name and the next begin with the user directory's path, so comparing prefixes would let
  // them through; the dots and the link have to be resolved first.
  EXPECT_EQ(open(path("user/../outside/secret"), false), 0u);
  EXPECT_EQ(open(path("user/link/secret"), false), 0u);
  // A writable open creates the missing file, which shows that the limit still allows new files
  // inside.
  oop inside = open(path("user/mine"), true);
  ASSERT_NE(inside, 0u);
  EXPECT_TRUE(fs::exists(path("user/mine")));
}

}  // namespace
