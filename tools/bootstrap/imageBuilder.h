// Builds the image's objects from a compiled class library: classes and
// metaclasses, method dictionaries, compiled methods, symbols, globals, the
// special objects array, the compact classes, the character table, the
// scheduler with its main and idle processes.
#pragma once

#include <string>

#include "tools/bootstrap/classModel.h"
#include "tools/bootstrap/objectSpace.h"

namespace bootstrap {

struct ImageOptions {
  std::string entryClass = "SystemDictionary";
  std::string entrySelector = "startUp";
};

struct BuiltImage {
  ObjectSpace space;
  oop specialObjects = 0;
};

// Adds the methods the builder needs when the sources lack them (the idle
// process's loop); call after compileMethods.
bool addBuiltinMethods(ClassModel& model, const GeneratorOptions& options, Diagnostics& diag);

bool buildImage(const ClassModel& model, const ImageOptions& options, Diagnostics& diag, BuiltImage& out);

// The classes the virtual machine must find by name.
const std::vector<std::string>& requiredClassNames();

// Process priorities the scheduler is built with.
constexpr int processPriorities = 8;
constexpr int mainProcessPriority = 4;
constexpr int idleProcessPriority = 1;

}  // namespace bootstrap
