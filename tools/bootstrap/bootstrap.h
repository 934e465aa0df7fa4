// The bootstrap compiler as a library: compile chunk-format sources into an
// image, or list their compiled methods.
#pragma once

#include <string>
#include <vector>

#include "tools/bootstrap/classModel.h"
#include "tools/bootstrap/imageBuilder.h"
#include "tools/bootstrap/imageFile.h"

namespace bootstrap {

struct Options {
  std::vector<std::string> sources;
  std::string output;
  std::string sourcesOutput;  // the sources file to write; empty: beside the image (sourcesFileFor)
  bool disassemble = false;
  ImageOptions image;
  ImageFileOptions file;
  GeneratorOptions generator;
};

// NAME.sources for NAME.image (any other name gets .sources appended).
std::string sourcesFileFor(const std::string& imagePath);

// Reads, resolves and compiles the sources into `model`. With `sources`, it
// receives the text of the sources file and methods get pointers into it.
bool compileSources(const Options& options, ClassModel& model, Diagnostics& diag,
                    std::string* sources = nullptr);

// Every compiled method as the disassembler shows it.
std::string disassembleModel(const ClassModel& model);

// The whole run: compile, build, write (or disassemble to stdout). Errors
// are printed to stderr; answers the process exit code.
int run(const Options& options);

// Parses the command line; false with `error` set (or `help` for --help).
bool parseCommandLine(int argc, char** argv, Options& options, std::string& error, bool& help);
extern const char* usageText;

}  // namespace bootstrap
