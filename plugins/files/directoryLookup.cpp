// The directory enumeration cache (see directoryLookup.h), entry times and
// the conversion to seconds since 1901.
#include "plugins/files/directoryLookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/host.h"
#include "platform/fileNames.h"
#include "plugins/files/filePlugin.h"

namespace files {

namespace {

// A single search is shared by all callers; the path, index and confinement below describe it and
// mean something only while this is not null.
DIR* search = nullptr;
std::string searchPath;
// The index of the entry last asked for, counted from 1 without the dot entries.
int64_t searchIndex = 0;
bool searchConfined = false;  // opened beneath the user directory

bool isDot(const char* name) { return !strcmp(name, ".") || !strcmp(name, ".."); }

// The next entry of the search other than "." and "..", or nullptr.
dirent* nextEntry() {
  while (dirent* e = readdir(search))
    if (!isDot(e->d_name)) return e;
  return nullptr;
}

// The name is filled in first, so an entry whose status cannot be read is still listed, with zero
// times and size and not as a directory.
void describe(const dirent* e, DirectoryEntry& entry) {
  entry = DirectoryEntry{};
  entry.name = e->d_name;
  // Confined listings describe a symbolic link itself, never what lies
  // outside; open listings describe the target where there is one.
  struct statx st {};
  unsigned mask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME;
  // Names are resolved against the open directory itself, so the result does not depend on the
  // path still leading there.
  int at = dirfd(search);
  // With access on, the first call follows links; a dangling link makes it fail, and the second
  // call then describes the link.
  bool known = (hostFileAccessAllowed() && statx(at, e->d_name, 0, mask, &st) == 0) ||
               statx(at, e->d_name, AT_SYMLINK_NOFOLLOW, mask, &st) == 0;
  if (!known) return;
  entry.directory = S_ISDIR(st.stx_mode);
  entry.size = entry.directory ? 0 : st.stx_size;
  // Not every file system records a birth time; the returned mask tells whether it is there, and
  // the status change time stands in otherwise.
  const statx_timestamp& born = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime;
  entry.creationTime = localSecondsSince1901(born.tv_sec);
  entry.modificationTime = localSecondsSince1901(st.stx_mtime.tv_sec);
}

}  // namespace

void forgetDirectorySearch() {
  // closedir also closes the descriptor that fdopendir took over.
  if (search) closedir(search);
  search = nullptr;
  searchPath.clear();
  searchIndex = 0;
}

LookupResult lookupEntry(const std::string& path, int64_t index, DirectoryEntry& entry) {
  if (index < 1) return LookupResult::noMore;
  dirent* e = nullptr;
  // A search opened while file access was on is not continued once it is off.
  bool confined = !hostFileAccessAllowed();
  // After entry 4 of a path, a request for 5 costs one step, while 4 again or 7 reopens the
  // directory. An empty path always reopens.
  if (search && !path.empty() && path == searchPath && index == searchIndex + 1 &&
      (searchConfined || !confined)) {
    searchIndex = index;
    e = nextEntry();
  } else {
    forgetDirectorySearch();
    int fd = openName(path.empty() ? std::string("/") : path, NameKind::directory,
                      O_RDONLY | O_DIRECTORY);
    if (fd < 0) return LookupResult::badPath;
    search = fdopendir(fd);
    if (!search) {
      // fdopendir takes ownership of the descriptor only when it succeeds.
      close(fd);
      return LookupResult::badPath;
    }
    searchPath = path;
    // Must be stored before the loop, which counts index down to 1. For index 3 the loop reads
    // entry 1 and then steps twice.
    searchIndex = index;
    searchConfined = confined;
    for (e = nextEntry(); e && index > 1; index--) e = nextEntry();
  }
  if (!e) {
    forgetDirectorySearch();
    return LookupResult::noMore;
  }
  describe(e, entry);
  return LookupResult::entry;
}

// Works modulo 2^32, so the count wraps in February 2037. A month outside 1 to 12 contributes no
// days.
uint32_t secondsSince1901(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                          int32_t second) {
  static constexpr uint32_t daysBefore[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  uint32_t d = static_cast<uint32_t>(year - 1901);
  uint32_t m = month >= 1 && month <= 12 ? static_cast<uint32_t>(month) : 0;
  uint32_t s = (((daysBefore[m] + static_cast<uint32_t>(day)) * 24 + static_cast<uint32_t>(hour)) * 60 +
                static_cast<uint32_t>(minute)) * 60 + static_cast<uint32_t>(second);
  // d / 4 counts the leap days of finished years: 0 for 1904, 1 for 1905. One day is taken off
  // because days count from 1, so 1 January 1901 gives 0.
  s += (365 * d + d / 4) * 86400 - 86400;
  // The current year's own leap day counts from March on. Testing by 4 alone is right from 1901 to
  // 2099, as 2000 was a leap year.
  if (m > 2 && year % 4 == 0) s += 86400;
  return s;
}

uint32_t localSecondsSince1901(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm local {};
  // tm_year counts from 1900 and tm_mon from 0, hence the adjustments here and below.
  if (!localtime_r(&t, &local) || local.tm_year + 1900 < 1901) return 0;
  return secondsSince1901(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec);
}

}  // namespace files
