// Image-file operations over POSIX descriptors, or over bytes in memory.
#include "platform/imageFile.h"

#include "platform/fullWrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Gives the loader and the snapshot writer one handle for reading, writing, seeking and mapping,
// backed by a descriptor or by bytes in memory; a negative fd selects the memory branch. A safe
// save runs imageFileCreateBeside, the writes, imageFileSync and then imageFileReplace. The
// temporary file's lock belongs to its open descriptor, so once imageFileClose has run,
// imageFileRemoveStale in another process may take a file not yet renamed for an abandoned one.
struct ImageFile {
  int fd;                      // -1 for a memory file
  const uint8_t* bytes;        // memory file contents
  uint64_t size;               // memory file length
  uint64_t position;           // memory file position
};

// Without a "w" the file is opened for reading only, so "r+" gives no write access.
ImageFile* imageFileOpen(const char* name, const char* mode) {
  if (strchr(mode, 'a')) return nullptr;
  int flags = strchr(mode, 'w') ? O_RDWR | O_CREAT | O_TRUNC : O_RDONLY;
  int fd = open(name, flags | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  return new ImageFile{fd, nullptr, 0, 0};
}

ImageFile* imageFileOpenMemory(const void* bytes, size_t size) {
  return new ImageFile{-1, static_cast<const uint8_t*>(bytes), size, 0};
}

// Null is accepted. The bytes behind a memory handle are not freed, as they belong to the caller.
void imageFileClose(ImageFile* file) {
  if (!file) return;
  if (file->fd >= 0) close(file->fd);
  delete file;
}

size_t imageFileRead(void* buffer, size_t size, size_t count, ImageFile* file) {
  if (size == 0) return 0;
  uint64_t wanted = uint64_t{size} * count;
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t got = 0;
  if (file->fd < 0) {
    // A seek may have put the position past the end; that counts as nothing left rather than
    // wrapping to a huge unsigned number.
    uint64_t left = file->position < file->size ? file->size - file->position : 0;
    got = wanted < left ? wanted : left;
    if (got) memcpy(out, file->bytes + file->position, got);
    file->position += got;
  } else {
    while (got < wanted) {
      // Each call asks for at most 1 GiB, and the loop joins the pieces.
      size_t chunk = wanted - got > (1u << 30) ? (1u << 30) : static_cast<size_t>(wanted - got);
      ssize_t n = read(file->fd, out + got, chunk);
      if (n < 0 && errno == EINTR) continue;
      // End of file and a real error both stop here, and what was already read still counts.
      if (n <= 0) break;
      got += static_cast<uint64_t>(n);
    }
  }
  // A trailing partial element is dropped from the count, though its bytes are in the buffer and
  // the position has passed them: 10 bytes read as elements of 4 answer 2.
  return static_cast<size_t>(got / size);
}

size_t imageFileWrite(const void* buffer, size_t size, size_t count, ImageFile* file) {
  if (size == 0 || file->fd < 0) return 0;
  return static_cast<size_t>(hostio::writeFully(file->fd, buffer, uint64_t{size} * count) / size);
}

uint64_t imageFilePosition(ImageFile* file) {
  if (file->fd < 0) return file->position;
  off_t p = lseek(file->fd, 0, SEEK_CUR);
  return p < 0 ? 0 : static_cast<uint64_t>(p);
}

void imageFileSeek(ImageFile* file, uint64_t position) {
  if (file->fd < 0)
    file->position = position;
  else
    lseek(file->fd, static_cast<off_t>(position), SEEK_SET);
}

uint64_t imageFileSize(ImageFile* file) {
  if (file->fd < 0) return file->size;
  struct stat st;
  return fstat(file->fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool imageFileMapAt(ImageFile* file, void* address, uint64_t offset, uint64_t bytes) {
  if (file->fd < 0 || bytes == 0) return false;
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  // mmap works in whole pages, so the mapping starts lead bytes early in both the file and memory.
  // With 4096-byte pages, offset 10000 and 5000 bytes, lead is 1808, the file is mapped from 8192,
  // and length rounds 6808 up to 8192.
  const uint64_t lead = offset % page;
  const auto at = reinterpret_cast<uintptr_t>(address);
  if (at % page != lead) return false;
  void* start = reinterpret_cast<void*>(at - lead);
  const size_t length = static_cast<size_t>((lead + bytes + page - 1) / page * page);
  if (mmap(start, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, file->fd,
           static_cast<off_t>(offset - lead)) != MAP_FAILED)
    return true;
  // A failed fixed mapping may have left a hole: fresh zero pages fill it.
  mmap(start, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
  return false;
}

namespace {
// Shared by the creating and the cleaning side, which must agree on the name: the image's leaf,
// this suffix and six characters filled in by mkostemp.
constexpr const char* savingSuffix = ".saving-";
constexpr int retriesOfAFreshName = 8;

// The temporary file is locked for as long as its writer lives, so a later
// start tells a live writer's file from one left by a killed save.
int createLockedBeside(const std::string& pattern, std::string* temporaryName) {
  for (int attempt = 0; attempt < retriesOfAFreshName; ++attempt) {
    // mkostemp overwrites the X's in place, so each attempt needs a fresh, writable, terminated
    // copy of the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    // A start may have taken the file for stale before the lock was ours.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 && st.st_nlink > 0) {
      *temporaryName = buffer.data();
      return fd;
    }
    close(fd);
  }
  return -1;
}
}  // namespace

ImageFile* imageFileCreateBeside(const char* name, std::string* temporaryName) {
  int fd = createLockedBeside(std::string(name) + savingSuffix + "XXXXXX", temporaryName);
  if (fd < 0) return nullptr;
  struct stat old;
  mode_t mode = stat(name, &old) == 0 ? (old.st_mode & 07777) : 0644;
  // mkostemp creates the file readable and writable by its owner alone, so the wanted bits are set
  // explicitly; fchmod is not narrowed by the umask.
  fchmod(fd, mode);
  return new ImageFile{fd, nullptr, 0, 0};
}

int imageFileRemoveStale(const char* name) {
  std::string path(name);
  size_t slash = path.rfind('/');
  // The directory of "a.image" is ".", of "/a.image" it is "/", and of "/x/a.image" it is "/x".
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + savingSuffix;
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  int removed = 0;
  while (dirent* entry = readdir(d)) {
    std::string leaf = entry->d_name;
    // The exact length and the full prefix keep out the image itself and the temporary files of
    // images with longer names.
    if (leaf.size() != prefix.size() + 6 || leaf.compare(0, prefix.size(), prefix) != 0) continue;
    std::string file = dir + "/" + leaf;
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO of that name from stalling
    // the start.
    int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat held, named;
    // Unlocked means its writer is gone; the name must still be this file.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        lstat(file.c_str(), &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev &&
        unlink(file.c_str()) == 0)
      ++removed;
    close(fd);
  }
  closedir(d);
  return removed;
}

// A memory handle answers false, having no disk file to flush.
bool imageFileSync(ImageFile* file) { return file->fd >= 0 && fsync(file->fd) == 0; }

bool imageFileReplace(const char* from, const char* to) {
  // rename works only within one file system, which is why the temporary file is created in the
  // target's own directory.
  if (rename(from, to) != 0) return false;
  // The rename itself must reach the disk too: flush the directory.
  std::string dir(to);
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  return true;
}

void imageFileRemove(const char* name) { unlink(name); }
