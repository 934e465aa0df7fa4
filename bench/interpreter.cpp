// Interpreter benchmarks on a fixture heap: recursive fib counting sends, a
// SmallInteger loop, the sieve and a send-heavy object benchmark, written in
// bytecodes with a small assembler. Prints "name count seconds" per
// benchmark, like the peer programs in bench/peers/ (bench/run-interpreter
// runs them all side by side).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "tests/support/heapBuilder.h"
#include "tests/support/interpreterHarness.h"
#include "vm/interpreter/bytecodeTable.h"
#include "vm/interpreter/interpreter.h"

using namespace memory;

namespace {

// Bytecodes with forward and backward labels; jumps are always long (2 bytes).
struct Assembler {
  std::vector<uint8_t> code;
  std::map<int, size_t> labels;
  std::vector<std::pair<size_t, int>> fixups;
  Assembler& op(std::initializer_list<uint8_t> bytes) {
    code.insert(code.end(), bytes);
    return *this;
  }
  Assembler& label(int l) {
    labels[l] = code.size();
    return *this;
  }
  Assembler& jump(uint8_t base, int l) {  // base 164 jump, 172 jump-if-false
    fixups.push_back({code.size(), l});
    return op({base, 0});
  }
  std::vector<uint8_t> finish() {
    for (auto [pos, l] : fixups) {
      long offset = static_cast<long>(labels.at(l)) - static_cast<long>(pos + 2);
      if (code[pos] == 164) {
        code[pos] = static_cast<uint8_t>(160 + ((offset >> 8) + 4));
      } else if (offset < 0 || offset > 1023) {
        std::abort();
      } else {
        code[pos] += static_cast<uint8_t>(offset >> 8);
      }
      code[pos + 1] = static_cast<uint8_t>(offset & 255);
    }
    combineTemporaryArithmetic();
    return code;
  }
  // As morrow-bootstrap compiles: "push temporary t" (t <= 5) becomes 138 + t
  // where it starts "push temp/literal/1; +" or "...; <=; long jump-if-false".
  void combineTemporaryArithmetic() {
    std::vector<size_t> starts;
    for (size_t pc = 0; pc < code.size(); pc += bytecodes::info(code[pc]).length) starts.push_back(pc);
    for (size_t k = 0; k + 2 < starts.size(); ++k) {
      uint8_t b = code[starts[k]], b2 = code[starts[k + 1]], b3 = code[starts[k + 2]];
      if (b < 16 || b > 21 || !((b2 >= 16 && b2 <= 63) || b2 == 118)) continue;
      if (b3 == 176 || (b3 == 180 && k + 3 < starts.size() && code[starts[k + 3]] == 172))
        code[starts[k]] = static_cast<uint8_t>(138 + (b - 16));
    }
  }
};

enum : uint8_t {
  pushTemp = 16, pushLit = 32, popTemp = 104, pushSelf = 112, pushTrue = 113, pushFalse = 114,
  pushZero = 117, pushOne = 118, pushTwo = 119, returnTop = 124, popTop = 135,
  add = 176, sub = 177, lessThan = 178, lessOrEqual = 180, at = 192, atPut = 193,
  send0 = 208, send1 = 224,
};

double secondsOf(oop method, oop receiver, oop* result) {
  auto start = std::chrono::steady_clock::now();
  *result = harness::run(method, receiver);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int32_t fibN = argc > 1 ? std::atoi(argv[1]) : 32;
  int32_t loopReps = argc > 2 ? std::atoi(argv[2]) : 2000;
  int32_t sieveReps = argc > 3 ? std::atoi(argv[3]) : 100;
  fixture::HeapOptions options;
  options.heapBytes = 16u << 20;
  fixture::buildHeap(options);
  oop smallInteger = fixture::classNamed("SmallInteger");
  oop object = fixture::classNamed("Object");

  // SmallInteger>>benchFib  ^self < 2 ifTrue: [1] ifFalse: [(self - 1) benchFib + (self - 2) benchFib + 1]
  Assembler fib;
  fib.op({pushSelf, pushTwo, lessThan}).jump(172, 1).op({pushOne, returnTop}).label(1);
  fib.op({pushSelf, pushOne, sub, send0, pushSelf, pushTwo, sub, send0, add, pushOne, add, returnTop});
  harness::define(smallInteger, "benchFib", fib.finish(), {fixture::symbol("benchFib")});

  // Object>>loop: reps  | sum | 1 to: reps do: [:r | sum := 0. 1 to: 10000 do: [:i | sum := sum + i]]. ^sum
  // temps: 0 reps, 1 sum, 2 r, 3 i
  Assembler loop;
  loop.op({pushOne, popTemp + 2}).label(1).op({pushTemp + 2, pushTemp + 0, lessOrEqual}).jump(172, 9);
  loop.op({pushZero, popTemp + 1, pushOne, popTemp + 3});
  loop.label(2).op({pushTemp + 3, pushLit + 0, lessOrEqual}).jump(172, 3);
  loop.op({pushTemp + 1, pushTemp + 3, add, popTemp + 1, pushTemp + 3, pushOne, add, popTemp + 3}).jump(164, 2);
  loop.label(3).op({pushTemp + 2, pushOne, add, popTemp + 2}).jump(164, 1);
  loop.label(9).op({pushTemp + 1, returnTop});
  harness::define(object, "loop:", loop.finish(), {smallIntegerFor(10000)}, 1, 4);

  // Object>>sieve: reps flags: flags   | count i k r |  the classic 8190 sieve
  // temps: 0 reps, 1 flags, 2 count, 3 i, 4 k, 5 r
  Assembler sieve;
  sieve.op({pushOne, popTemp + 5}).label(1).op({pushTemp + 5, pushTemp + 0, lessOrEqual}).jump(172, 99);
  sieve.op({pushZero, popTemp + 2, pushOne, popTemp + 3});
  sieve.label(2).op({pushTemp + 3, pushLit + 0, lessOrEqual}).jump(172, 3);
  sieve.op({pushTemp + 1, pushTemp + 3, pushTrue, atPut, popTop, pushTemp + 3, pushOne, add, popTemp + 3}).jump(164, 2);
  sieve.label(3).op({pushTwo, popTemp + 3});
  sieve.label(4).op({pushTemp + 3, pushLit + 0, lessOrEqual}).jump(172, 8);
  sieve.op({pushTemp + 1, pushTemp + 3, at}).jump(172, 7);
  sieve.op({pushTemp + 3, pushTemp + 3, add, popTemp + 4});
  sieve.label(5).op({pushTemp + 4, pushLit + 0, lessOrEqual}).jump(172, 6);
  sieve.op({pushTemp + 1, pushTemp + 4, pushFalse, atPut, popTop, pushTemp + 4, pushTemp + 3, add, popTemp + 4}).jump(164, 5);
  sieve.label(6).op({pushTemp + 2, pushOne, add, popTemp + 2});
  sieve.label(7).op({pushTemp + 3, pushOne, add, popTemp + 3}).jump(164, 4);
  sieve.label(8).op({pushTemp + 5, pushOne, add, popTemp + 5}).jump(164, 1);
  sieve.label(99).op({pushTemp + 2, returnTop});
  harness::define(object, "sieve:flags:", sieve.finish(), {smallIntegerFor(8190)}, 2, 6);
  // at: and at:put: reach the primitives on a cache miss.
  harness::define(object, "at:", {pushZero, returnTop}, {}, 1, 1, 60);
  harness::define(object, "at:put:", {pushZero, returnTop}, {}, 2, 2, 61);

  oop result;
  oop fibCall = harness::method({pushLit + 0, send0 + 1, returnTop}, {smallIntegerFor(fibN), fixture::symbol("benchFib")});
  double t = secondsOf(fibCall, nilObject, &result);
  std::printf("fib %d %.6f\n", smallIntegerValue(result), t);

  oop loopCall = harness::method({pushSelf, pushLit + 0, send1 + 1, returnTop},
                                 {smallIntegerFor(loopReps), fixture::symbol("loop:")});
  t = secondsOf(loopCall, nilObject, &result);
  if (result != smallIntegerFor(50005000)) std::fprintf(stderr, "loop: wrong result\n");
  std::printf("loop %lld %.6f\n", static_cast<long long>(loopReps) * 10000, t);

  oop flags = fixture::newArray(8190);
  oop sieveCall = harness::method({pushSelf, pushLit + 0, pushLit + 1, 240 + 2, returnTop},
                                  {smallIntegerFor(sieveReps), flags, fixture::symbol("sieve:flags:")});
  t = secondsOf(sieveCall, nilObject, &result);
  if (result != smallIntegerFor(1027)) std::fprintf(stderr, "sieve: wrong result %d\n", smallIntegerValue(result));
  std::printf("sieve %d %.6f\n", sieveReps, t);
  return 0;
}
