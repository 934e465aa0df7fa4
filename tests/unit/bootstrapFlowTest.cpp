// Every method the bootstrap compiles from the kernel and test sources is
// checked against the bytecode table by an independent walk: jumps land on
// instruction boundaries inside the method, each instruction is reached
// with one stack depth on every path, the stack never underflows, indices
// stay within the temporaries, literals and fields, and the frame the
// header asks for holds the deepest stack of the method and its blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/bootstrap/bootstrap.h"
#include "vm/interpreter/bytecodeTable.h"

namespace bootstrap {
namespace {

using bytecodes::Op;

// Follows a compiled method's bytecodes along every path and records the stack depth at each
// instruction it reaches. run lists the instruction starts, then frame walks the method with a
// work list of pending branches and afterwards calls itself for the blocks it met. The recorded
// depths are shared by all frames, so paths that meet must agree and loops end. checkOperands
// tests indices before an instruction takes effect, and the first error stops the walk. The
// deepest stacks are then compared with the frame the header grants. The test runs this over all
// kernel methods, under two generator settings.
struct Walk {
  const CompiledMethodData& m;
  size_t fields;  // instance variables of the receiver
  std::string error;
  // -1 marks an offset not reached yet; any other value is the depth at the first arrival.
  std::vector<int> depthAt;
  // Filled in ascending order by run, which the binary search in frame relies on.
  std::vector<size_t> starts;

  // Keeps the first error, as later ones may just follow from it. It returns false so that a check
  // can end in "|| fail(...)".
  bool fail(size_t pc, const std::string& what) {
    if (error.empty()) error = "at offset " + std::to_string(pc) + ": " + what;
    return false;
  }

  // Walks one frame (the method, or a block from its first byte) and
  // answers its deepest stack.
  int frame(size_t entry, int entryDepth) {
    int deepest = entryDepth;
    std::vector<std::pair<size_t, int>> work{{entry, entryDepth}};
    std::vector<std::pair<size_t, int>> blocks;
    const auto& code = m.bytecodes;
    while (!work.empty() && error.empty()) {
      auto [pc, depth] = work.back();
      work.pop_back();
      for (;;) {
        if (pc >= code.size()) return fail(pc, "runs off the end"), 0;
        if (!std::binary_search(starts.begin(), starts.end(), pc)) return fail(pc, "jump into an instruction"), 0;
        // Arriving again ends this path: the code from here on has been walked, and it holds for
        // this path too if the depths are equal. This is what ends backward jumps.
        if (depthAt[pc] >= 0) {
          if (depthAt[pc] != depth) fail(pc, "reached with depths " + std::to_string(depthAt[pc]) + " and " +
                                                 std::to_string(depth));
          break;
        }
        depthAt[pc] = depth;
        bytecodes::Decoded d = bytecodes::decode(code, pc);
        if (!checkOperands(pc, d)) return 0;
        // A net effect hides part of what an instruction needs, so returns are given one operand
        // here.
        int pops = d.op == Op::returnTop || d.op == Op::blockReturnTop ? 1 : std::max(0, -d.stackEffect);
        // A send takes its arguments and the receiver and pushes a result: with two arguments the
        // net effect is -2, but three values must be there.
        if (bytecodes::isSend(d.op)) pops = d.argumentCount + 1;
        if (depth < pops) return fail(pc, "stack underflow"), 0;
        depth += d.stackEffect;
        deepest = std::max(deepest, depth);
        size_t next = pc + d.length;
        if (bytecodes::isReturn(d.op)) break;
        if (d.op == Op::sendSpecial && d.bytecode == 200) {
          // blockCopy: always followed by the two-byte jump over the block
          if (next + 2 > code.size() || code[next] < 164 || code[next] > 167)
            return fail(pc, "blockCopy: without the jump over its block"), 0;
          // A block's code starts after the two-byte jump. Its arguments are already on its own
          // stack at entry, so [:x | x] starts at depth 1 and its first bytecode pops x into a
          // temporary.
          blocks.push_back({next + 2, blockArguments(pc)});
        }
        if (bytecodes::isJump(d.op)) {
          // Jumps count from the following instruction. The signed type lets a target before the
          // method show up as negative.
          long target = static_cast<long>(next) + d.jump;
          if (target < 0 || static_cast<size_t>(target) >= code.size()) return fail(pc, "jump out of the method"), 0;
          bool conditional = d.op == Op::shortJumpIfFalse || d.op == Op::longJumpIfTrue || d.op == Op::longJumpIfFalse;
          if (!conditional) {
            pc = static_cast<size_t>(target);
            continue;
          }
          // The taken branch waits on the list while the walk goes on with the fall-through; the
          // depth already excludes the tested value.
          work.push_back({static_cast<size_t>(target), depth});
        }
        pc = next;
      }
    }
    // Blocks are walked after their enclosing frame, each with a fresh stack. Nested blocks are
    // found by the inner calls.
    for (auto [start, args] : blocks) {
      int need = frame(start, args);
      blockNeed = std::max(blockNeed, need);
    }
    return deepest;
  }
  // The deepest stack of any block, kept apart from the method's own depth because temporaries are
  // not added to it.
  int blockNeed = 0;

  // Reads the argument count from the push just before blockCopy:. Bytes 117 to 119 push 0, 1 and
  // 2, and 32 to 63 push a literal that holds a larger count.
  int blockArguments(size_t blockCopyPc) {
    uint8_t push = m.bytecodes[blockCopyPc - 1];
    if (push >= 117 && push <= 119) return push - 117;
    if (push >= 32 && push <= 63) return static_cast<int>(m.literals[push - 32].integer);
    fail(blockCopyPc, "block argument count is no constant");
    return 0;
  }

