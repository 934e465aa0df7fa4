// The snapshot and image segment primitives (see snapshotPrimitives.h).
#include "vm/primitives/snapshotPrimitives.h"

#include "platform/host.h"
#include "vm/interpreter/compilerHooks.h"
#include "vm/interpreter/indexingCache.h"
#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"
#include "vm/memory/imageSegments.h"
#include "vm/memory/snapshot.h"
#include "vm/modules/namedPrimitives.h"

namespace prims {

using namespace memory;
using interp::primitiveFail;
using interp::stackValue;

// The same call answers twice: true in the saved image when it resumes
// (that is on the stack when the bytes are written), false here.
static void snapshot(bool embedded) {
  if (interp::argumentCount != 0) return primitiveFail();
  if (interp::compilerHooksActive) interp::callCompilerHook(interp::hookBeforeSnapshot);
  if (!interp::compilerHooksActive || embedded) interp::storeContextRegisters(interp::activeContext);

  // The active process resumes from the active context.
  oop scheduler = fetchPointer(1, splObj(soSchedulerAssociation));
  oop process = fetchPointer(1, scheduler);
  storePointer(1, process, interp::activeContext);

  clearStaleContextWords();
  youngCollect();
  fullCollect();
  uint32_t dataSize = freeTail - heapBase;

  // The collections moved objects: the stack is read again.
  oop rcvr = interp::stackTop();
  *interp::stackPointer = trueObject;
  bool written = writeImageFile(dataSize);
  if (written) {
    *interp::stackPointer = falseObject;
    if (!embedded) {
      auto setType = reinterpret_cast<SetMacFileTypeAndCreatorFunction>(
          modules::loadFunctionFrom("setMacFileTypeAndCreator", "FilePlugin"));
      if (setType) setType(hostImageName(), "STim", "FAST");
    }
  } else {
    *interp::stackPointer = rcvr;
    primitiveFail();
  }
  if (interp::compilerHooksActive) interp::callCompilerHook(interp::hookAfterSnapshot);
}

void primitiveSnapshot() { snapshot(false); }
void primitiveSnapshotEmbedded() { snapshot(true); }

void primitiveStoreImageSegment() {
  if (interp::argumentCount != 3) return primitiveFail();
  oop outPointers = stackValue(0), segment = stackValue(1), roots = stackValue(2);
  if (!storeImageSegment(roots, segment, outPointers)) return primitiveFail();
  interp::flushAtCache();
  interp::pop(3);  // answers the receiver
}

void primitiveLoadImageSegment() {
  if (interp::argumentCount != 2) return primitiveFail();
  oop outPointers = stackValue(0), segment = stackValue(1);
  oop first = loadImageSegment(segment, outPointers);
  if (!first) return primitiveFail();
  interp::flushAtCache();
  interp::popThenPush(3, first);
}

}  // namespace prims
