// Start-up decisions that need no running image: the command line and the
// image's arguments, the image search, heap sizing, the security switches
// and directories, and SecurityPlugin.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "modulesFixture.h"
#include "platform/host.h"
#include "platform/startup.h"
#include "vm/interpreter/interpreter.h"
#include "vm/modules/namedPrimitives.h"

namespace {

// The answer points into the strings of `words`, so that vector must stay alive and unchanged
// while the pointers are in use. No terminating null entry is added; callers pass the vector's
// size as the count.
std::vector<char*> argvOf(std::vector<std::string>& words) {
  std::vector<char*> v;
  for (auto& w : words) v.push_back(w.data());
  return v;
}

// Parsing only fills an Options value; the host's attributes change when setImage is given the
// result, so both halves are checked in that order.
TEST(Startup, OptionsComeBeforeTheImageAndTheRestGoesToTheImage) {
  std::vector<std::string> words = {"morrow", "--headless", "--memory", "64m", "--no-socket-access",
                                    "my.image", "--headless", "two"};
  auto argv = argvOf(words);
  startup::Options o = startup::parseCommandLine(static_cast<int>(argv.size()), argv.data());
  ASSERT_TRUE(o.error.empty()) << o.error;
  EXPECT_TRUE(o.headless);
  EXPECT_TRUE(o.noSocketAccess);
  EXPECT_FALSE(o.noFileAccess);
  // The suffix m multiplies by 2^20, so 64m is 67108864 bytes.
  EXPECT_EQ(o.memory, 64u << 20);
  EXPECT_STREQ(o.imageName, "my.image");
  // The second --headless follows the image name, so it is no longer an option: it and "two" are
  // the image's two arguments.
  ASSERT_EQ(o.imageArguments.size(), 2u);

  // This must precede the host queries below, which answer what it stores. The relative name is
  // made absolute first, so attribute 1 and the image directory both start with the working
  // directory.
  startup::setImage(startup::absoluteName(o.imageName), o.imageArguments, argv[0]);
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  EXPECT_EQ(std::string(hostAttribute(1)), std::string(cwd) + "/my.image");
  EXPECT_EQ(std::string(hostImageDirectory()), std::string(cwd) + "/");
  EXPECT_STREQ(hostAttribute(2), "--headless");
  EXPECT_STREQ(hostAttribute(3), "two");
  // Image arguments start at attribute 2. With two of them, 2 and 3 are filled and 4 answers null,
  // which marks the end.
  EXPECT_EQ(hostAttribute(4), nullptr);
  EXPECT_STREQ(hostAttribute(1001), "unix");
}

// The first word names the image when it ends in .image or is a file;
// otherwise (a script, a command) the image is searched and gets the word.
TEST(Startup, TheFirstWordIsTheImageOnlyWhenItNamesOne) {
  // "missing.image" counts by its ending alone, and /proc/self/status because it is a file without
  // that ending. The last three words must not exist as files in the working directory, or they
  // would count as images too.
  struct Case {
    std::string word;
    bool isImage;
  } cases[] = {{"my.image", true}, {"missing.image", true}, {"/proc/self/status", true},
               {"eval", false}, {"script.st", false}, {"no-such-file", false}};
  for (const Case& c : cases) {
    std::vector<std::string> words = {"morrow", "--headless", c.word, "3 + 4"};
    auto argv = argvOf(words);
    startup::Options o = startup::parseCommandLine(static_cast<int>(argv.size()), argv.data());
    ASSERT_TRUE(o.error.empty()) << o.error;
    EXPECT_EQ(o.imageName != nullptr, c.isImage) << c.word;
    // An image name is taken out of the arguments, leaving only "3 + 4"; any other word stays in
    // front of it, giving two.
    ASSERT_EQ(o.imageArguments.size(), c.isImage ? 1u : 2u) << c.word;
    if (!c.isImage) EXPECT_EQ(o.imageArguments[0], c.word);
  }
}

TEST(Startup, MalformedCommandLines) {
  // The three lines are an option without its value, a negative size and an unknown option. Each
  // has at least two words, so words[1] can label a failure.
  for (std::vector<std::string> words : {std::vector<std::string>{"morrow", "--memory"},
                                         {"morrow", "--memory", "-5", "x.image"},
                                         {"morrow", "--bogus", "x.image"}}) {
    auto argv = argvOf(words);
    EXPECT_FALSE(startup::parseCommandLine(static_cast<int>(argv.size()), argv.data()).error.empty())
        << words[1];
  }
  EXPECT_EQ(startup::parseSize("2k"), 2048u);
  EXPECT_EQ(startup::parseSize("1g"), 1u << 30);
  // An unknown suffix makes the whole size 0 instead of being dropped to give 12.
  EXPECT_EQ(startup::parseSize("12x"), 0u);
}

// The steps build on each other: every search sees the files the earlier steps left in the same
// directory, so their order matters.
TEST(Startup, ImageSearch) {
  // mkdtemp writes the generated name over the X characters, so this must be a writable array and
  // not a string literal.
  char dirTemplate[] = "/tmp/morrowSearchXXXXXX";
  std::string dir = mkdtemp(dirTemplate);
  std::string fallback = dir + "/fallback/morrow.image";
  EXPECT_EQ(startup::searchImage(dir, fallback), "");
  mkdir((dir + "/fallback").c_str(), 0700);
  // The temporary stream is closed at the end of the statement, so the file is on disk before the
  // next search.
  std::ofstream(fallback) << "x";
  EXPECT_EQ(startup::searchImage(dir, fallback), fallback) << "none here: the installed default";
  std::ofstream(dir + "/one.image") << "x";
  // The default image lies in a subdirectory of the searched one and is not counted as a second
  // candidate.
  EXPECT_EQ(startup::searchImage(dir, fallback), dir + "/one.image");
  std::ofstream(dir + "/two.image") << "x";
  EXPECT_EQ(startup::searchImage(dir, fallback), fallback) << "two here: not a choice";
  std::string cmd = "rm -rf " + dir;
  ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST(Startup, DefaultHeapLeavesRoomAndStaysInTheObjectSpace) {
  constexpr uint64_t mb = 1ull << 20;
  struct Case {
    // The pairs include an image larger than the available memory (100 MB against 64 MB) and no
    // available memory at all.
    uint64_t image, available;
  } cases[] = {{4 * mb, 8192 * mb}, {100 * mb, 64 * mb}, {900 * mb, 8192 * mb}, {1 * mb, 0}};
  for (auto [image, available] : cases) {
    uint64_t heap = startup::defaultHeapSize(image, available);
    EXPECT_LE(heap, startup::maxHeapSize()) << image;
    // The room above the image wins over the share of free memory: for 100 MB with 64 MB available
    // the heap must still reach 116 MB. The condition skips images for which the maximum leaves no
    // such room.
    if (image + 16 * mb < startup::maxHeapSize()) EXPECT_GE(heap, image + 16 * mb) << image;
    EXPECT_EQ(heap % 4096, 0u);
  }
  EXPECT_LE(startup::defaultHeapSize(4 * mb, 300 * mb), 150 * mb) << "at most half the free memory";
}

TEST(Security, SwitchesTurnOffFreelyAndHeadlessRefusesTurningOn) {
  startup::Options o;
  o.noImageWrite = true;
  o.userDirectory = "/srv/untrusted";
  // The host functions below answer the state this call sets, and each request changes it for the
  // checks that follow.
  startup::readSecuritySettings(o);
  EXPECT_FALSE(hostImageWriteAllowed());
  EXPECT_TRUE(hostFileAccessAllowed());
  EXPECT_STREQ(hostUserDirectory(), "/srv/untrusted/") << "a slash appended";
  EXPECT_EQ(hostRequestImageWrite(true), 0) << "no window to confirm in";
  EXPECT_FALSE(hostImageWriteAllowed());
  EXPECT_EQ(hostRequestFileAccess(true), 1) << "already on";
  EXPECT_EQ(hostRequestFileAccess(false), 1);
  EXPECT_FALSE(hostFileAccessAllowed());
  EXPECT_FALSE(hostImageNameSet("x.image", 7)) << "image writes off";
}

TEST(Security, DirectoriesFromTheEnvironmentAndTheConfigDirectory) {
  char dirTemplate[] = "/tmp/morrowConfigXXXXXX";
  std::string config = mkdtemp(dirTemplate);
  mkdir((config + "/morrow").c_str(), 0700);
  // The line end in the file must not become part of the directory name, as the comparison below
  // shows.
  std::ofstream(config + "/morrow/user-directory") << "/data/morrow/\n";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("MORROW_SECURE_DIRECTORY", "/etc/secure", 1);
  // Removed so that a value inherited from the surrounding environment cannot decide the result
  // instead of the file.
  unsetenv("MORROW_USER_DIRECTORY");
  startup::readSecuritySettings(startup::Options{});
  EXPECT_STREQ(hostSecureDirectory(), "/etc/secure/");
  EXPECT_STREQ(hostUserDirectory(), "/data/morrow/") << "taken unchanged";
  unsetenv("MORROW_SECURE_DIRECTORY");
  unsetenv("XDG_CONFIG_HOME");
  std::string cmd = "rm -rf " + config;
  ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST(Security, SecurityPluginAnswersTheSwitchAndDirectories) {
  modulestest::buildHeap();
  // Fresh default options replace the switches that earlier tests in this process may have turned
  // off; the first check needs image writing on.
  startup::readSecuritySettings(startup::Options{});
  using modulestest::callNamed;
  using modulestest::namedPrimitiveMethod;
  ASSERT_TRUE(callNamed(namedPrimitiveMethod("SecurityPlugin", "primitiveCanWriteImage")));
  EXPECT_EQ(interp::stackTop(), memory::trueObject);
  ASSERT_TRUE(callNamed(namedPrimitiveMethod("SecurityPlugin", "primitiveDisableImageWrite")));
  ASSERT_TRUE(callNamed(namedPrimitiveMethod("SecurityPlugin", "primitiveCanWriteImage")));
  EXPECT_EQ(interp::stackTop(), memory::falseObject);
  ASSERT_TRUE(callNamed(namedPrimitiveMethod("SecurityPlugin", "primitiveGetUntrustedUserDirectory")));
  oop s = interp::stackTop();
  // The string's bytes begin after a 4-byte header, and the length comes from the object, so no
  // terminating null is needed.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(memory::pointerForOop(s + 4)), memory::byteSizeOf(s)),
            hostUserDirectory());
}

}  // namespace