  bool checkOperands(size_t pc, const bytecodes::Decoded& d) {
    auto temp = [&](int i) { return i < m.temporaryCount || fail(pc, "temporary out of range"); };
    // The cast turns a negative index into a huge one, so one comparison catches both ends.
    auto literal = [&](int i) { return static_cast<size_t>(i) < m.literals.size() || fail(pc, "literal out of range"); };
    auto field = [&](int i) { return static_cast<size_t>(i) < fields || fail(pc, "field out of range"); };
    switch (d.op) {
      case Op::pushReceiverVariable:
      case Op::popIntoReceiverVariable: return field(d.index);
      case Op::pushTemporary:
      case Op::popIntoTemporary:
      case Op::temporaryArithmetic: return temp(d.index);
      case Op::pushLiteral:
      case Op::pushLiteralVariable:
      case Op::sendLiteral:
      case Op::singleExtendedSend:
      case Op::singleExtendedSuperSend:
      case Op::secondExtendedSend: return literal(d.index);
      case Op::extendedPush:
      case Op::extendedStore:
      case Op::extendedPopStore:
        // Kind 0 is a field, 1 a temporary, 2 a literal constant and 3 a literal variable. A
        // constant can be pushed but not stored into.
        if (d.kind == 0) return field(d.index);
        if (d.kind == 1) return temp(d.index);
        if (d.kind == 2 && d.op != Op::extendedPush) return fail(pc, "store into a literal");
        return literal(d.index);
      case Op::doubleExtended:
        if (d.kind == 2 || d.kind == 5 || d.kind == 6) return field(d.index);
        return literal(d.index);
      case Op::unknown: return fail(pc, "unknown bytecode");
      default: return true;
    }
  }

  bool run() {
    const auto& code = m.bytecodes;
    // Stepping by each bytecode's length gives the true instruction starts; it must come before
    // frame, which checks jump targets against them.
    for (size_t pc = 0; pc < code.size(); pc += bytecodes::info(code[pc]).length) starts.push_back(pc);
    depthAt.assign(code.size(), -1);
    int methodDepth = frame(0, 0);
    if (!error.empty()) return false;
    // The method's temporaries share its frame with the stack, so 14 temporaries and a depth of 3
    // need 17 slots.
    int need = std::max(m.temporaryCount + methodDepth, blockNeed);
    if (need > m.frameSize) return fail(0, "frame of " + std::to_string(m.frameSize) + " but needs " + std::to_string(need));
    // Checked both ways: the flag may be neither missing on a large frame nor set on a small one.
    if (m.largeContext != (m.frameSize > smallFrameSlots)) return fail(0, "large-context flag disagrees with the frame");
    return true;
  }
};

std::vector<std::string> sources() {
  namespace fs = std::filesystem;
  std::string root = MORROW_SOURCE_DIR;
  std::vector<std::string> files;
  // the kernel's load order: class definitions first (Forms before the display)
  for (const char* name : {"Classes", "Object", "Behavior", "Contexts", "Magnitudes", "Numbers", "Float",
                           "Collections", "Strings", "Hashed", "Streams", "Exceptions", "Processes",
                           "TestCase", "System", "Graphics"}) {
    std::string path = root + "/image/kernel/" + name + ".st";
    if (fs::exists(path)) files.push_back(path);
  }
  std::vector<std::string> rest;
  for (const char* dir : {"/image/kernel", "/image/tests"}) {
    if (!fs::exists(root + dir)) continue;
    for (const auto& e : fs::directory_iterator(root + dir))
      if (e.path().extension() == ".st" && std::find(files.begin(), files.end(), e.path().string()) == files.end())
        rest.push_back(e.path().string());
  }
  // Directory iteration has no fixed order, so sorting keeps the compile order the same on every
  // machine.
  std::sort(rest.begin(), rest.end());
  files.insert(files.end(), rest.begin(), rest.end());
  return files;
}

TEST(BootstrapFlow, EveryKernelMethodIsWellFormed) {
  std::vector<std::string> files = sources();
  if (files.empty()) GTEST_SKIP() << "no kernel sources";
  // The second setting turns both options off, so the plain encodings are walked as well as the
  // default ones.
  for (GeneratorOptions options : {GeneratorOptions{}, GeneratorOptions{false, false}}) {
    Options o;
    o.sources = files;
    o.generator = options;
    ClassModel model;
    Diagnostics diag;
    ASSERT_TRUE(compileSources(o, model, diag)) << (diag.messages.empty() ? "" : diag.messages[0]);
    // Added before the loop so that the built-in methods are walked too.
    ASSERT_TRUE(addBuiltinMethods(model, options, diag));
    size_t methods = 0;
    for (const ClassDefinition& c : model.classes)
      for (int side = 0; side < 2; ++side)
        for (const CompiledMethodData& m : c.compiled[side]) {
          // The field limit depends on the side: class methods are checked against the class-side
          // variables.
          Walk w{m, (side ? c.allClassSideVariables : c.allInstanceVariables).size(), {}, {}, {}};
          EXPECT_TRUE(w.run()) << c.name << (side ? " class>>" : ">>") << m.selector << " " << w.error;
          ++methods;
        }
    // Guards against a pass with little or nothing walked, for example if the sources yielded no
    // methods.
    EXPECT_GT(methods, 500u);
  }
}

}  // namespace
}  // namespace bootstrap
