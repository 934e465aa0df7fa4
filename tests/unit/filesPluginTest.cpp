// FilePlugin through the real interpreter proxy on fixture heaps, in a
// temporary directory per test: records and their sessions, reads and
// writes at element offsets, names confined to the user directory, the
// directory listing and its times, the standard streams and a full disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "platform/fullWrite.h"
#include "platform/host.h"
#include "platform/startup.h"
#include "platform/fileNames.h"
#include "plugins/files/filePlugin.h"
#include "plugins/files/fileTable.h"
#include "tests/support/heapBuilder.h"
#include "platform/imageFile.h"
#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"
#include "vm/memory/imageLoader.h"
#include "vm/primitives/primitiveTable.h"
#include "vm/modules/namedPrimitives.h"

using namespace memory;
namespace fs = std::filesystem;

namespace {

// Gives each test a fresh 4 MB fixture heap, an initialised plugin and a temporary directory of
// its own. Tests call primitives as the interpreter would: run lays receiver and arguments on a
// private stack and answers what the primitive leaves on top, or 0 for failure. The other helpers
// build names below the directory, copy file records between heap and C++, and look at the disk
// without going through the plugin. Session, security settings, retry delay and walk switch are
// shared by the whole process, so TearDown must put them back or the next test inherits them.
class FilePlugin : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so a test may take the interpreter, the
  // session and the directory as given.
  void SetUp() override {
    fixture::buildHeap({.heapBytes = 4u << 20});
    proxy = modules::buildInterpreterProxy();
    ASSERT_EQ(files::setInterpreter(proxy), 1);
    files::initialiseModule();
    // mkdtemp overwrites the X's in place, so the pattern has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/morrow-files-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir = pattern;
    startup::readSecuritySettings(startup::Options{});  // file access on
    // Without a wait between retries the full-disk test gets its failure at once; TearDown sets
    // 500 again.
    hostio::fullWriteRetryDelay = 0;
  }
  // gtest calls this even when an assertion ended the test early, so open records, confinement and
  // the forced walk cannot leak into the next test. Files are closed before their directory is
  // removed.
  void TearDown() override {
    files::initialiseModule();  // closes what a test left open
    startup::readSecuritySettings(startup::Options{});
    files::forceComponentWalk = false;
    hostio::fullWriteRetryDelay = 500;
    fs::remove_all(dir);
  }

  // Switches file access off while naming a directory whose contents stay reachable. Callers pass
  // it with its trailing slash.
  void confine(const std::string& userDirectory) {
    startup::Options options;
    options.noFileAccess = true;
    options.userDirectory = userDirectory.c_str();
    startup::readSecuritySettings(options);
  }

  // Runs a primitive on receiver nil and `args`; on failure checks the stack
  // is as it was and answers 0.
  oop run(void (*primitive)(), std::initializer_list<oop> args) {
    // push advances the pointer before it stores, so slot 0 stays unused, the receiver lands in
    // slot 1 and the arguments start at slot 2. With two arguments the top is slot 3, which is
    // args.size() + 1.
    interp::stackPointer = stack.data();
    interp::push(nilObject);
    for (oop o : args) interp::push(o);
    interp::argumentCount = static_cast<int32_t>(args.size());
    interp::successFlag = true;
    primitive();
    if (!interp::successFlag) {
      // The calling method's fallback code runs on the same receiver and arguments, so a failing
      // primitive must neither pop nor overwrite them.
      EXPECT_EQ(interp::stackPointer, stack.data() + args.size() + 1) << "moved the stack on failure";
      size_t i = 2;
      for (oop o : args) EXPECT_EQ(stack[i++], o);
      // 0 is distinct from every answer the tests expect: a read of no elements answers the tagged
      // integer(0), which is not the value 0.
      return 0;
    }
    // On success the arguments are gone and the single answer has taken the receiver's slot.
    EXPECT_EQ(interp::stackPointer, stack.data() + 1);
    return interp::stackTop();
  }

