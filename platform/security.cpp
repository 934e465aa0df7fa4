// The security switches (file access, image writes, sockets) and the two
// directories. An image can only turn a switch off; turning one on again
// needs the user's three confirmations in a window, and is refused headless.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host.h"
#include "platform/sdl/sdlHost.h"
#include "platform/startup.h"

namespace {

bool fileAccessAllowed = true;
bool imageWriteAllowed = true;
bool socketAccessAllowed = true;
std::string secureDirectory;
std::string userDirectory;

constexpr const char* caption = "Morrow Security Alert";
constexpr const char* secondWarning =
    "WARNING: Untrusted code could WIPE OUT your entire hard disk, STEAL your credit card "
    "information and send your PERSONAL documents to the entire world. Do you really want to "
    "continue?";
constexpr const char* lastWarning =
    "WARNING: This is your last chance. If you proceed you will have to deal with the "
    "implications on your own. WE ARE REJECTING EVERY RESPONSIBILITY IF YOU CLICK ON YES. Do you "
    "want to continue?";

// Answers 1 when the switch ends up as asked and 0 when it was refused. With `sw` false and
// `allowed` true, Yes, Yes, No answers 0 and leaves `sw` false, because it is set only after the
// third Yes.
int32_t request(bool& sw, bool allowed, const char* firstWarning) {
  // Comes before the window check, so asking for what already holds succeeds headless and shows no
  // questions.
  if (allowed == sw) return 1;
  if (!allowed) {
    sw = false;
    return 1;
  }
  if (!sdl::windowOpen()) return 0;
  for (const char* text : {firstWarning, secondWarning, lastWarning})
    if (!sdl::askYesNo(caption, text)) return 0;
  sw = true;
  return 1;
}

// An empty name stays empty: a slash added to it would name the root directory.
std::string withSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// One line of $XDG_CONFIG_HOME/morrow/<name> (~/.config when unset).
std::string configValue(const char* name) {
  std::string base;
  // A variable set to the empty string counts as unset, here and for HOME; with neither there is
  // no file to read and the answer is empty.
  if (const char* x = getenv("XDG_CONFIG_HOME"); x && *x) base = x;
  else if (const char* home = getenv("HOME"); home && *home) base = std::string(home) + "/.config";
  else return {};
  // stdio, not an ifstream: that would set up the C++ locales at every start.
  FILE* in = fopen((base + "/morrow/" + name).c_str(), "r");
  if (!in) return {};
  char* text = nullptr;
  size_t capacity = 0;
  // getline allocates the buffer, which must be freed even when it fails; an empty file gives -1
  // and so an empty line.
  ssize_t n = getline(&text, &capacity, in);
  fclose(in);
  std::string line = n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
  free(text);
  // Only the newline goes; other trailing blanks remain part of the value.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// The first non-empty source wins: option, environment, configuration file, then `fallback`. An
// option "/a" gives "/a/" whatever the environment holds.
std::string chooseDirectory(const char* option, const char* envName, const char* configName,
                            const std::string& fallback) {
  if (option && *option) return withSlash(option);
  if (const char* e = getenv(envName); e && *e) return withSlash(e);
  if (std::string c = configValue(configName); !c.empty()) return withSlash(c);
  return withSlash(fallback);
}

}  // namespace

bool hostFileAccessAllowed() { return fileAccessAllowed; }
bool hostImageWriteAllowed() { return imageWriteAllowed; }
bool hostSocketAccessAllowed() { return socketAccessAllowed; }

int32_t hostRequestFileAccess(bool allowed) {
  return request(fileAccessAllowed, allowed,
                 "WARNING: Re-enabling the ability to access arbitrary files is a serious security "
                 "hazard. Do you want to continue?");
}
int32_t hostRequestImageWrite(bool allowed) {
  return request(imageWriteAllowed, allowed,
                 "WARNING: Re-enabling the ability to write the image is a serious security hazard. "
                 "Do you want to continue?");
}
int32_t hostRequestSocketAccess(bool allowed) {
  return request(socketAccessAllowed, allowed,
                 "WARNING: Re-enabling the ability to use sockets is a serious security hazard. Do "
                 "you want to continue?");
}
// Turning a switch off needs no confirmation, so these three set it directly.
void hostDisableFileAccess() { fileAccessAllowed = false; }
void hostDisableImageWrite() { imageWriteAllowed = false; }
void hostDisableSocketAccess() { socketAccessAllowed = false; }

// The pointer is into the string itself and holds only until readSecuritySettings assigns it
// again.
const char* hostSecureDirectory() { return secureDirectory.c_str(); }
const char* hostUserDirectory() { return userDirectory.c_str(); }

namespace startup {

// Sets the switches straight from the options, with no questions. It must run after setImage,
// whose image directory is the secure directory's fallback, and hostMain calls it before the image
// is loaded.
void readSecuritySettings(const Options& options) {
  fileAccessAllowed = !options.noFileAccess;
  imageWriteAllowed = !options.noImageWrite;
  socketAccessAllowed = !options.noSocketAccess;
  secureDirectory = chooseDirectory(options.secureDirectory, "MORROW_SECURE_DIRECTORY",
                                    "secure-directory", hostImageDirectory());
  const char* home = getenv("HOME");
  // With HOME=/home/u the fallback becomes "/home/u/My Morrow/"; without HOME it is "./My
  // Morrow/", relative to the working directory.
  userDirectory = chooseDirectory(options.userDirectory, "MORROW_USER_DIRECTORY", "user-directory",
                                  std::string(home && *home ? home : ".") + "/My Morrow");
}

}  // namespace startup
