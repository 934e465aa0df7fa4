// What the plugins' primitives share, over the interpreter proxy they were
// given: the argument-count check, the kinds of indexable object they take,
// and making the objects they answer. Every helper that fails the primitive
// says so; none holds an oop across an allocation.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/hostText.h"
#include "vm/modules/interpreterProxy.h"

namespace pluginSupport {

// The primitive was sent with n arguments; otherwise it fails.
inline bool takes(InterpreterProxy* vm, int32_t n) {
  vm->requireSuccess(vm->currentArgumentCount() == n);
  return !vm->hasFailed();
}

// A word object (formats 6 and 7) or a byte object (formats 8-15, compiled
// methods included: callers that write into it check for those).
inline bool isWords(InterpreterProxy* vm, oop o) { return !vm->isSmallIntegerOop(o) && vm->isWordObject(o); }
inline bool isBytes(InterpreterProxy* vm, oop o) {
  return !vm->isSmallIntegerOop(o) && vm->isWordOrByteObject(o) && vm->isByteObject(o);
}

// A new instance of cls with size indexable fields, or 0 after failing.
inline oop instantiate(InterpreterProxy* vm, oop cls, int32_t size) {
  oop o = vm->instantiateWithSize(cls, size);
  if (vm->hasFailed() || !o) {
    vm->failPrimitive();
    return 0;
  }
  return o;
}

// A new String holding length bytes of text, or 0 after failing.
inline oop newString(InterpreterProxy* vm, const char* text, size_t length) {
  oop s = instantiate(vm, vm->classString(), static_cast<int32_t>(length));
  if (s && length) std::memcpy(vm->firstIndexableFieldAddress(s), text, length);
  return s;
}

// A new String holding host text (a name, an environment value) in the
// image's characters (platform/hostText.h), or 0 after failing.
inline oop newStringFromHost(InterpreterProxy* vm, std::string_view text) {
  const std::string image = hostText::imageFromHost(text);
  return newString(vm, image.data(), image.size());
}

}  // namespace pluginSupport
