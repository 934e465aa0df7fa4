// Rule 34 (premultiplied alpha blend) from a 32-bit source into a 32-, 16-
// or 8-bit destination: one source word per pixel, rows top to bottom,
// without the general word loops. Opaque pixels are copied and transparent
// ones skipped; 16-bit results are dithered with a 4x4 ordered matrix, and
// 8-bit results blend against the default palette and go through the
// colour map.
#pragma once

#include "plugins/bitblt/blitTransfer.h"

namespace bitblt {

// The transfer is clipped, its surfaces locked, its source is 32 bits deep
// and not the destination form; an 8-bit destination has a colour map.
void alphaBlendFastPath(Transfer& t);

}  // namespace bitblt
