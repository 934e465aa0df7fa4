// Start-up, heap and shutdown on Linux (see startup.h).
#include "platform/startup.h"
#include "platform/terminal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"
#include "platform/imageFile.h"
#include "platform/sdl/sdlHost.h"
#include "platform/version.h"
#include "platform/fileNames.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/processes.h"
#include "vm/memory/collector.h"
#include "vm/memory/imageInfo.h"
#include "vm/memory/imageLoader.h"
#include "vm/memory/objectMemory.h"
#include "vm/jit/jit.h"

namespace startup {

namespace {

std::string imageName, imageDirectory;
std::vector<std::string> imageArguments;
std::string programName;  // argv[0]: the executable when /proc/self/exe cannot be read


constexpr uint32_t imageVersion = 6502;

const char* usage =
    "usage: morrow [options] [image [arguments...]]\n"
    "       morrow --info [--all] IMAGE\n"
    "\n"
    "Runs a Smalltalk image (format 6502): a name ending in .image, or any other\n"
    "existing file. Without one (the first argument a script, FILE.st, or a\n"
    "command for the image, such as eval) it runs the one *.image file in the\n"
    "working directory, else the default image: morrow.image beside the program\n"
    "or, installed, in ../share/morrow/ beside its bin/.\n"
    "Arguments after the image go to the image.\n"
    "\n"
    "options:\n"
    "  -h, --help             show this text and exit\n"
    "  --version              show the version and exit\n"
    "  --info IMAGE           print the image's header and a census of its heap\n"
    "                         (objects and bytes per format and per class, the\n"
    "                         largest objects), and exit; --all lists every class\n"
    "  --headless             run without a window\n"
    "  --trace                print every bytecode executed, with its context, on\n"
    "                         standard error (also MORROW_TRACE=1)\n"
    "  --memory SIZE          heap size in bytes (suffix k, m or g)\n"
    "  --gc-stress N          collect before every allocation, fully every N\n"
    "                         times, verifying the heap (also MORROW_GC_STRESS=N)\n"
#if MORROW_JIT
    "  --jit                  compile hot methods to machine code, the default (also\n"
    "                         MORROW_JIT=1)\n"
    "  --no-jit               interpret every method (also MORROW_JIT=0)\n"
    "  --jit-threshold N      compile a method once entered N times (default 100), 0\n"
    "                         at once (also MORROW_JIT_THRESHOLD=N, which implies --jit)\n"
#endif
    "  --no-file-access       confine files to the user directory\n"
    "  --no-image-write       forbid snapshots and renaming the image\n"
    "  --no-socket-access     forbid network sockets\n"
    "  --secure-dir DIR       the secure directory (default: the image's)\n"
    "  --user-dir DIR         the user directory\n"
    "\n"
    "The directories may also come from MORROW_SECURE_DIRECTORY and\n"
    "MORROW_USER_DIRECTORY, or from the files secure-directory and\n"
    "user-directory in $XDG_CONFIG_HOME/morrow/.\n"
    "\n"
    "The default image reads these arguments (morrow IMAGE help lists them):\n"
    "  eval EXPR, FILE.st [ARG...], filein FILE... [--save | --save-as NEW],\n"
    "  repl (the default at a terminal without a window), run, test, help\n"
    "\n"
    "exit codes: 0 quit, 1 failure to start, 255 fatal error while running\n";

uint32_t swapped(uint32_t w) { return __builtin_bswap32(w); }

// A file too short to hold four bytes at the offset counts as a failure, just like a read error.
bool readWordAt(int fd, off_t offset, uint32_t* word) {
  return pread(fd, word, 4, offset) == 4;
}

// Keeps the final slash: "/a/b.image" gives "/a/", and a name without a slash gives an empty
// string.
std::string directoryOf(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

}  // namespace

// Zero stands for a bad size, so a plain "0" is refused too. "512m" gives 512 times 2^20, which is
// 536870912.
uint64_t parseSize(const char* text) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text, &end, 10);
  // strtoull would accept a minus sign and wrap the number round, so the sign is tested
  // separately.
  if (errno || end == text || text[0] == '-') return 0;
  uint64_t scale = 1;
  if (*end == 'k' || *end == 'K') scale = 1ull << 10, end++;
  else if (*end == 'm' || *end == 'M') scale = 1ull << 20, end++;
  else if (*end == 'g' || *end == 'G') scale = 1ull << 30, end++;
  // Anything after the one suffix letter is refused, "10mb" for example. The bound fits the
  // largest scale, 2^30, and applies with every suffix, so the product below cannot overflow; a
  // number without a suffix may be at most 17179869183.
  if (*end || v > (UINT64_MAX >> 30)) return 0;
  return v * scale;
}