  oop name(const std::string& n) { return fixture::newString(n); }
  oop path(const std::string& relative) { return name(dir + "/" + relative); }
  static oop integer(int32_t v) { return smallIntegerFor(v); }
  // The proxy reports a bad value only through the success flag, so the flag is raised first;
  // otherwise a primitive that failed earlier would count against this conversion. Small and large
  // positive integers are both accepted, up to 0xFFFFFFFF.
  uint32_t positive(oop o) {
    interp::successFlag = true;
    uint32_t v = proxy->positive32BitOf(o);
    EXPECT_TRUE(interp::successFlag);
    return v;
  }
  oop open(const std::string& relative, bool writable) {
    return run(files::primitiveFileOpen, {path(relative), writable ? trueObject : falseObject});
  }
  // The result is a snapshot: what a primitive later changes in the heap object does not show in
  // it. Tests use this to keep slot and generation from before a close.
  static files::FileRecord recordOf(oop r) {
    files::FileRecord record;
    memcpy(&record, firstIndexableBytes(r), sizeof record);
    return record;
  }
  // Makes a different heap object with the same bytes, which shows whether the plugin judges a
  // record by its contents or by which object holds them.
  static oop recordFrom(const files::FileRecord& record) {
    return fixture::newByteArray({reinterpret_cast<const uint8_t*>(&record), sizeof record});
  }
  // Reads through a stream of its own, so it sees only what has reached the file. A missing file
  // also gives "", so an empty result does not prove that the file exists.
  std::string contents(const std::string& relative) {
    std::ifstream in(dir + "/" + relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void writeFile(const std::string& relative, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // caller's next line.
    std::ofstream(dir + "/" + relative, std::ios::binary) << text;
  }
  // Writes the whole text from startIndex 1. Success answers the number of bytes, so "ok" gives
  // integer(2).
  oop write(oop record, const std::string& text) {
    oop bytes = fixture::newString(text);
    return run(files::primitiveFileWrite, {record, bytes, integer(1), integer(static_cast<int32_t>(text.size()))});
  }
  // The entry array of a lookup as (name -> fields), for index 1, 2, ... until nil.
  std::map<std::string, std::vector<oop>> listing(oop pathName, int* steps = nullptr) {
    std::map<std::string, std::vector<oop>> entries;
    for (int32_t i = 1;; i++) {
      oop entry = run(files::primitiveDirectoryLookup, {pathName, integer(i)});
      EXPECT_NE(entry, 0u) << "index " << i;
      // A failure ends the loop as nil does; the expectation above has already reported it, and
      // going on could ask for ever higher indexes without end.
      if (entry == 0 || entry == nilObject) break;
      EXPECT_EQ(slotCount(entry), 5u);
      oop n = fetchPointer(0, entry);
      std::string key(reinterpret_cast<char*>(firstIndexableBytes(n)), byteSizeOf(n));
      // The fields are name, creation time, modification time, directory flag and size, in that
      // order. A name answered twice would collect ten fields under one key, which is why steps
      // counts the lookups separately.
      for (uint32_t f = 0; f < 5; f++) entries[key].push_back(fetchPointer(f, entry));
      if (steps) ++*steps;
    }
    return entries;
  }

  InterpreterProxy* proxy = nullptr;
  std::string dir;
  // The largest call here passes four arguments and so reaches slot 5.
  std::array<uint32_t, 16> stack{};
};

TEST_F(FilePlugin, IsFoundByNameWithItsEntriesAndSmallPrimitives) {
  EXPECT_STREQ(files::getModuleName(), "FilePlugin 3 May 2002 (i)");
  EXPECT_EQ(modules::loadFunctionFrom("primitiveFileOpen", "FilePlugin"),
            reinterpret_cast<void*>(files::primitiveFileOpen));
  EXPECT_EQ(modules::loadFunctionFrom("primitiveFileStdioHandles", "FilePlugin"),
            reinterpret_cast<void*>(files::primitiveFileStdioHandles));
  // This export is a plain C function for other modules and takes no arguments from the stack, so
  // it is called through its own signature and not through run.
  auto* setType = reinterpret_cast<int32_t (*)(const char*, const char*, const char*)>(
      modules::loadFunctionFrom("setMacFileTypeAndCreator", "FilePlugin"));
  ASSERT_TRUE(setType);
  EXPECT_EQ(setType("a", "TEXT", "ttxt"), 1);
  EXPECT_EQ(files::shutdownModule(), 1);

  EXPECT_EQ(run(files::primitiveDirectoryDelimitor, {}), fixture::characterFor('/'));
  EXPECT_EQ(run(files::primitiveHasFileAccess, {}), trueObject);
  oop four = name("TEXT"), three = name("TXT");
  // Asking for a type fails even with good arguments, while setting one succeeds without the file
  // existing. The setter still checks its arguments: codes must be four bytes long, so "TXT"
  // fails, and the name must be a string.
  EXPECT_EQ(run(files::primitiveDirectoryGetMacTypeAndCreator, {path("x"), four, four}), 0u);
  EXPECT_EQ(run(files::primitiveDirectorySetMacTypeAndCreator, {path("x"), four, four}), nilObject);
  EXPECT_EQ(run(files::primitiveDirectorySetMacTypeAndCreator, {path("x"), three, four}), 0u);
  EXPECT_EQ(run(files::primitiveDirectorySetMacTypeAndCreator, {integer(3), four, four}), 0u);
}

TEST_F(FilePlugin, OpenCreatesForWritingOnlyAndRefusesBadNames) {
  EXPECT_EQ(open("missing", false), 0u);
  oop record = open("missing", true);
  ASSERT_NE(record, 0u);
  EXPECT_EQ(byteSizeOf(record), 20u);
  EXPECT_EQ(positive(run(files::primitiveFileSize, {record})), 0u);
  EXPECT_EQ(recordOf(record).writable, 1u);
  EXPECT_TRUE(fs::exists(dir + "/missing"));
  EXPECT_NE(open("missing", false), 0u) << "now it exists";

  fs::create_directory(dir + "/sub");
  EXPECT_EQ(open("sub", false), 0u) << "a directory is no file";
  ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0600), 0);
  oop pipe = open("pipe", false);  // returns at once although nobody writes
  ASSERT_NE(pipe, 0u);
  oop buffer = fixture::newByteArray(std::vector<uint8_t>(4));
  // A FIFO that nobody writes to reads as end of file, which is zero elements and not a failure.
  EXPECT_EQ(run(files::primitiveFileRead, {pipe, buffer, integer(1), integer(4)}), integer(0));
  std::string withNul = dir + "/a";
  // The NUL is appended as a character because a literal would end there. A host call would stop
  // at it as well and create "a" instead of the name asked for, so such names have to be refused.
  withNul += '\0';
  EXPECT_EQ(run(files::primitiveFileOpen, {name(withNul + "b"), trueObject}), 0u);
  // maxNameBytes letters are already at the limit, and the directory in front takes the whole name
  // past it.
  EXPECT_EQ(run(files::primitiveFileOpen, {path(std::string(files::maxNameBytes, 'n')), trueObject}), 0u);
  EXPECT_EQ(run(files::primitiveFileOpen, {path("f"), nilObject}), 0u) << "flag not a boolean";
  EXPECT_EQ(run(files::primitiveFileOpen, {fixture::newArray(1), trueObject}), 0u);
  // The open with a bad flag named this file, so its arguments must have been checked before
  // anything was created.
  EXPECT_FALSE(fs::exists(dir + "/f"));
}

