// StarMorrowPlugin's loops over grid variables: word arrays of width x
// height unsigned 32-bit cells, row by row. Sums wrap around as the 32-bit
// arithmetic of the grids does; sizes are checked by the caller in 64 bits.
#pragma once

#include <cstdint>
#include <span>

namespace diffusion {

// Every destination cell := the wrapping signed 32-bit sum of the source
// cells within delta of it (clipped to the grid) divided by the full
// square's cell count (2 delta + 1)^2, which is taken in 64 bits so that no
// delta makes it wrap to 0. Requires 0 <= delta <= 2^30 and both spans of
// width x height cells; they may be the same grid (all of the source is
// read before the first write).
void diffuse(std::span<const uint32_t> source, std::span<uint32_t> destination, int64_t width, int64_t height,
             int64_t delta);

// Every cell := ((rate x value) mod 2^32) >> 10, unsigned.
void evaporate(std::span<uint32_t> grid, int32_t rate);

// The pixel multiplier of the colour flags: 0x10000 for 4, 0x100 for 2, 1
// for 1.
uint32_t colourMultiplier(int32_t flags);

// A cell's value shifted left by shift bits (right, unsigned, for a
// negative shift; 32 bits or more either way give 0), limited to 255.
uint32_t shiftedLevel(uint32_t value, int32_t shift);

// Paints source cell k into square k of the destination (width x height
// pixels holding height/patch rows of width/patch squares of patch x patch
// pixels): 1 for level 0, else level x multiplier. Requires patch >= 1 and
// width x height = patch^2 x source cells = destination pixels.
void mapToBitmap(std::span<const uint32_t> source, std::span<uint32_t> destination, int64_t width, int64_t height,
                 int64_t patch, int32_t flags, int32_t shift);

}  // namespace diffusion
