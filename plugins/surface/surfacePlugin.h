// SurfacePlugin: the registry of pixel memory outside the object heap that
// takes part in BitBlt transfers. The owner of a surface registers it with a
// dispatch table and gets a surface id; a form whose bits field is that id
// (a SmallInteger) is then drawn through the table's functions, which get
// the owner's own handle in place of the id. BitBlt finds ioGetSurfaceFormat,
// ioLockSurface and ioUnlockSurface by name, the display ioShowSurface.
//
// Surface ids are indices into a growable array; a freed id is reused by the
// next registration that does not grow the array.
#pragma once

#include <cstdint>

#include "vm/modules/interpreterProxy.h"

namespace surface {

// The functions of a surface, called with the owner's handle.
using GetFormatFunction = int32_t (*)(int32_t handle, int32_t* width, int32_t* height, int32_t* depth,
                                      int32_t* msbFlag);  // non-zero on success
// Answers the address of pixel (0, 0) and the pitch in bytes, or null; the
// rectangle is the part that will be touched.
using LockFunction = void* (*)(int32_t handle, int32_t* pitch, int32_t left, int32_t top, int32_t width,
                               int32_t height);
// Ends a lock; the rectangle is the part that changed ((0, 0, 0, 0): none).
using UnlockFunction = int32_t (*)(int32_t handle, int32_t left, int32_t top, int32_t width, int32_t height);
using ShowFunction = int32_t (*)(int32_t handle, int32_t left, int32_t top, int32_t width, int32_t height);

// Kept alive by the registering code while registered.
struct SurfaceDispatch {
  int32_t majorVersion;  // 1
  int32_t minorVersion;  // 0
  GetFormatFunction getSurfaceFormat;
  LockFunction lockSurface;
  UnlockFunction unlockSurface;
  ShowFunction showSurface;
};

// The exported functions, by surface id. Those after ioFindSurface fail the
// running primitive and answer 0 for an id naming no surface, or when the
// table lacks the function.
int32_t ioRegisterSurface(int32_t handle, const SurfaceDispatch* table, int32_t* id);
int32_t ioUnregisterSurface(int32_t id);
int32_t ioFindSurface(int32_t id, const SurfaceDispatch* table, int32_t* handle);
int32_t ioGetSurfaceFormat(int32_t id, int32_t* width, int32_t* height, int32_t* depth, int32_t* msbFlag);
void* ioLockSurface(int32_t id, int32_t* pitch, int32_t left, int32_t top, int32_t width, int32_t height);
int32_t ioUnlockSurface(int32_t id, int32_t left, int32_t top, int32_t width, int32_t height);
int32_t ioShowSurface(int32_t id, int32_t left, int32_t top, int32_t width, int32_t height);

// The types of the by-id functions, for callers that look them up by name.
using GetSurfaceFormatFunction = decltype(&ioGetSurfaceFormat);
using LockSurfaceFunction = decltype(&ioLockSurface);
using UnlockSurfaceFunction = decltype(&ioUnlockSurface);
using ShowSurfaceFunction = decltype(&ioShowSurface);

int32_t setInterpreter(InterpreterProxy* proxy);
const char* getModuleName();
int32_t initialiseModule();
int32_t shutdownModule();

// The registry's capacity (tests).
int32_t registryCapacity();

}  // namespace surface