namespace {

// A positive decimal count, digits only (no sign, space or suffix).
bool parseCount(const char* text, uint32_t* count) {
  uint64_t n = 0;
  if (!*text) return false;
  for (const char* c = text; *c; c++) {
    if (*c < '0' || *c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(*c - '0');
    if (n > 0xFFFFFFFFull) return false;
  }
  *count = static_cast<uint32_t>(n);
  return n != 0;
}

// A decimal count that may be 0.
bool parseCountOrZero(const char* text, int64_t* count) {
  uint32_t n = 0;
  if (!strcmp(text, "0")) {
    *count = 0;
    return true;
  }
  if (!parseCount(text, &n)) return false;
  *count = n;
  return true;
}

}  // namespace

// The debug switches that the environment may also give (MORROW_TRACE=1,
// MORROW_GC_STRESS=N); the core reads no environment itself. An option given
// on the command line wins.
static void startCompiler(const Options& o) {
#if MORROW_JIT
  jit::enabled = o.jit != 0;  // unless --no-jit or MORROW_JIT=0
  if (o.jitThreshold >= 0) jit::threshold = static_cast<uint32_t>(o.jitThreshold);
#else
  (void)o;
#endif
}

static void readEnvironment(Options& o) {
  const char* trace = getenv("MORROW_TRACE");
  if (trace && *trace && strcmp(trace, "0") != 0) o.trace = true;
  const char* stress = getenv("MORROW_GC_STRESS");
  if (o.gcStressEvery == 0 && stress && *stress) {
    char* end = nullptr;
    unsigned long n = strtoul(stress, &end, 10);
    if (*end == '\0' && n > 0) o.gcStressEvery = n > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
  }
  const char* jit = getenv("MORROW_JIT");
  if (o.jit < 0 && jit && *jit) o.jit = strcmp(jit, "0") != 0;
  const char* threshold = getenv("MORROW_JIT_THRESHOLD");
  if (o.jitThreshold < 0 && threshold && *threshold && parseCountOrZero(threshold, &o.jitThreshold) && o.jit < 0)
    o.jit = 1;
}

Options parseCommandLine(int argc, char** argv) {
  Options o;
  int i = 1;
  auto value = [&](const char* option) -> const char* {
    if (i + 1 >= argc) {
      o.error = std::string(option) + " needs a value";
      return nullptr;
    }
    return argv[++i];
  };
  for (; i < argc && o.error.empty(); i++) {
    const char* a = argv[i];
    if (a[0] != '-' || a[1] == 0) {
      // --info names one image among its options, in any order.
      if (!o.info) break;
      if (o.imageName) o.error = "--info takes exactly one image: morrow --info [--all] IMAGE";
      o.imageName = a;
      continue;
    }
    if (!strcmp(a, "--")) {
      i++;
      break;
    }
    if (!strcmp(a, "--help") || !strcmp(a, "-h")) o.help = true;
    else if (!strcmp(a, "--version")) o.version = true;
    else if (!strcmp(a, "--info")) o.info = true;
    else if (!strcmp(a, "--all")) o.infoAll = true;
    else if (!strcmp(a, "--headless")) o.headless = true;
    else if (!strcmp(a, "--trace")) o.trace = true;
    else if (!strcmp(a, "--jit")) o.jit = 1;
    else if (!strcmp(a, "--no-jit")) o.jit = 0;
    else if (!strcmp(a, "--jit-threshold")) {
      if (o.jit < 0) o.jit = 1;
      if (const char* v = value(a))
        if (!parseCountOrZero(v, &o.jitThreshold))
          o.error = std::string("--jit-threshold needs a count from 0 to 4294967295, not '") + v + "'";
    }
    else if (!strcmp(a, "--no-file-access")) o.noFileAccess = true;
    else if (!strcmp(a, "--no-image-write")) o.noImageWrite = true;
    else if (!strcmp(a, "--no-socket-access")) o.noSocketAccess = true;
    else if (!strcmp(a, "--secure-dir")) o.secureDirectory = value(a);
    else if (!strcmp(a, "--user-dir")) o.userDirectory = value(a);
    else if (!strcmp(a, "--memory")) {
      if (const char* v = value(a)) {
        o.memory = parseSize(v);
        if (!o.memory) o.error = std::string("bad size for --memory: ") + v;
      }
    } else if (!strcmp(a, "--gc-stress")) {
      if (const char* v = value(a))
        if (!parseCount(v, &o.gcStressEvery))
          o.error = std::string("--gc-stress needs a count from 1 to 4294967295, not '") + v + "'";
    } else {
      o.error = std::string("unknown option ") + a;
    }
  }
  if (!o.error.empty()) return o;
  if (o.info) {
    if (!o.imageName && i < argc) o.imageName = argv[i++];
    if (!o.imageName || i < argc) o.error = "--info takes exactly one image: morrow --info [--all] IMAGE";
    return o;
  }
  if (o.infoAll) {
    o.error = "--all goes with --info: morrow --info --all IMAGE";
    return o;
  }
  if (i < argc) {
    // A script first (#!/usr/bin/env morrow), or a command for the default
    // image (morrow eval EXPR): the image is looked for as when none is
    // named, and that word is its first argument. An image is a name
    // ending in .image, or any other file.
    auto endsWith = [](const char* name, const char* suffix) {
      size_t n = strlen(name), k = strlen(suffix);
      return n > k && !strcmp(name + n - k, suffix);
    };
    struct stat st;
    const char* first = argv[i];
    if (!endsWith(first, ".st") && (endsWith(first, ".image") || stat(first, &st) == 0)) o.imageName = argv[i++];
    for (; i < argc; i++) o.imageArguments.push_back(argv[i]);
  }
  return o;
}

// Looks for a single candidate. With two or more, the directory's reading order would decide which
// one ran, so none is taken and the default image is tried instead. An empty answer means there is
// nothing to run.
std::string searchImage(const std::string& directory, const std::string& defaultImage) {
  std::string found;
  int count = 0;
  if (DIR* d = opendir(directory.empty() ? "." : directory.c_str())) {
    while (dirent* e = readdir(d)) {
      size_t n = strlen(e->d_name);
      // A file named just ".image" does not count; the suffix needs at least one character before
      // it.
      if (n > 6 && !strcmp(e->d_name + n - 6, ".image")) {
        count++;
        found = e->d_name;
      }
    }
    closedir(d);
  }
  if (count == 1) return directory.empty() ? found : directory + "/" + found;
  struct stat st;
  if (!defaultImage.empty() && stat(defaultImage.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    return defaultImage;
  return {};
}

std::string defaultImage() {
  // Beside the program in a build; in share/morrow beside bin/ installed.
  std::string beside = std::string(hostVMDirectory()) + "morrow.image";
  std::string installed = std::string(hostVMDirectory()) + "../share/morrow/morrow.image";
  struct stat st;
  return stat(beside.c_str(), &st) != 0 && stat(installed.c_str(), &st) == 0 ? installed : beside;
}

// In /home/u, "./x.image" becomes "/home/u/x.image". Only leading "./" parts are removed; ".."
// stays in the name. If the working directory cannot be read, the name comes back unchanged.
std::string absoluteName(const std::string& name) {
  if (name.empty() || name[0] == '/') return name;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return name;
  std::string n = name;
  while (n.compare(0, 2, "./") == 0) n.erase(0, 2);
  return std::string(cwd) + "/" + n;
}

namespace {

// Text with no NUL and no control characters but layout: a source file.
bool looksLikeText(const unsigned char* bytes, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (bytes[i] < 0x20 && !strchr("\t\n\r\f", bytes[i])) return false;
  return n > 0;
}

}  // namespace

std::string imageFileProblem(const char* name, uint64_t* size) {
  *size = 0;
  std::string quoted = std::string("'") + name + "'";
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) close(fd), fd = -1, errno = EISDIR;
  if (fd < 0) return "cannot open the image file " + quoted + ": " + strerror(errno);
  *size = static_cast<uint64_t>(st.st_size);
  unsigned char head[4096];
  ssize_t got = pread(fd, head, sizeof head, 0);
  uint32_t first = 0, prefixed = 0;
  bool image = got >= 4 && (memcpy(&first, head, 4), first == imageVersion || swapped(first) == imageVersion);
  image = image || (readWordAt(fd, 512, &prefixed) && (prefixed == imageVersion || swapped(prefixed) == imageVersion));
  close(fd);
  if (image) return {};
  if (got < 0) return "cannot read the image file " + quoted + ": " + strerror(errno);
  if (got == 0) return "the image file " + quoted + " is empty";
  if (looksLikeText(head, static_cast<size_t>(got))) {
    if (head[0] == '"' || memchr(head, '!', static_cast<size_t>(got)))
      return quoted + " looks like Smalltalk source, not an image: build an image from it with "
             "'morrow-bootstrap -o NAME.image " + name + "', or run it as a script (a name ending in .st)";
    return quoted + " is a text file, not an image";
  }
  if (got < 4) return "the image file " + quoted + " is too short to be an image (" + std::to_string(got) + " bytes)";
  return quoted + ": " + memory::versionMismatch(first);
}

uint64_t maxHeapSize() { return memory::objectSpaceLimit - memory::heapBaseAddress - 4096; }

uint64_t wantedHeapSize(uint64_t imageSize) { return std::max<uint64_t>(imageSize * 4, 256ull << 20); }

uint64_t defaultHeapSize(uint64_t imageSize, uint64_t available) {
  constexpr uint64_t mb = 1ull << 20;
  // Room to grow: at least a quarter of the image and 16 MB beyond it.
  uint64_t needed = imageSize + std::max<uint64_t>(imageSize / 4, 16 * mb);
  uint64_t heap = std::min(wantedHeapSize(imageSize), available / 2);
  heap = std::max(heap, needed);
  return std::min(heap, maxHeapSize()) & ~uint64_t{4095};
}

uint64_t availableMemory(uint64_t enough) {
  // Free memory is available memory: when there is enough of it, the
  // kernel need not work out the rest for /proc/meminfo (that read costs
  // more than all the other system calls of a start together).
  struct sysinfo info;
  if (sysinfo(&info) == 0 && uint64_t{info.freeram} * info.mem_unit >= enough)
    return uint64_t{info.freeram} * info.mem_unit;
  if (FILE* f = fopen("/proc/meminfo", "r")) {
    char line[256];
    while (fgets(line, sizeof line, f)) {
      unsigned long long kb;
      if (sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
        fclose(f);
        return kb * 1024;
      }
    }
    fclose(f);
  }
  long pages = sysconf(_SC_AVPHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * pageSize : 1ull << 30;
}

namespace {
// -1 while no lock is held; hostImageFileReplaced then has nothing to move.
int imageLock = -1;
}

bool lockImage(const char* name) {
  // Kept open for the life of the process: the lock ends with it.
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // the open for loading reports the error
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  imageLock = fd;
  return true;
}

namespace {
// Asked of the system when first needed: most starts never need them.
struct HostFacts {
  std::string executable, vmDirectory, osRelease, processor;
};
const HostFacts& hostFacts() {
  static const HostFacts facts = [] {
    HostFacts f;
    std::string exe = programName;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) exe.assign(self, static_cast<size_t>(n));
    f.executable = absoluteName(exe);
    f.vmDirectory = directoryOf(f.executable);
    utsname u;
    if (uname(&u) == 0) f.osRelease = u.release, f.processor = u.machine;
    return f;
  }();
  return facts;
}
}  // namespace

void setImage(const std::string& absoluteImageName, const std::vector<const char*>& arguments,
              const char* program) {
  imageName = absoluteImageName;
  imageDirectory = directoryOf(imageName);
  imageArguments.assign(arguments.begin(), arguments.end());
  if (program) programName = program;
}

}  // namespace startup

// --- host operations ------------------------------------------------------------------
namespace {
// The file a snapshot is about to replace when it is not the one this
// process started on (an image saved under another name).
int claimedFile = -1;

bool sameFile(int fd, const struct stat& file) {
  struct stat held;
  return fd >= 0 && fstat(fd, &held) == 0 && held.st_dev == file.st_dev && held.st_ino == file.st_ino;
}
}  // namespace

bool hostImageFileClaim(const char* target) {
  struct stat file;
  if (stat(target, &file) != 0) return true;  // nobody runs a file that is not there
  int& lock = startup::imageLock;
  if (sameFile(lock, file)) {
    if (flock(lock, LOCK_EX | LOCK_NB) == 0) return true;
    // Converting may have dropped the shared lock; take it back.
    flock(lock, LOCK_SH | LOCK_NB);
  } else {
    int fd = open(target, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      claimedFile = fd;
      return true;
    }
    close(fd);
  }
  fprintf(stderr, "morrow: not saved: the image '%s' is in use by another Morrow\n", target);
  return false;
}

void hostImageFileSaved(const char* target, bool replaced) {
  int& lock = startup::imageLock;
  if (claimedFile >= 0) close(claimedFile);
  claimedFile = -1;
  if (!replaced) {
    if (lock >= 0) flock(lock, LOCK_SH | LOCK_NB);
    return;
  }
  // The running system now belongs to the new file; the old inode's lock
  // goes with its descriptor.
  int fd = open(target, O_RDONLY | O_CLOEXEC);
  if (fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) != 0) {
    close(fd);
    fd = -1;
  }
  if (lock >= 0) close(lock);
  lock = fd;
}