TEST_F(FilePlugin, ReadsAndWritesAtElementOffsets) {
  oop record = open("data", true);
  ASSERT_NE(record, 0u);
  std::string text;
  for (int i = 0; i < 48; i++) text += static_cast<char>('A' + i % 26);
  // Bytes 3..50 of a string: startIndex 3, count 48.
  oop source = fixture::newString("xx" + text + "yy");
  EXPECT_EQ(run(files::primitiveFileWrite, {record, source, integer(3), integer(48)}), integer(48));
  EXPECT_EQ(contents("data"), text);
  EXPECT_EQ(positive(run(files::primitiveFileSize, {record})), 48u);
  // The record in the image carries the size too, and the write has brought it up to date.
  EXPECT_EQ(recordOf(record).size, 48u);
  EXPECT_EQ(positive(run(files::primitiveFileGetPosition, {record})), 48u);
  EXPECT_EQ(run(files::primitiveFileAtEnd, {record}), trueObject);
  EXPECT_EQ(run(files::primitiveFileFlush, {record}), nilObject);

  EXPECT_EQ(run(files::primitiveFileSetPosition, {record, integer(4)}), nilObject);
  EXPECT_EQ(run(files::primitiveFileAtEnd, {record}), falseObject);
  // 10 words at startIndex 2: 40 bytes from file offset 4 into bytes 4..43.
  oop words = fixture::newBitmap(std::vector<uint32_t>(12, 0xEEEEEEEE));
  EXPECT_EQ(run(files::primitiveFileRead, {record, words, integer(2), integer(10)}), integer(10));
  // Words 0 and 11 bracket the 40 bytes read. Their unchanged pattern shows that the transfer
  // neither started a word early nor ran past its count.
  EXPECT_EQ(fetchWord(0, words), 0xEEEEEEEEu);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(firstIndexableBytes(words)) + 4, 40), text.substr(4, 40));
  EXPECT_EQ(fetchWord(11, words), 0xEEEEEEEEu);
  EXPECT_EQ(positive(run(files::primitiveFileGetPosition, {record})), 44u);
  // Four bytes are left: a word read answers whole words, then nothing.
  EXPECT_EQ(run(files::primitiveFileRead, {record, words, integer(1), integer(3)}), integer(1));
  EXPECT_EQ(run(files::primitiveFileRead, {record, words, integer(1), integer(3)}), integer(0));

  oop bytes = fixture::newByteArray(std::vector<uint8_t>(10));
  struct Range {
    int32_t start, count;
  };
  // For ten bytes a range needs start >= 1, count >= 0 and start + count - 1 <= 10. {10, 2} ends
  // at 11 and fails; {12, 0} also gives 11 and fails although it is empty, while start 11 with
  // count 0 gives 10 and is accepted below.
  for (Range r : {Range{0, 1}, Range{1, 11}, Range{10, 2}, Range{12, 0}, Range{1, -1}, Range{-5, 3}}) {
    EXPECT_EQ(run(files::primitiveFileRead, {record, bytes, integer(r.start), integer(r.count)}), 0u)
        << r.start << "+" << r.count;
    EXPECT_EQ(run(files::primitiveFileWrite, {record, bytes, integer(r.start), integer(r.count)}), 0u)
        << r.start << "+" << r.count;
  }
  EXPECT_EQ(run(files::primitiveFileRead, {record, bytes, integer(11), integer(0)}), integer(0)) << "empty, at the end";
  // An array's slots hold object references, so raw file bytes must not be read into them.
  EXPECT_EQ(run(files::primitiveFileRead, {record, fixture::newArray(4), integer(1), integer(1)}), 0u);
  EXPECT_EQ(run(files::primitiveFileSetPosition, {record, integer(-1)}), 0u);
  EXPECT_EQ(run(files::primitiveFileSetPosition, {record, nilObject}), 0u);
  fixture::MethodSpec spec;
  spec.bytecodes = {0x78, 0, 0, 0, 0, 0, 0, 0};
  oop method = fixture::newMethod(spec);
  // Rewinding gives the next read four bytes to deliver, so its failure comes from the buffer and
  // not from the file position.
  EXPECT_EQ(run(files::primitiveFileSetPosition, {record, integer(0)}), nilObject);
  EXPECT_EQ(run(files::primitiveFileRead, {record, method, integer(1), integer(4)}), 0u)
      << "a method's header is no buffer";

  oop reader = open("data", false);
  EXPECT_EQ(recordOf(reader).writable, 0u);
  EXPECT_EQ(write(reader, "no"), 0u) << "opened for reading";
  files::FileRecord forged = recordOf(reader);
  forged.writable = 1;  // the table's flag is the one obeyed
  EXPECT_EQ(write(recordFrom(forged), "no"), 0u);
  EXPECT_EQ(contents("data"), text);
}

