// The snapshot primitives (97, and 247 for an embedded system) and the
// image segment primitives (98 store, 99 load).
#pragma once

#include <cstdint>

namespace prims {

void primitiveSnapshot();                // 97
void primitiveSnapshotEmbedded();        // 247
void primitiveStoreImageSegment();       // 98
void primitiveLoadImageSegment();        // 99

// FilePlugin's setMacFileTypeAndCreator, called after a snapshot (97) when
// the plugin exports it: (file name, type, creator) -> 1.
using SetMacFileTypeAndCreatorFunction = int32_t (*)(const char* fileName, const char* type,
                                                     const char* creator);

}  // namespace prims
