// Names, access checks and confinement (see fileNames.h).
#include "platform/fileNames.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host.h"
#include "platform/hostText.h"

namespace files {

bool forceComponentWalk = false;

namespace {

// Set once the kernel answers ENOSYS, so later opens go straight to the component walk.
bool openat2Missing = false;

std::string_view userDirectory() { return hostUserDirectory(); }  // ends with '/'

// The part of a name after the user directory; false when the name is not
// inside it. `directoryItself` is set for the directory's own name (only the
// directory check accepts that).
bool relativeName(std::string_view name, NameKind kind, std::string_view& rest, bool& directoryItself) {
  std::string_view u = userDirectory();
  directoryItself = false;
  // The trailing '/' matters for the prefix test below: with "/home/u/" as the user directory,
  // "/home/u2/x" does not match.
  if (u.size() < 2 || u.back() != '/') return false;  // no user directory: nothing is inside
  if (kind == NameKind::directory && name == u.substr(0, u.size() - 1)) {
    directoryItself = true;
    rest = {};
    return true;
  }
  if (name.substr(0, u.size()) != u) return false;
  rest = name.substr(u.size());
  // Refuses two dots anywhere in the rest, so a plain name such as "a..b" fails too.
  if (rest.find("..") != std::string_view::npos) return false;
  if (rest.find_first_not_of('/') == std::string_view::npos) {
    if (kind == NameKind::file) return false;  // the directory itself is no file
    directoryItself = true;
  }
  return true;
}

// One component at a time from `directory`, following no symbolic link.
int walkBeneath(int directory, std::string_view path, int flags, mode_t mode) {
  // Works on a duplicate, since the loop closes `current` at every step while the caller keeps its
  // own descriptor.
  int current = dup(directory);
  if (current < 0) return -1;
  size_t at = 0;
  while (true) {
    while (at < path.size() && path[at] == '/') at++;
    size_t end = path.find('/', at);
    // Trailing slashes do not count as a further component: in "a/b//", b is the last and gets the
    // caller's flags.
    bool last = end == std::string_view::npos || path.find_first_not_of('/', end) == std::string_view::npos;
    std::string component(path.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (component.empty()) component = ".";
    if (component == "..") {
      close(current);
      // The error openat2 itself gives for a path that leaves the directory.
      errno = EXDEV;
      return -1;
    }
    int next = last ? openat(current, component.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                    : openat(current, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // close() may change errno, and the caller needs the one from openat.
    int saved = errno;
    close(current);
    errno = saved;
    if (next < 0 || last) return next;
    current = next;
    at = end;
  }
}

int openBeneath(int directory, std::string_view path, int flags, mode_t mode) {
  std::string p(path);
  if (p.empty()) p = ".";
  if (!forceComponentWalk && !openat2Missing) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // openat2 rejects a nonzero mode when the flags create nothing.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = syscall(SYS_openat2, directory, p.c_str(), &how, sizeof how);
    // Other errors are final and must not be retried by the walk. EPERM falls back for this call
    // only, as it may concern just this name, while ENOSYS holds for the whole process.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
    if (errno == ENOSYS) openat2Missing = true;
  }
  return walkBeneath(directory, p, flags, mode);
}

int openUserDirectory() {
  return open(std::string(userDirectory()).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

bool hostName(const uint8_t* bytes, size_t length, std::string& name) {
  // An escape stands for one host byte in three characters: longer names
  // cannot fit.
  if (length > 3 * maxNameBytes) return false;
  name = hostText::hostFromImage({reinterpret_cast<const char*>(bytes), length});
  // A NUL would end the name early in c_str(), so the name opened would differ from the name
  // checked.
  return name.size() <= maxNameBytes && name.find('\0') == std::string::npos;
}

bool nameAllowed(std::string_view name, NameKind kind) {
  if (hostFileAccessAllowed()) return true;
  std::string_view rest;
  bool itself;
  return relativeName(name, kind, rest, itself);
}

int openName(const std::string& name, NameKind kind, int flags, mode_t mode) {
  if (hostFileAccessAllowed()) return open(name.c_str(), flags | O_CLOEXEC, mode);
  std::string_view rest;
  bool itself;
  if (!relativeName(name, kind, rest, itself)) return -1;
  // The user directory's own name has no component left to resolve beneath it, so it is opened
  // directly.
  if (itself) return open(std::string(userDirectory()).c_str(), flags | O_CLOEXEC, mode);
  int u = openUserDirectory();
  if (u < 0) return -1;
  int fd = openBeneath(u, rest, flags, mode);
  close(u);
  return fd;
}

Place::~Place() {
  // AT_FDCWD is negative and never owned, and a failed open leaves -1; neither is closed.
  if (owned && directory >= 0) close(directory);
}

// Expects a fresh Place: `directory` is overwritten without closing an earlier descriptor.
bool placeOf(const std::string& name, NameKind kind, Place& place) {
  if (hostFileAccessAllowed()) {
    place.directory = AT_FDCWD;
    place.leaf = name;
    return !name.empty();
  }
  std::string_view rest;
  bool itself;
  if (!relativeName(name, kind, rest, itself)) return false;
  if (itself) {  // the user directory's own entry, by its trusted name
    std::string_view u = userDirectory();
    place.directory = AT_FDCWD;
    place.leaf = std::string(u.substr(0, u.size() - 1));
    return true;
  }
  // Cuts trailing slashes so that the leaf is never empty: "a/b/" gives parent "a" and leaf "b". A
  // rest of slashes alone was handled above, so a last character is always found.
  size_t end = rest.find_last_not_of('/');
  rest = rest.substr(0, end + 1);
  size_t slash = rest.rfind('/');
  std::string_view parent = slash == std::string_view::npos ? std::string_view{} : rest.substr(0, slash);
  place.leaf = std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
  int u = openUserDirectory();
  if (u < 0) return false;
  // Without a parent component the user directory holds the leaf, and its descriptor passes to
  // `place`; otherwise it serves only to open the parent and is closed here.
  if (parent.find_first_not_of('/') == std::string_view::npos) {
    place.directory = u;
  } else {
    place.directory = openBeneath(u, parent, O_PATH | O_DIRECTORY, 0);
    close(u);
  }
  place.owned = true;
  return place.directory >= 0;
}

}  // namespace files
