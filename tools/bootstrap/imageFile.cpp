// Image file writer.
#include "tools/bootstrap/imageFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace bootstrap {

namespace {

// Turns an object space into a flat byte string, then saves such a string as a separate step.
// imageBytes emits the optional preamble, a sixteen-word header and the object words.
// Little-endian output copies the words in one block; big-endian output first walks the objects to
// mark the words that must not be reversed. The host is taken to be little-endian, since unswapped
// words go out in memory order.
uint32_t swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

void put(std::string& out, uint32_t v, bool big) {
  if (big) v = swap32(v);
  out.append(reinterpret_cast<const char*>(&v), 4);
}

}  // namespace

std::string imageBytes(const ObjectSpace& space, oop specialObjects, const ImageFileOptions& options) {
  std::string out;
  if (options.preamble) {
    std::string line = "#!/usr/bin/env morrow\n";
    out = line;
    out.resize(preambleSize, '\0');
  }
  bool big = options.bigEndian;
  uint32_t dataSize = static_cast<uint32_t>(space.words.size() * 4);
  uint32_t seed = space.hashSeed ? space.hashSeed : 1;
  uint32_t header[16] = {imageVersion, imageHeaderSize, dataSize, space.base, specialObjects, seed,
                         options.screenSize, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (uint32_t w : header) put(out, w, big);
  if (!big) {
    out.append(reinterpret_cast<const char*>(space.words.data()), dataSize);
    return out;
  }
  // Mark the words that keep their byte order: bodies of byte objects and
  // the bytecodes of methods.
  std::vector<bool> keep(space.words.size(), false);
  oop end = space.end();
  oop chunk = space.base;
  while (chunk < end) {
    uint32_t first = space.word(chunk);
    uint32_t type = first & 3;
    // A chunk starts at its lowest header word, whose low two bits tell how many words precede the
    // base header: two for 0, one for 1, otherwise none.
    oop o = type == 0 ? chunk + 8 : type == 1 ? chunk + 4 : chunk;
    uint32_t h = space.word(o);
    uint32_t bytes = (h & 3) == 0 ? space.word(o - 8) & ~3u : h & 0xFC;
    uint32_t format = (h >> 8) & 15;
    if (format >= 8) {
      oop from = o + 4;
      // A method's bytecodes follow its header word and literals. With 3 literals the kept range
      // starts at o + 4 + 16.
      if (format >= 12) from += 4 * (1 + ((space.word(o + 4) >> 10) & 0xFF));
      for (oop a = from; a < o + bytes; a += 4) keep[(a - space.base) / 4] = true;
    }
    chunk = o + bytes;
  }
  for (size_t i = 0; i < space.words.size(); ++i) {
    uint32_t w = space.words[i];
    if (keep[i]) out.append(reinterpret_cast<const char*>(&space.words[i]), 4);
    else put(out, w, true);
  }
  return out;
}

bool writeImageFile(const std::string& path, const std::string& bytes, std::string& error) {
  std::string temp = path + ".tmp";
  FILE* fp = std::fopen(temp.c_str(), "wb");
  if (!fp) {
    error = temp + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
  // fclose comes first in the expression so the file is closed even after a short write, and
  // buffered data that fails to flush also counts as failure.
  ok = std::fclose(fp) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(errno);
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace bootstrap
