// Source files, chunk splitting and error reports.
#include "tools/bootstrap/sourceText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/hostText.h"

namespace bootstrap {

namespace {
// Source text is UTF-8 and becomes the image's characters as the image
// reads text (platform/hostText.h): the character at t[i] (advancing i)
// is appended to the chunk, each of its characters mapped to its bytes.
void appendCharacter(Chunk& c, const std::string& t, size_t& i) {
  const size_t start = i;
  // A byte that does not decode is taken alone, so `i` moves on by at least one and the callers'
  // loops end.
  if (static_cast<uint8_t>(t[i]) < 0x80 || hostText::decodeUtf8(t, i) < 0) i = start + 1;
  const std::string image = hostText::imageFromHost(std::string_view(t).substr(start, i - start));
  for (size_t k = 0; k < image.size(); ++k) {
    c.text += image[k];
    // Keeps fileOffsets parallel to text. A single image character points at the first byte of its
    // source; otherwise every three image characters stand for one source byte.
    c.fileOffsets.push_back(static_cast<uint32_t>(start + (image.size() == 1 ? 0 : k / 3)));
  }
}

void indexLines(SourceFile& f) {
  f.lineStarts.clear();
  // The first entry means the list is never empty, which Diagnostics::error relies on.
  f.lineStarts.push_back(0);
  for (size_t i = 0; i < f.text.size(); ++i)
    if (f.text[i] == '\n') f.lineStarts.push_back(static_cast<uint32_t>(i + 1));
}
}  // namespace

bool loadSourceFile(const std::string& path, SourceFile& file, std::string& error) {
  // Binary mode keeps offsets equal to byte positions in the file.
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  file.name = path;
  file.text.clear();
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) file.text.append(buf, n);
  // Must be asked before fclose, after which the stream is gone.
  bool bad = std::ferror(fp);
  std::fclose(fp);
  if (bad) {
    error = path + ": read error";
    return false;
  }
  indexLines(file);
  return true;
}

SourceFile sourceFromText(std::string name, std::string text) {
  SourceFile f{std::move(name), std::move(text), {}};
  indexLines(f);
  return f;
}

std::vector<Chunk> splitChunks(const SourceFile& file) {
  std::vector<Chunk> chunks;
  Chunk current;
  // Chunks point to the file and do not copy it, so it must outlive them and stay in place.
  current.file = &file;
  const std::string& t = file.text;
  auto finish = [&](uint32_t endOffset) {
    // The extra entry gives an error at the very end of a chunk a place in the file.
    current.fileOffsets.push_back(endOffset);
    chunks.push_back(std::move(current));
    current = Chunk{};
    current.file = &file;
  };
  size_t i = 0;
  while (i < t.size()) {
    if (t[i] == '!') {
      if (i + 1 < t.size() && t[i + 1] == '!') {
        // "a!!b!" gives the text "a!b" with offsets 0, 1, 3 and the end entry 4.
        current.text += '!';
        current.fileOffsets.push_back(static_cast<uint32_t>(i));
        i += 2;
        continue;
      }
      finish(static_cast<uint32_t>(i));
      ++i;
      continue;
    }
    appendCharacter(current, t, i);
  }
  bool trailing = std::any_of(current.text.begin(), current.text.end(),
                              [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
  // Blank text after the last "!" makes no chunk, so a final newline adds nothing.
  if (trailing) finish(static_cast<uint32_t>(t.size()));
  return chunks;
}

Chunk wholeTextChunk(const SourceFile& file) {
  Chunk c;
  c.file = &file;
  for (size_t i = 0; i < file.text.size();) appendCharacter(c, file.text, i);
  c.fileOffsets.push_back(static_cast<uint32_t>(file.text.size()));
  return c;
}

void Diagnostics::error(const SourceFile* file, uint32_t offset, std::string_view message) {
  ++errorCount;
  if (!file) {
    plainError(message);
    // plainError counts the error as well, so this keeps it at one.
    --errorCount;
    return;
  }
  auto it = std::upper_bound(file->lineStarts.begin(), file->lineStarts.end(), offset);
  size_t line = static_cast<size_t>(it - file->lineStarts.begin());  // 1-based
  uint32_t start = file->lineStarts[line - 1];
  size_t end = file->text.find('\n', start);
  if (end == std::string::npos) end = file->text.size();
  std::string sourceLine = file->text.substr(start, end - start);
  if (!sourceLine.empty() && sourceLine.back() == '\r') sourceLine.pop_back();
  size_t column = offset - start + 1;
  std::string caret;
  // Tabs are copied so that the caret lines up with the source line at any tab width.
  for (size_t k = 0; k + 1 < column && k < sourceLine.size(); ++k)
    caret += sourceLine[k] == '\t' ? '\t' : ' ';
  std::string m = file->name + ":" + std::to_string(line) + ":" + std::to_string(column) +
                  ": error: " + std::string(message) + "\n    " + sourceLine + "\n    " + caret +
                  "^";
  messages.push_back(std::move(m));
}

void Diagnostics::plainError(std::string_view message) {
  ++errorCount;
  messages.push_back("morrow-bootstrap: error: " + std::string(message));
}

}  // namespace bootstrap
