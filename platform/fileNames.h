// File and directory names from the image, the access checks, and the
// confinement of names to the user directory while file access is off:
// the file plugins' names and the image name start-up is asked to save to.
//
// Names are the image's characters converted to UTF-8, with the escape of
// platform/hostText.h for bytes the image has no character for; '/' is the
// delimiter. With file
// access off a name must pass the string checks (it begins with the user
// directory and holds no ".." after it) and is then resolved beneath the
// user directory (openat2 with RESOLVE_BENEATH, or a component walk that
// follows no symbolic link where openat2 is missing), so neither ".." nor a
// symbolic link reaches outside it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace files {

// The host's limit on a path (PATH_MAX without the terminator).
constexpr size_t maxNameBytes = 4095;

// The image's characters as a host name (platform/hostText.h): false for a
// NUL byte or a name longer than the host's limit.
bool hostName(const uint8_t* bytes, size_t length, std::string& name);

enum class NameKind { file, directory };

// The string checks alone: true when file access is on, else the rules of
// the file check (open, delete, rename) or the directory check (create,
// delete, lookup).
bool nameAllowed(std::string_view name, NameKind kind);

// Opens a name that passed nameAllowed, confined while file access is off.
// Answers the descriptor or -1.
int openName(const std::string& name, NameKind kind, int flags, mode_t mode = 0);

// The directory holding a name's last component, and that component: for
// the *at() calls of delete, rename and directory create and remove.
struct Place {
  int directory = -1;  // AT_FDCWD when not confined
  std::string leaf;
  bool owned = false;
  Place() = default;
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place();
};
// False when the name fails the checks or its directory cannot be reached.
bool placeOf(const std::string& name, NameKind kind, Place& place);

// Tests: resolve with the component walk even where openat2 exists.
extern bool forceComponentWalk;

}  // namespace files
