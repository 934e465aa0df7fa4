// The snapshot primitives: the written file, what it resumes with, the
// cleared context words, and failed writes that must leave the old image.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fullWrite.h"
#include "platform/host.h"
#include "platform/imageFile.h"
#include "platform/startup.h"
#include "tests/support/gcTestSupport.h"
#include "vm/memory/imageLoader.h"
#include "vm/memory/snapshot.h"
#include "vm/primitives/primitiveTable.h"

using namespace memory;

namespace {

// The stream buffer iterators copy raw bytes, whitespace included. A file that cannot be opened
// gives an empty vector, so callers check the size before they read words from it.
std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Copies four bytes in the host's byte order, at any alignment. Nothing checks the range: offset +
// 4 must not pass the end of the vector.
uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t w;
  memcpy(&w, bytes.data() + offset, 4);
  return w;
}

// Gives each test a directory named after itself with the image path inside it. Settings, the
// temporary override and directory modes outlive a test, so both SetUp and TearDown put them back.
class SnapshotTest : public gctest::HeapTest {
 public:
  // Public because the arrange lambdas in FailedWritesLeaveTheOldImage reach `dir` through a
  // SnapshotTest&, which protected access would not allow from a derived test class.
  std::string dir, image;

 protected:

  void SetUp() override {
    gctest::HeapTest::SetUp();
    dir = fixture::scratchPath("snapshot-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    image = dir + "/test.image";
    startup::setImage(image, {}, "morrow");
    startup::readSecuritySettings(startup::Options{});
    hostio::fullWriteRetryDelay = 0;
    snapshotTemporaryOverride = nullptr;
  }
  void TearDown() override {
    snapshotTemporaryOverride = nullptr;
    startup::readSecuritySettings(startup::Options{});
    // A test that stopped early may have left the directory at 0555, and then an ordinary user
    // could not delete the files in it.
    chmod(dir.c_str(), 0755);
    std::filesystem::remove_all(dir);
    gctest::HeapTest::TearDown();
  }

  // The active process runs a fresh context whose stack holds the receiver
  // of the snapshot send; the interpreter's registers point into it.
  oop startActiveContext(uint32_t extraStackWords = 0) {
    fixture::MethodSpec spec;
    spec.bytecodes = {0x70, 0x7C};
    oop m = fixture::newMethod(spec);
    oop ctx = fixture::newMethodContext(m, nilObject);
    storePointer(2, ctx, smallIntegerFor(static_cast<int32_t>(extraStackWords)));
    // The order matters: the process must hold the context before the interpreter starts from it,
    // and the registers must point into the context before the push, which writes through the
    // stack pointer.
    fixture::setSuspendedContext(ctx);
    interp::initializeInterpreter();
    interp::fetchContextRegisters(ctx);
    interp::push(splObj(soSchedulerAssociation));  // the receiver
    return ctx;
  }

  // Runs the primitive with no arguments on the receiver that startActiveContext pushed. On
  // success the answer has taken the receiver's place on the stack; on failure the receiver is
  // still there.
  bool snapshot(int index = 97) {
    interp::argumentCount = 0;
    return prims::dispatchPrimitive(index);
  }

  static oop suspendedContextOfActiveProcess() {
    return fetchPointer(1, fixture::activeProcess());
  }
  // The top of a stored context's stack.
  static oop storedStackTop(oop ctx) {
    // Field 2 holds the stack pointer as a SmallInteger counted from field 5: a stored 1, one
    // pushed word, reads field 6.
    return fetchPointer(5 + static_cast<uint32_t>(smallIntegerValue(fetchPointer(2, ctx))), ctx);
  }

  // Leaf names in whatever order the file system gives them, so a caller that expects more than
  // one must sort.
  std::vector<std::string> filesInDir() const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    return names;
  }
};