TEST_F(FilePlugin, StaleAndForgedRecordsFailEveryPrimitive) {
  oop closed = open("c", true);
  ASSERT_NE(closed, 0u);
  // This copy keeps the session, slot and generation of the open file. Clearing the original's
  // session on close does not touch it, so only the plugin's own table can tell that it is stale.
  oop copyBeforeClose = recordFrom(recordOf(closed));
  EXPECT_EQ(run(files::primitiveFileClose, {closed}), nilObject);
  EXPECT_EQ(recordOf(closed).session, 0u);

  oop earlier = open("e", true);
  ASSERT_NE(earlier, 0u);
  files::initialiseModule();  // as after saving the image and starting it again
  oop live = open("live", true);
  ASSERT_NE(live, 0u);
  // Records carry the number of the session that made them, and this difference is what gives the
  // earlier record away.
  EXPECT_NE(recordOf(live).session, recordOf(earlier).session);

  files::FileRecord wrongGeneration = recordOf(live);
  wrongGeneration.generation++;
  files::FileRecord pastTheTable = recordOf(live);
  // A slot number comes from image memory and may be anything, so it has to be checked against the
  // table before it is used as an index.
  pastTheTable.slot = 1000;
  // The first 16 of the 20 bytes match a live record, so only the length check can refuse this
  // one.
  oop shortRecord = fixture::newByteArray(std::vector<uint8_t>(16));
  memcpy(firstIndexableBytes(shortRecord), firstIndexableBytes(live), 16);

  oop buffer = fixture::newByteArray(std::vector<uint8_t>(4, 'z'));
  // The last two candidates are not byte objects at all: one is a small integer, the other an
  // array whose five slots take the same 20 bytes as a record, so that size alone would let it
  // pass.
  for (oop bad : {closed, copyBeforeClose, earlier, recordFrom(wrongGeneration),
                  recordFrom(pastTheTable), shortRecord, integer(3), fixture::newArray(5)}) {
    EXPECT_EQ(run(files::primitiveFileClose, {bad}), 0u);
    EXPECT_EQ(run(files::primitiveFileAtEnd, {bad}), 0u);
    EXPECT_EQ(run(files::primitiveFileGetPosition, {bad}), 0u);
    EXPECT_EQ(run(files::primitiveFileSetPosition, {bad, integer(0)}), 0u);
    EXPECT_EQ(run(files::primitiveFileSize, {bad}), 0u);
    EXPECT_EQ(run(files::primitiveFileRead, {bad, buffer, integer(1), integer(4)}), 0u);
    EXPECT_EQ(run(files::primitiveFileWrite, {bad, buffer, integer(1), integer(4)}), 0u);
    EXPECT_EQ(run(files::primitiveFileFlush, {bad}), 0u);
  }
  EXPECT_EQ(contents("c") + contents("e") + contents("live"), "");
  // None of the refused calls, the closes included, has reached the live file's slot.
  EXPECT_EQ(write(live, "ok"), integer(2));
  EXPECT_EQ(contents("live"), "ok");
}