const char* hostImageName() { return startup::imageName.c_str(); }
const char* hostImageDirectory() { return startup::imageDirectory.c_str(); }
const char* hostVMDirectory() { return startup::hostFacts().vmDirectory.c_str(); }

// A name with a '/' replaces the image name; a bare name replaces only its
// last component, so the image stays in its directory.
// While file access is off a new image name must lie beneath the user
// directory like every other file name: the string check of fileNames.h,
// and its directory, resolved, must still be beneath the resolved user
// directory (so a symbolic link cannot lead the snapshot outside).
static bool imageNameConfined(const std::string& name) {
  if (!files::nameAllowed(name, files::NameKind::file)) return false;
  // realpath answers null for a path that does not exist, which counts as a refusal. Only the
  // directory is resolved, so the image file itself may still be missing.
  char* dir = realpath(startup::directoryOf(name).c_str(), nullptr);
  char* user = realpath(hostUserDirectory(), nullptr);
  bool ok = dir && user;
  if (ok) {
    // The added slashes keep "/home/user2" from matching "/home/user", while the user directory
    // itself still passes.
    std::string d = std::string(dir) + "/", u = std::string(user) + "/";
    ok = d.compare(0, u.size(), u) == 0;
  }
  free(dir);
  free(user);
  return ok;
}

