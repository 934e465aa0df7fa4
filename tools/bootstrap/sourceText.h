// Source files, chunks and error reports of the bootstrap compiler.
//
// A chunk is the text between two "!" of a file, with "!!" read as one "!".
// Every chunk keeps a map from its own offsets to offsets in its file, so an
// error anywhere is reported as file:line:column with the source line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bootstrap {

struct SourceFile {
  std::string name;
  std::string text;
  std::vector<uint32_t> lineStarts;  // offset of each line's first byte
  int64_t sourcesBase = -1;          // offset of the text in the sources file written, or -1
};

// Loads a file; false (with a message in `error`) when it cannot be read.
bool loadSourceFile(const std::string& path, SourceFile& file, std::string& error);
// A file from text in memory (tests, synthesised methods).
SourceFile sourceFromText(std::string name, std::string text);

struct Chunk {
  const SourceFile* file = nullptr;
  std::string text;
  std::vector<uint32_t> fileOffsets;  // fileOffsets[i] = file offset of text[i]; one extra at end
  uint32_t fileOffset(size_t chunkOffset) const {
    return fileOffsets[chunkOffset < fileOffsets.size() ? chunkOffset : fileOffsets.size() - 1];
  }
};

// Splits a file into chunks. Whitespace-only chunks are kept (as empty text)
// because an empty chunk ends a run of method chunks.
std::vector<Chunk> splitChunks(const SourceFile& file);

// A whole text as one chunk (for sources without "!" framing).
Chunk wholeTextChunk(const SourceFile& file);

// Error collection. Reports look like
//   kernel.st:12:7: error: undeclared variable 'Foo'
//       ^ Foo bar
//         ^
struct Diagnostics {
  std::vector<std::string> messages;
  int errorCount = 0;
  void error(const SourceFile* file, uint32_t fileOffset, std::string_view message);
  void error(const Chunk& chunk, size_t chunkOffset, std::string_view message) {
    error(chunk.file, chunk.fileOffset(chunkOffset), message);
  }
  void plainError(std::string_view message);  // not tied to a place in a file
};

}  // namespace bootstrap