TEST_F(SnapshotTest, WrittenImageLoadsAndResumesWithTrue) {
  for (int index : {97, 247}) {
    SCOPED_TRACE(index);
    // The previous round ended by loading the written image over the heap, so each primitive
    // starts on a new one. The second round also replaces the first round's file.
    freshHeap({});
    oop ctx = startActiveContext();
    oop rcvr = interp::stackTop();
    (void)ctx;
    ASSERT_TRUE(snapshot(index));
    EXPECT_EQ(interp::stackTop(), falseObject) << "the running system answers false";
    EXPECT_NE(rcvr, 0u);

    std::vector<uint8_t> file = readBytes(image);
    ASSERT_GE(file.size(), 64u);
    uint32_t dataSize = wordAt(file, 8);
    EXPECT_EQ(dataSize, freeTail - heapBase) << "data size is the heap after the collections";
    EXPECT_EQ(file.size(), uint64_t{dataSize} + 64);
    EXPECT_EQ(youngBase, freeTail) << "a full collection ran last";
    // The expected values come from the live globals, so this comparison must precede
    // loadImageHeap, which sets up the heap anew. The header is 16 words of 4 bytes: nine with
    // values, then seven zeros up to byte 64.
    const uint32_t expected[9] = {6502, 64, dataSize, heapBase, specialObjects, hashSeed,
                                  static_cast<uint32_t>(hostScreenSize()), fullScreenFlag, extraHeaderValue};
    for (int i = 0; i < 9; i++) EXPECT_EQ(wordAt(file, 4 * i), expected[i]) << "header word " << i;
    for (int i = 9; i < 16; i++) EXPECT_EQ(wordAt(file, 4 * i), 0u) << "header word " << i;
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"test.image"}) << "no temporary left behind";

    // The active process resumes from the context, with true on its stack.
    ImageFile* f = imageFileOpen(image.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string error;
    ImageHeader header;
    ASSERT_EQ(loadImageHeap(f, 4u << 20, 0, &header, &error), LoadStatus::ok) << error;
    imageFileClose(f);
    gctest::expectHeapValid();
    oop resumed = suspendedContextOfActiveProcess();
    ASSERT_TRUE(isContext(resumed));
    EXPECT_EQ(storedStackTop(resumed), trueObject);
  }
}

TEST_F(SnapshotTest, StaleContextWordsAreClearedAndNotWritten) {
  oop ctx = startActiveContext();
  // A dead object that the context once held above its stack pointer, and
  // another in a context that is no longer active but still reachable.
  oop marker = fixture::newString("stale-marker-1234");
  oop other = fixture::newMethodContext(fetchPointer(3, ctx), nilObject);
  oop marker2 = fixture::newString("stale-marker-5678");
  ctx = interp::activeContext;
  // The field index of the stack top, with ctx + 4 skipping the header word. One push onto an
  // empty stack gives 6, so the marker goes into field 7, just above the live stack.
  uint32_t sp = static_cast<uint32_t>(interp::stackPointer - reinterpret_cast<uint32_t*>(pointerForOop(ctx + 4)));
  storePointer(sp + 1, ctx, marker);
  storePointer(8, other, marker2);
  storePointer(0, ctx, other);  // sender, so it stays alive
  ASSERT_TRUE(snapshot());

  std::vector<uint8_t> file = readBytes(image);
  std::string text(file.begin(), file.end());
  // Only the stale words refer to the markers. If a collection had followed those words, the
  // strings would have survived into the file; two different texts tell which context was at
  // fault.
  EXPECT_EQ(text.find("stale-marker-1234"), std::string::npos);
  EXPECT_EQ(text.find("stale-marker-5678"), std::string::npos);
  // The collections may have moved the context, so the local oop from before the snapshot can no
  // longer be used.
  ctx = interp::activeContext;
  oop end = ctx + sizeBits(ctx);
  for (oop a = ctx + lastPointerOf(ctx) + 4; a < end; a += 4) EXPECT_EQ(longAt(a), nilObject);
  gctest::expectHeapValid();
}

// Every failure leaves the old image byte for byte and no temporary file;
// the primitive fails with its receiver on the stack.
TEST_F(SnapshotTest, FailedWritesLeaveTheOldImage) {
  struct Case {
    const char* name;
    void (*arrange)(SnapshotTest&);
  };
  const Case cases[] = {
      {"image writes off", [](SnapshotTest&) { hostDisableImageWrite(); }},
      {"disk full", [](SnapshotTest&) { snapshotTemporaryOverride = "/dev/full"; }},
      {"read-only directory", [](SnapshotTest& t) { chmod(t.dir.c_str(), 0555); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshHeap({});
    // The arrangements persist, so each round first undoes the one before: the settings, the
    // override and the directory mode.
    startup::readSecuritySettings(startup::Options{});
    snapshotTemporaryOverride = nullptr;
    chmod(dir.c_str(), 0755);
    std::vector<uint8_t> old = fixture::imageBytes();
    ASSERT_TRUE(fixture::writeFile(image, old));
    struct stat before;
    stat(image.c_str(), &before);

    startActiveContext();
    c.arrange(*this);
    if (!strcmp(c.name, "read-only directory") && access(dir.c_str(), W_OK) == 0) {
      chmod(dir.c_str(), 0755);
      continue;  // privileged: the directory stays writable
    }
    EXPECT_FALSE(snapshot());
    EXPECT_EQ(interp::stackTop(), splObj(soSchedulerAssociation)) << "the receiver, moved by the collections";
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(readBytes(image), old);
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"test.image"});
    struct stat after;
    stat(image.c_str(), &after);
    // Equal bytes alone would also pass if the file had been replaced by an identical copy; the
    // inode number shows that it was not.
    EXPECT_EQ(before.st_ino, after.st_ino) << "the old file itself was kept";
    gctest::expectHeapValid();
  }
}