TEST_F(FilePlugin, ARecordSavedInAnImageFailsAfterReloading) {
  oop record = open("kept", true);
  ASSERT_NE(record, 0u);
  EXPECT_EQ(run(files::primitiveFileSize, {record}), integer(0));
  // The record is hung from the special objects so that it is written with the image and can be
  // found again after loading.
  storePointer(soExternalObjects, specialObjects, fixture::newArrayOf({record}));
  std::vector<uint8_t> image = fixture::imageBytes();
  ImageFile* f = imageFileOpenMemory(image.data(), image.size());
  std::string error;
  ASSERT_EQ(loadImageHeap(f, 4u << 20, 0, nullptr, &error), LoadStatus::ok) << error;
  imageFileClose(f);
  modules::resetModules();  // a new run: the module is initialised on first use
  auto* size = reinterpret_cast<void (*)()>(modules::loadFunctionFrom("primitiveFileSize", "FilePlugin"));
  ASSERT_TRUE(size);
  // Loading replaced the heap, so the old oop means nothing now and the record is fetched through
  // the new special objects.
  oop reloaded = fetchPointer(0, splObj(soExternalObjects));
  // A nonzero session shows that the bytes came through the image intact; the refusal below is
  // therefore due to the session differing from the current one.
  EXPECT_NE(recordOf(reloaded).session, 0u);
  EXPECT_NE(recordOf(reloaded).session, files::fileSessionId());
  EXPECT_EQ(run(size, {reloaded}), 0u);
  EXPECT_EQ(write(reloaded, "x"), 0u);
  EXPECT_EQ(contents("kept"), "");
}

// Numbered primitives go through the dispatch table and not through a function pointer, so run
// cannot be used and the stack is laid out by hand before each call.
TEST_F(FilePlugin, TheOldNumberedPrimitivesReachThePlugin) {
  writeFile("n", "12345");
  interp::stackPointer = stack.data();
  interp::push(nilObject);
  interp::push(path("n"));
  interp::push(falseObject);
  interp::argumentCount = 2;
  ASSERT_TRUE(prims::dispatchPrimitive(153));  // open
  oop record = interp::stackTop();
  interp::stackPointer = stack.data();
  interp::push(nilObject);
  interp::push(record);
  interp::argumentCount = 1;
  ASSERT_TRUE(prims::dispatchPrimitive(157));  // size
  EXPECT_EQ(interp::stackTop(), integer(5));
}