bool hostImageNameSet(const char* name, int32_t length) {
  if (!hostImageWriteAllowed() || length <= 0 || length > 4095) return false;
  std::string n(name, static_cast<size_t>(length));
  if (n.find('\0') != std::string::npos) return false;
  size_t slash = startup::imageName.rfind('/');
  if (n.find('/') == std::string::npos && slash != std::string::npos) n = startup::imageName.substr(0, slash + 1) + n;
  n = startup::absoluteName(n);
  if (!hostFileAccessAllowed() && !imageNameConfined(n)) return false;
  startup::imageName = n;
  sdl::setTitle(n.c_str());
  return true;
}

const char* hostAttribute(int32_t n) {
  if (n == 0) return startup::hostFacts().executable.c_str();
  if (n == 1) return startup::imageName.c_str();
  if (n >= 2 && static_cast<size_t>(n - 2) < startup::imageArguments.size())
    return startup::imageArguments[n - 2].c_str();
  if (n == 1001) return "unix";
  if (n == 1002) return startup::hostFacts().osRelease.c_str();
  if (n == 1003) return startup::hostFacts().processor.c_str();
  if (n == 1004) return version::name;
  if (n == 1005) return hostOpenWindow() ? sdl::videoDriver() : nullptr;  // the window system, none when headless
  return nullptr;
}