// The mode 0640 differs from the 0644 a new file gets under the common umask 022 and from the 0600
// usual for temporary files, so a default is unlikely to pass by chance.
TEST_F(SnapshotTest, ReplacingKeepsTheOldFilesPermissions) {
  ASSERT_TRUE(fixture::writeFile(image, fixture::imageBytes()));
  chmod(image.c_str(), 0640);
  startActiveContext();
  ASSERT_TRUE(snapshot());
  struct stat st;
  ASSERT_EQ(stat(image.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Calls the dispatcher directly because snapshot() would reset the argument count to 0. SetUp
// emptied the directory, so an existing image would mean the primitive wrote before it checked.
TEST_F(SnapshotTest, WrongArgumentCountFails) {
  startActiveContext();
  interp::push(nilObject);
  interp::argumentCount = 1;
  EXPECT_FALSE(prims::dispatchPrimitive(97));
  EXPECT_FALSE(std::filesystem::exists(image));
}

}  // namespace

namespace {

// With file access off a new image name must stay beneath the user
// directory: by its text and by where its directory really is.
TEST_F(SnapshotTest, ImageNameUnderFileAccessOffStaysInTheUserDirectory) {
  std::string user = dir + "/user";
  std::filesystem::create_directories(user + "/sub");
  std::filesystem::create_directories(dir + "/outside");
  std::filesystem::create_directory_symlink(dir + "/outside", user + "/link");
  startup::Options options;
  options.noFileAccess = true;
  options.userDirectory = user.c_str();
  startup::readSecuritySettings(options);
  struct Case {
    std::string name;
    bool allowed;
  };
  // The fourth name begins with the user directory but climbs out through "..". The fifth looks
  // right as text, yet its link leads to `outside`. The sixth names a directory that does not
  // exist.
  const Case cases[] = {
      {user + "/a.image", true},
      {user + "/sub/b.image", true},
      {dir + "/c.image", false},
      {user + "/../d.image", false},
      {user + "/link/e.image", false},
      {user + "/missing/f.image", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied before the call, since a refusal must leave the earlier name in force: after the
    // third case it is still the second one, sub/b.image.
    std::string before = hostImageName();
    EXPECT_EQ(hostImageNameSet(c.name.data(), static_cast<int32_t>(c.name.size())), c.allowed);
    EXPECT_EQ(std::string(hostImageName()), c.allowed ? c.name : before);
  }
  startup::readSecuritySettings(startup::Options{});
  std::string anywhere = dir + "/c.image";
  EXPECT_TRUE(hostImageNameSet(anywhere.data(), static_cast<int32_t>(anywhere.size())));
}

}  // namespace

// A killed save leaves its temporary file unlocked; a live writer's stays
// locked. Only the first kind goes at start-up, and only beside this image.
TEST_F(SnapshotTest, StaleTemporaryFilesGoAndLiveOnesStay) {
  ASSERT_TRUE(fixture::writeFile(image, fixture::imageBytes()));
  std::vector<uint8_t> junk(100, 7);
  for (const char* leaf : {"test.image.saving-abc123", "test.image.saving-zz9Q0x", "other.image.saving-abc123",
                           "test.image.saving-toolong1"})
    ASSERT_TRUE(fixture::writeFile(dir + "/" + leaf, junk));
  std::string live;
  ImageFile* writing = imageFileCreateBeside(image.c_str(), &live);
  ASSERT_NE(writing, nullptr);
  // The two that go have this image's name and a six-character suffix. The others stay: one
  // belongs to other.image, one has an eight-character suffix, and the live one is still open.
  EXPECT_EQ(imageFileRemoveStale(image.c_str()), 2);
  auto names = filesInDir();
  std::sort(names.begin(), names.end());
  std::string liveLeaf = live.substr(live.rfind('/') + 1);
  std::vector<std::string> expected{"other.image.saving-abc123", "test.image", "test.image.saving-toolong1", liveLeaf};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  // Closing gives up the lock but leaves the file on disk, so the next call finds exactly this one
  // to remove.
  imageFileClose(writing);  // the writer is gone now
  EXPECT_EQ(imageFileRemoveStale(image.c_str()), 1);
  EXPECT_FALSE(std::filesystem::exists(live));
}
