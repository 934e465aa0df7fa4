// Start-up on Linux: the command line, the image search, the one-instance
// lock, the heap size, and the ways the program ends.
//
//   morrow [options] [image [arguments...]]
// Options come before the image name; everything after it goes to the image
// as system attributes (1 the image name, 2 and up its arguments).
//
// Exit codes: 0 normal quit (or --help, --version); 1 every failure to start
// (bad options, no image, an unreadable, foreign or truncated image, the
// image already in use) and fatal host errors; 255 fatal interpreter errors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace startup {

struct Options {
  bool help = false, version = false, headless = false;
  bool info = false, infoAll = false;  // --info [--all] IMAGE
  bool trace = false;  // print every bytecode executed (interp::traceBytecodes)
  bool noFileAccess = false, noImageWrite = false, noSocketAccess = false;
  uint64_t memory = 0;  // heap bytes; 0 = computed
  int jit = -1;  // --jit 1, --no-jit 0, -1 unset (off)
  int64_t jitThreshold = -1;  // --jit-threshold N: entries before a method is compiled (-1: default)
  uint32_t gcStressEvery = 0;  // --gc-stress N: 0 = off, else a full collection every N
  const char* secureDirectory = nullptr;
  const char* userDirectory = nullptr;
  const char* imageName = nullptr;  // as given; nullptr = search
  std::vector<const char*> imageArguments;
  std::string error;  // set when the command line is wrong
};

Options parseCommandLine(int argc, char** argv);
// "64m", "1g", "500000" -> bytes; 0 for a malformed size.
uint64_t parseSize(const char* text);

// The image to run when none is named: exactly one *.image in `directory`,
// else `defaultImage` if it exists; empty when neither.
std::string searchImage(const std::string& directory, const std::string& defaultImage);
// The default image: morrow.image beside the program, else (installed) in
// ../share/morrow/ beside its bin/.
std::string defaultImage();
// `name` made absolute against the working directory (no symbolic links
// resolved, so the image directory is the one the user named).
std::string absoluteName(const std::string& name);

// Why `name` cannot run as an image (unreadable, empty, Smalltalk source,
// another version), in words for "morrow: ..."; empty for a 6502 image
// (either byte order, at 0 or after a 512-byte prefix). *size is the file's.
std::string imageFileProblem(const char* name, uint64_t* size);

// The default heap size: room for the image to grow (wantedHeapSize), at
// most half the available memory but never less than the image needs plus
// room, never above the object space's limit.
uint64_t wantedHeapSize(uint64_t imageSize);
uint64_t defaultHeapSize(uint64_t imageSize, uint64_t availableMemory);
// The memory available to this process; any answer of `enough` or more
// may stand for a larger one.
uint64_t availableMemory(uint64_t enough);
uint64_t maxHeapSize();

// Takes a shared advisory lock on the image file for this process's
// lifetime: any number of Morrows may run one image, but a snapshot replaces
// the file only while no other holds it (hostImageFileClaim). False when
// another process holds it exclusively (it is saving it).
bool lockImage(const char* name);

// Records the image name and its arguments for hostImageName and hostAttribute.
void setImage(const std::string& absoluteImageName, const std::vector<const char*>& arguments,
              const char* executable);
void readSecuritySettings(const Options& options);

}  // namespace startup