TEST_F(FilePlugin, SizesBeyond32BitsFailOrAnswerLargeIntegers) {
  int fd = ::open((dir + "/big").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // This is 5368709127 bytes. Cut to 32 bits it would read as 1073741831, a believable but wrong
  // size.
  constexpr uint64_t big = (5ull << 30) + 7;
  if (ftruncate(fd, static_cast<off_t>(big)) != 0) GTEST_SKIP() << "no sparse files here";
  close(fd);
  oop record = open("big", false);
  ASSERT_NE(record, 0u);
  EXPECT_EQ(run(files::primitiveFileSize, {record}), 0u) << "not cut to 32 bits";
  // The end test has no 32-bit answer to fit, so it still works where the size primitive fails.
  EXPECT_EQ(run(files::primitiveFileAtEnd, {record}), falseObject);
  EXPECT_EQ(run(files::primitiveFileSetPosition, {record, fixture::newLargePositiveInteger(0xFFFFFFFF)}), nilObject);
  EXPECT_EQ(positive(run(files::primitiveFileGetPosition, {record})), 0xFFFFFFFFu);
  oop buffer = fixture::newByteArray(std::vector<uint8_t>(2));
  // Two bytes from position 4294967295 lead to 4294967297, which no longer fits in 32 bits, so
  // asking for the position must fail although the read succeeded.
  EXPECT_EQ(run(files::primitiveFileRead, {record, buffer, integer(1), integer(2)}), integer(2));
  EXPECT_EQ(run(files::primitiveFileGetPosition, {record}), 0u) << "past 32 bits";

  auto entries = listing(name(dir));
  ASSERT_EQ(entries.count("big"), 1u);
  oop size = entries["big"][4];
  ASSERT_EQ(classOf(size), fixture::classNamed("LargePositiveInteger"));
  uint64_t value = 0;
  // A large integer stores its lowest byte first, so the bytes are folded in from the last one
  // down. Here they are 07 00 00 40 01, which gives 0x140000007.
  for (uint32_t i = byteSizeOf(size); i-- > 0;) value = value << 8 | firstIndexableBytes(size)[i];
  EXPECT_EQ(value, big);
}

TEST_F(FilePlugin, AFailedCloseStillFreesTheSlot) {
  oop record = open("f", true);
  ASSERT_NE(record, 0u);
  files::FileRecord before = recordOf(record);
  // Closing the descriptor behind the plugin's back makes its own close fail with a bad
  // descriptor.
  ASSERT_EQ(close(files::descriptorOf(before)), 0);  // the host close will now fail
  EXPECT_EQ(run(files::primitiveFileClose, {record}), 0u);
  // The close reported failure, yet the entry is gone. Keeping it would tie up the slot for a
  // descriptor the host may hand out again.
  EXPECT_EQ(files::descriptorOf(before), -1);
  EXPECT_EQ(run(files::primitiveFileSize, {recordFrom(before)}), 0u);
  oop next = open("g", true);
  EXPECT_EQ(recordOf(next).slot, before.slot) << "the slot is reused";
  // Old and new record share a slot, so the generation alone keeps the stale one from reaching the
  // new file.
  EXPECT_NE(recordOf(next).generation, before.generation);
}

TEST_F(FilePlugin, DeletesAndRenamesWithoutReplacing) {
  writeFile("a", "first");
  writeFile("b", "second");
  // A plain POSIX rename would silently replace the target, so the primitive has to refuse when
  // the new name exists.
  EXPECT_EQ(run(files::primitiveFileRename, {path("a"), path("b")}), 0u) << "onto an existing name";
  EXPECT_EQ(contents("a") + contents("b"), "firstsecond");
  EXPECT_EQ(run(files::primitiveFileRename, {path("a"), path("c")}), nilObject);
  EXPECT_EQ(contents("c"), "first");
  EXPECT_FALSE(fs::exists(dir + "/a"));
  EXPECT_EQ(run(files::primitiveFileRename, {path("a"), path("d")}), 0u) << "no such file";

  EXPECT_EQ(run(files::primitiveFileDelete, {path("c")}), nilObject);
  EXPECT_FALSE(fs::exists(dir + "/c"));
  EXPECT_EQ(run(files::primitiveFileDelete, {path("c")}), 0u);
  fs::create_directory(dir + "/sub");
  EXPECT_EQ(run(files::primitiveFileDelete, {path("sub")}), 0u) << "a directory";
  EXPECT_EQ(run(files::primitiveFileDelete, {integer(1)}), 0u);
}

TEST_F(FilePlugin, CreatesListsAndDeletesDirectories) {
  EXPECT_EQ(run(files::primitiveDirectoryCreate, {path("d")}), nilObject);
  EXPECT_TRUE(fs::is_directory(dir + "/d"));
  EXPECT_EQ(run(files::primitiveDirectoryCreate, {path("d")}), 0u) << "exists";
  oop d = path("d");
  EXPECT_EQ(run(files::primitiveDirectoryLookup, {d, integer(1)}), nilObject) << "only . and ..";

  writeFile("d/one", "1");
  writeFile("d/three", "333");
  fs::create_directory(dir + "/d/sub");
  uint32_t now = hostSecondsClock();
  int steps = 0;
  auto entries = listing(d, &steps);
  ASSERT_EQ(entries.size(), 3u);
  // Three names from three lookups mean that no entry was answered twice.
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(entries["one"][3], falseObject);
  EXPECT_EQ(entries["one"][4], integer(1));
  EXPECT_EQ(entries["three"][4], integer(3));
  EXPECT_EQ(entries["sub"][3], trueObject);
  // A directory answers size 0, whatever the host reports for it.
  EXPECT_EQ(entries["sub"][4], integer(0));
  // The two seconds of slack allow for the clock and the file system rounding differently, and the
  // 120 for a slow run.
  for (auto& [n, fields] : entries) {
    EXPECT_LE(positive(fields[1]), now + 2) << n;
    EXPECT_GE(positive(fields[2]), now - 120) << n;
    EXPECT_LE(positive(fields[2]), now + 2) << n;
  }
  // Out of order: the search restarts and still finds entry 2, then index 3 follows on.
  oop second = run(files::primitiveDirectoryLookup, {d, integer(2)});
  oop first = run(files::primitiveDirectoryLookup, {d, integer(1)});
  ASSERT_TRUE(second && first && second != nilObject && first != nilObject);
  EXPECT_NE(fetchPointer(0, second), fetchPointer(0, first));
  // With three entries, index 4 is one past the end and answers nil. A directory that cannot be
  // opened fails instead, as "nowhere" does below.
  EXPECT_EQ(run(files::primitiveDirectoryLookup, {d, integer(4)}), nilObject);
  EXPECT_EQ(run(files::primitiveDirectoryLookup, {d, integer(0)}), nilObject);

  EXPECT_FALSE(listing(name("")).empty()) << "an empty path lists /";
  EXPECT_EQ(run(files::primitiveDirectoryLookup, {path("nowhere"), integer(1)}), 0u);
  EXPECT_EQ(run(files::primitiveDirectoryLookup, {d, nilObject}), 0u);
  EXPECT_EQ(run(files::primitiveDirectoryLookup, {integer(1), integer(1)}), 0u);

  EXPECT_EQ(run(files::primitiveDirectoryDelete, {d}), 0u) << "not empty";
  fs::remove_all(dir + "/d/sub");
  fs::remove(dir + "/d/one");
  fs::remove(dir + "/d/three");
  EXPECT_EQ(run(files::primitiveDirectoryDelete, {d}), nilObject);
  EXPECT_FALSE(fs::exists(dir + "/d"));
  EXPECT_EQ(run(files::primitiveDirectoryDelete, {d}), 0u);
}

TEST_F(FilePlugin, TimesCountSecondsSince1901) {
  struct Case {
    int32_t y, mo, d, h, mi, s;
    uint32_t seconds;
  };
  // 1901 to 1903 make 1095 days, and 59 more reach 29 February 1904, hence 1154. The leap day then
  // moves 1 March 1904 to 1155 and, 365 days on, 1 March 1905 to 1520. In the last case 12:30:15
  // adds 45015 seconds.
  for (Case c : {Case{1901, 1, 1, 0, 0, 0, 0}, Case{1901, 1, 1, 0, 0, 1, 1}, Case{1904, 2, 29, 0, 0, 0, 1154 * 86400u},
                 Case{1904, 3, 1, 0, 0, 0, 1155 * 86400u}, Case{1905, 3, 1, 0, 0, 0, 1520 * 86400u},
                 Case{2000, 1, 1, 12, 30, 15, 3124137600u + 45015u}})
    EXPECT_EQ(files::secondsSince1901(c.y, c.mo, c.d, c.h, c.mi, c.s), c.seconds) << c.y << "-" << c.mo;

  writeFile("old", "x");
  struct tm march {};
  // tm_year counts from 1900 and tm_mon from 0, so this is 1 March 1904; -1 leaves daylight saving
  // to mktime. It is local midnight, and since listings answer local time the result is 1155 *
  // 86400 = 99792000 in any time zone.
  march.tm_year = 4, march.tm_mon = 2, march.tm_mday = 1, march.tm_isdst = -1;
  timespec times[2] = {{mktime(&march), 0}, {mktime(&march), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/old").c_str(), times, 0), 0);
  auto entries = listing(name(dir));
  ASSERT_EQ(entries.count("old"), 1u);
  EXPECT_EQ(positive(entries["old"][2]), 99792000u);
}

TEST_F(FilePlugin, NamesStayInsideTheUserDirectoryWhileFileAccessIsOff) {
  fs::create_directories(dir + "/user/sub");
  fs::create_directory(dir + "/outside");
  writeFile("outside/secret", "secret");
  writeFile("user/sub/in", "in");
  // Both links lie inside the user directory but lead out of it, so checking the text of a name is
  // not enough to confine it.
  fs::create_directory_symlink(dir + "/outside", dir + "/user/out");
  fs::create_symlink(dir + "/outside/secret", dir + "/user/secret");
  std::string u = dir + "/user/";
  // A listing begun with file access on is not continued once it is off.
  oop out = name(u + "out");
  oop first = run(files::primitiveDirectoryLookup, {out, integer(1)});
  EXPECT_TRUE(first != 0 && first != nilObject);
  confine(u);
  EXPECT_EQ(run(files::primitiveDirectoryLookup, {out, integer(2)}), 0u);
  // Names are resolved in two ways, and the second round forces the component walk, so both must
  // meet the same expectations. Each round removes what it creates and leaves the tree as it found
  // it.
  for (bool walk : {false, true}) {
    SCOPED_TRACE(walk ? "component walk" : "openat2");
    files::forceComponentWalk = walk;
    confine(u);
    EXPECT_EQ(run(files::primitiveHasFileAccess, {}), falseObject);
    oop in = run(files::primitiveFileOpen, {name(u + "sub/in"), falseObject});
    EXPECT_NE(in, 0u);
    oop made = run(files::primitiveFileOpen, {name(u + "new"), trueObject});
    EXPECT_NE(made, 0u);
    for (const std::string& bad : std::vector<std::string>{u + "../outside/secret", u + "sub/../../outside/secret", u + "a..b", u + "out/secret",
                            u + "secret", dir + "/outside/secret", dir + "/user", u, "relative"})
      EXPECT_EQ(run(files::primitiveFileOpen, {name(bad), falseObject}), 0u) << bad;
    EXPECT_EQ(run(files::primitiveFileOpen, {name(u + "out/created"), trueObject}), 0u);
    // The disk is checked as well, because a primitive could report failure after it had already
    // created the file through the link.
    EXPECT_FALSE(fs::exists(dir + "/outside/created"));

    // Either end of a rename could lead out, by plain path or through a link. The third rename
    // succeeds only because the two refused ones left "new" in place.
    EXPECT_EQ(run(files::primitiveFileRename, {name(u + "new"), name(dir + "/outside/new")}), 0u);
    EXPECT_EQ(run(files::primitiveFileRename, {name(u + "new"), name(u + "out/new")}), 0u);
    EXPECT_EQ(run(files::primitiveFileRename, {name(u + "new"), name(u + "sub/moved")}), nilObject);
    EXPECT_EQ(run(files::primitiveFileDelete, {name(u + "out/secret")}), 0u);
    EXPECT_EQ(run(files::primitiveFileDelete, {name(u + "sub/moved")}), nilObject);
    EXPECT_EQ(run(files::primitiveDirectoryCreate, {name(u + "out/d")}), 0u);
    EXPECT_EQ(run(files::primitiveDirectoryCreate, {name(u + "sub/d")}), nilObject);
    EXPECT_EQ(run(files::primitiveDirectoryDelete, {name(u + "sub/d")}), nilObject);

    // Lookups outside answer no entries; the directory itself lists.
    EXPECT_EQ(run(files::primitiveDirectoryLookup, {name(dir + "/outside"), integer(1)}), nilObject);
    EXPECT_EQ(run(files::primitiveDirectoryLookup, {name(u + "../outside"), integer(1)}), nilObject);
    EXPECT_EQ(run(files::primitiveDirectoryLookup, {name(u + "out"), integer(1)}), 0u);
    EXPECT_EQ(listing(name(dir + "/user")).size(), 3u);  // sub, out, secret
    // Closes the files opened in this round and drops its listing before file access is switched
    // on again.
    files::initialiseModule();
    startup::readSecuritySettings(startup::Options{});
  }
  EXPECT_EQ(contents("outside/secret"), "secret");
  EXPECT_EQ(fs::directory_iterator(dir + "/outside") == fs::directory_iterator(), false);

  // The user directory itself may be made while confined to it.
  std::string fresh = dir + "/fresh";
  confine(fresh + "/");
  EXPECT_EQ(run(files::primitiveDirectoryCreate, {name(fresh)}), nilObject);
  EXPECT_TRUE(fs::is_directory(fresh));
  // "fresh2" begins with the same letters as the allowed directory but is its sibling, so a match
  // has to end at a path separator.
  EXPECT_EQ(run(files::primitiveDirectoryCreate, {name(dir + "/fresh2")}), 0u);
}

TEST_F(FilePlugin, AFullDiskFailsTheWriteAfterTheRetries) {
  // This device opens normally but answers every write with "no space left", so retrying cannot
  // help. The close below succeeds, as the failed write leaves the record open.
  oop record = run(files::primitiveFileOpen, {name("/dev/full"), trueObject});
  ASSERT_NE(record, 0u);
  EXPECT_EQ(write(record, "lost"), 0u);
  EXPECT_EQ(run(files::primitiveFileClose, {record}), nilObject);
}

TEST_F(FilePlugin, StandardStreamsAreRecordsOfTheSession) {
  int savedOut = dup(1);
  ASSERT_GE(savedOut, 0);
  int capture = ::open((dir + "/stdout").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(capture, 0);
  // Text still buffered for the real output has to leave before descriptor 1 is redirected, or it
  // would end up in the capture file.
  fflush(stdout);
  dup2(capture, 1);
  files::initialiseModule();
  oop handles = run(files::primitiveFileStdioHandles, {});
  ASSERT_NE(handles, 0u);
  ASSERT_EQ(slotCount(handles), 3u);
  // The handles come in the order input, output, error.
  oop in = fetchPointer(0, handles), out = fetchPointer(1, handles);
  EXPECT_EQ(write(out, "hello\n"), integer(6));
  EXPECT_EQ(positive(run(files::primitiveFileSize, {out})), 6u);
  EXPECT_EQ(write(in, "no"), 0u) << "standard input is read-only";
  EXPECT_EQ(run(files::primitiveFileClose, {out}), nilObject);
  // Closing ends the record and not descriptor 1, which is why asking for the handles again gives
  // a record that can write.
  EXPECT_EQ(write(out, "gone"), 0u);
  oop again = run(files::primitiveFileStdioHandles, {});
  EXPECT_EQ(write(fetchPointer(1, again), "again\n"), integer(6)) << "the stream itself stays open";
  // Whatever stdio buffered in the meantime is flushed while descriptor 1 still points at the
  // capture file; after the switch it would go to the real output.
  fflush(stdout);
  dup2(savedOut, 1);
  close(savedOut);
  close(capture);
  EXPECT_EQ(contents("stdout"), "hello\nagain\n");
  files::initialiseModule();
  EXPECT_EQ(write(fetchPointer(2, again), "x"), 0u) << "an earlier session";
}

}  // namespace
