// The class library as read from the sources: class definitions, class-side
// instance variables, declared globals and the methods of every class, then
// compiled. Nothing here knows about object layouts in the image.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/bootstrap/codeGenerator.h"
#include "tools/bootstrap/literals.h"
#include "tools/bootstrap/sourceText.h"

namespace bootstrap {

enum class ClassKind : uint8_t { fixed, pointers, bytes, words, weak };

struct MethodSource {
  Chunk chunk;
  bool meta = false;
  std::string category;
};

struct ClassDefinition {
  std::string name;
  std::string superclassName;  // empty for the root (nil subclass: ...)
  ClassKind kind = ClassKind::fixed;
  std::vector<std::string> instanceVariables;  // declared by this class
  std::vector<std::string> classVariables;
  std::vector<std::string> classInstanceVariables;
  std::string category;
  const SourceFile* file = nullptr;
  uint32_t offset = 0;

  // filled by resolveClasses
  int superclass = -1;
  std::vector<std::string> allInstanceVariables;       // field order of instances
  std::vector<std::string> allClassSideVariables;      // field order of the class object
  std::vector<MethodSource> methods;
  std::vector<CompiledMethodData> compiled[2];         // [0] instance side, [1] class side
};

struct GlobalDeclaration {
  std::string name;
  Literal value;
};

struct ClassModel {
  std::vector<std::unique_ptr<SourceFile>> files;
  std::vector<ClassDefinition> classes;
  std::map<std::string, int> classIndex;
  std::vector<GlobalDeclaration> globals;  // declared with Smalltalk at: #Name put: literal

  int find(const std::string& name) const {
    auto it = classIndex.find(name);
    return it == classIndex.end() ? -1 : it->second;
  }
  bool isGlobal(const std::string& name) const;
};

// The instance variables of Behavior, ClassDescription and Class when the
// sources define no class named Class (small test libraries).
const std::vector<std::string>& standardClassVariables();

// Reads chunk-format sources: class definitions, class-side instance
// variables, global declarations and method chunks. Errors go to `diag`.
bool readSourceFile(ClassModel& model, const std::string& path, Diagnostics& diag);
bool readSourceText(ClassModel& model, const std::string& name, const std::string& text,
                    Diagnostics& diag);

// Resolves superclasses and instance variable layouts.
bool resolveClasses(ClassModel& model, Diagnostics& diag);

// Compiles every method; later definitions of a selector replace earlier ones.
bool compileMethods(ClassModel& model, const GeneratorOptions& options, Diagnostics& diag);

// Compiles one method of a class from source text (used for methods the
// builder supplies itself).
bool compileMethodText(ClassModel& model, int classIndex, bool meta, const std::string& text,
                       const GeneratorOptions& options, Diagnostics& diag);

}  // namespace bootstrap
