// Running hand-assembled methods in the real interpreter on fixture heaps.
//
//   fixture::buildHeap();
//   oop result = harness::runCode({0x20, 0x21, 0xB0, 0x7C},   // 3 + 4
//                                 {smallIntegerFor(3), smallIntegerFor(4)});
//
// run() makes a bottom method context (sender nil) for the method and runs
// the bytecode loop until that context returns; the returned value is the
// answer. It uses the loop's test stop (interp::stopAtBottomReturn), so a
// return to nil from the bottom context ends the run instead of sending
// cannotReturn:.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "tests/support/heapBuilder.h"

namespace harness {

oop run(oop method, oop receiver = 0, std::span<const oop> args = {});
oop runCode(std::vector<uint8_t> bytecodes, std::vector<oop> literals = {}, uint32_t numTemps = 0);

// A method from its parts (large frame for the large-context flag).
oop method(std::vector<uint8_t> bytecodes, std::vector<oop> literals = {}, uint32_t numArgs = 0,
           uint32_t numTemps = 0, uint32_t primitive = 0, bool largeFrame = false);
// Installs a method in cls under selector and answers the method.
oop define(oop cls, std::string_view selector, std::vector<uint8_t> bytecodes, std::vector<oop> literals = {},
           uint32_t numArgs = 0, uint32_t numTemps = 0, uint32_t primitive = 0);

// Sends selector with args to rcvr from a bottom method (pushes of literals
// and a single extended send) and answers the result.
oop send(oop rcvr, const char* selector, std::vector<oop> args = {});

}  // namespace harness
