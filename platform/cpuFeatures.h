// Instruction-set extensions beyond the build's baseline, asked of the
// processor on first use rather than at start-up (each question is a
// cpuid, which a virtual machine traps). Always false off x86-64.
#pragma once

namespace cpu {

// AVX2, with the operating system saving the wide registers.
bool hasAvx2();
// The SHA extensions with SSSE3 and SSE4.1, which their users also need.
bool hasSha();

}  // namespace cpu
