// Code generator: turns a parsed method into the header fields, literal
// frame and bytecodes of a compiled method, using the shared bytecode table.
//
// Temporaries: the method's arguments, then its temporaries, then the
// arguments and temporaries of every block (inlined or not) and hidden loop
// limits, all in the home context as in the classic compiler. Block
// temporaries are set to nil each time their block starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/bootstrap/ast.h"
#include "tools/bootstrap/literals.h"
#include "tools/bootstrap/sourceText.h"

namespace bootstrap {

// What a method may see besides its temporaries: the instance variables of
// its class (all of them, in field order) and the shared variables (class
// variables of the class and its superclasses, then globals).
struct ClassScope {
  std::string className;  // for messages
  bool meta = false;
  const std::vector<std::string>* instanceVariables = nullptr;
  // Fills `binding` with a variable literal for `name`; false if undeclared.
  bool (*lookupShared)(const void* context, const std::string& name, Literal& binding) = nullptr;
  const void* context = nullptr;
};

struct GeneratorOptions {
  bool combinedArithmetic = true;  // bytecodes 138-143
  bool quickMethods = true;        // primitives 256-519 for ^self, ^constant, ^instVar
};

struct CompiledMethodData {
  std::string selector;
  int argumentCount = 0;
  int temporaryCount = 0;  // arguments included
  bool largeContext = false;
  int primitive = 0;
  int frameSize = 0;  // temporaries plus deepest stack, for the large-context decision
  std::vector<Literal> literals;
  std::vector<uint8_t> bytecodes;
  // Filled from the method's chunk, not by the generator: its protocol and
  // the position of its source in the sources file (-1: none).
  std::string category;
  int64_t sourcePosition = -1;

  // The header as an integer (before SmallInteger tagging).
  uint32_t headerValue() const;
};

constexpr int smallFrameSlots = 16;
constexpr int largeFrameSlots = 56;

bool generateMethod(const MethodNode& method, const ClassScope& scope, const Chunk& chunk,
                    Diagnostics& diagnostics, const GeneratorOptions& options,
                    CompiledMethodData& out);

}  // namespace bootstrap