bool hostDisablePowerManager(int32_t flag) {
  sdl::keepScreenSaverOff(flag != 0);
  return true;
}

// The first size is ignored: the heap is allocated at the desired size or the call fails with
// null.
void* hostAllocateHeap(uint64_t, uint64_t desired) {
  if (!memory::allocateHeap(desired)) return nullptr;
  return memory::memoryBase + memory::heapBase;
}

void hostExit(int32_t code) {
  fflush(stdout);
  fflush(stderr);
  exit(code);
}

namespace {
void vreport(const char* caption, const char* format, va_list args, bool error) {
  // Longer messages are cut to 4095 characters. The text goes to standard error in every case, and
  // to a box as well when a window is open.
  char text[4096];
  vsnprintf(text, sizeof text, format, args);
  fprintf(stderr, "morrow: %s\n", text);
  sdl::showMessageBox(caption, text, error);
}
}  // namespace

// Does not return, because hostExit ends the process.
void hostFatalMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vreport("Morrow!", format, args, true);
  va_end(args);
  hostExit(1);
}

void hostWarningMessage(const char* caption, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vreport(caption, format, args, false);
  va_end(args);
}

int hostMain(int argc, char** argv) {
  using namespace startup;
  Options options = parseCommandLine(argc, argv);
  readEnvironment(options);
  if (!options.error.empty()) {
    fprintf(stderr, "morrow: %s\n%s", options.error.c_str(), "Try 'morrow --help'.\n");
    return 1;
  }
  if (options.help) {
    fputs(usage, stdout);
    return 0;
  }
  if (options.version) {
    printf("%s\n", version::name);
    return 0;
  }
  if (options.info) {
    uint64_t size;
    std::string problem = imageFileProblem(options.imageName, &size);
    if (!problem.empty()) {
      fprintf(stderr, "morrow: %s\n", problem.c_str());
      return 1;
    }
    return memory::printImageInfo(options.imageName, stdout, options.infoAll);
  }
  setImage("", {}, argc > 0 ? argv[0] : nullptr);
  std::string name = options.imageName ? std::string(options.imageName) : searchImage("", defaultImage());
  if (name.empty()) {
    fprintf(stderr, "morrow: no image file: name one, or run where exactly one *.image is\n%s",
            "Try 'morrow --help'.\n");
    return 1;
  }
  // A bare name is made absolute before the image directory and the secure
  // directory are derived from it.
  setImage(absoluteName(name), options.imageArguments, argc > 0 ? argv[0] : nullptr);

  uint64_t imageSize;
  std::string problem = imageFileProblem(hostImageName(), &imageSize);
  if (!problem.empty()) {
    fprintf(stderr, "morrow: %s\n", problem.c_str());
    return 1;
  }
  if (!lockImage(hostImageName())) {
    fprintf(stderr, "morrow: the image '%s' is already in use by another Morrow\n", hostImageName());
    return 1;
  }
  imageFileRemoveStale(hostImageName());
  uint64_t heapSize = options.memory ? options.memory : defaultHeapSize(imageSize, availableMemory(2 * wantedHeapSize(imageSize)));
  if (heapSize > maxHeapSize()) {
    fprintf(stderr, "morrow: --memory above the object space's limit (%llu bytes)\n",
            static_cast<unsigned long long>(maxHeapSize()));
    return 1;
  }
  readSecuritySettings(options);
  if (!loadImageFile(hostImageName(), heapSize)) return 1;
  interp::interruptKeycode = 27;  // Escape interrupts on this host
  terminal::installInterruptKey();
  if (options.gcStressEvery) memory::setGCStressMode(true, options.gcStressEvery);
  // A window when a display can be opened (SDL's own driver choice counts:
  // SDL_VIDEODRIVER=dummy opens one without a display), sized as the image
  // was saved when that is plausible; it opens when first used.
  if (!options.headless && (getenv("DISPLAY") || getenv("WAYLAND_DISPLAY") || getenv("SDL_VIDEODRIVER"))) {
    uint32_t saved = memory::loadedImageHeader.screenSize;
    int32_t width = static_cast<int32_t>(saved >> 16), height = static_cast<int32_t>(saved & 0xFFFF);
    if (width < 64 || height < 64 || width > 8192 || height > 8192) width = 640, height = 480;
    sdl::wantWindow(width, height);
  }
  if (options.trace) interp::traceBytecodes = true;
  startCompiler(options);
  interp::interpret();
  return 0;
}
