// Code generation for methods: variable access, sends, blocks, inlined
// control structures, cascades and returns. Code is built bottom-up in byte
// buffers so every forward jump knows its distance when it is emitted.
#include "tools/bootstrap/codeGenerator.h"

#include <algorithm>

#include "vm/interpreter/bytecodeTable.h"
#include "vm/memory/methodHeader.h"

namespace bootstrap {

// The literal count is read from the vector when this is called, so the header is right only once
// the literal frame is complete, including the class binding that a super send adds at the end.
uint32_t CompiledMethodData::headerValue() const {
  return static_cast<uint32_t>(memory::encodeMethodHeader(
      {primitive, static_cast<int>(literals.size()), largeContext, temporaryCount, argumentCount}));
}

namespace {

using Code = std::vector<uint8_t>;
using bytecodes::Op;
namespace encode = bytecodes::encode;

// One named slot of the home context. Read-only ones are method and block arguments, and also the
// counter of an inlined to:do: and the argument of an inlined ifNotNil: block.
struct Variable {
  std::string name;
  int index;
  bool readOnly;  // arguments
};

// Walks the syntax tree of one method and fills `out`. value and effect call each other through
// the statement, send and block methods. Instructions reach the code through emit, which also
// keeps the stack depth. A construct that jumps forward first builds the skipped part in its own
// buffer, then emits the jump, then appends the part. Generation order is therefore not execution
// order, and such methods set frames.back().depth by hand before each part.
struct Generator {
  const MethodNode& method;
  const ClassScope& scope;
  const Chunk& chunk;
  Diagnostics& diag;
  const GeneratorOptions& options;
  CompiledMethodData& out;

  // Innermost scope last. Popping a scope ends the names but does not free their slots.
  std::vector<std::vector<Variable>> scopes;
  // Next free slot, and it only grows. With one argument and two temporaries in slots 0 to 2, the
  // first block variable gets slot 3, and a sibling block's variable gets 4 instead of reusing 3.
  int temporaryCount = 0;
  // Set by send when it emits a super send; run then adds the class binding that such sends need.
  bool usesSuper = false;
  bool failed = false;
  // Operand stack of one context: the current depth and the highest depth reached. The bottom
  // frame is the method's, and each real block pushes its own. Inlined blocks run in the enclosing
  // context and so share its frame.
  struct Frame {
    int depth = 0;
    int max = 0;
  };
  std::vector<Frame> frames;
  // Highest stack depth reached in a real block of the method, nested ones included. It is kept
  // here because a block's frame is gone when run works out the context size.
  int deepestBlock = 0;

  // --- bookkeeping ---------------------------------------------------------
  void error(uint32_t pos, const std::string& message) {
    // One message per method: later errors are often results of the first. Once `failed` is set,
    // value and effect return at once and run returns false.
    if (!failed) diag.error(chunk, pos, message);
    failed = true;
  }
  void adjust(int effect) {
    Frame& f = frames.back();
    f.depth += effect;
    f.max = std::max(f.max, f.depth);
  }
  // Every instruction goes through here, its stack effect the table's.
  void emit(Code& c, const bytecodes::Instruction& i) {
    // Encoders answer length 0 when no instruction can hold the operands. Nothing is appended
    // then, and the method fails if it has not already.
    if (i.length == 0) {
      // The operands were checked (and an error reported) where they were made.
      if (!failed) error(method.selectorPos, "operands fit no instruction");
      return;
    }
    c.insert(c.end(), i.bytes.begin(), i.bytes.begin() + i.length);
    adjust(i.stackEffect);
  }
  void emit(Code& c, Op op) { emit(c, encode::bytecode(op)); }
  int literalIndex(const Literal& l, uint32_t pos) {
    // Equal literals share one slot, so a selector sent ten times costs one entry.
    for (size_t i = 0; i < out.literals.size(); ++i)
      if (out.literals[i] == l) return static_cast<int>(i);
    if (out.literals.size() >= 255) {
      // The method header counts literals in eight bits.
      error(pos, scope.className + ">>" + out.selector +
                     " needs more than 255 literals, the most a method holds: split it into smaller methods");
      // A placeholder index, harmless because `failed` is now set and the method will be rejected.
      return 0;
    }
    out.literals.push_back(l);
    return static_cast<int>(out.literals.size() - 1);
  }
  // Duplicates are looked for in the innermost scope only, so a block variable may hide one of the
  // same name further out.
  int newTemporary(const std::string& name, bool readOnly, uint32_t pos) {
    for (const Variable& v : scopes.back())
      if (v.name == name) error(pos, "'" + name + "' declared twice");
    int index = temporaryCount++;
    if (index > 63) error(pos, "more than 63 temporaries");
    scopes.back().push_back({name, index, readOnly});
    return index;
  }
  // A slot without a name, so source code can't reach or clash with it. It still counts in
  // temporaryCount and therefore in the frame size.
  int hiddenTemporary() { return temporaryCount++; }
  // Searches from the innermost scope outwards, so the nearest declaration wins. The pointer leads
  // into a scope's vector and must be used before another variable is declared or a scope is
  // closed.
  const Variable* findTemporary(const std::string& name) const {
    for (size_t s = scopes.size(); s-- > 0;)
      for (const Variable& v : scopes[s])
        if (v.name == name) return &v;
    return nullptr;
  }
  // Searches from the end, so if a name occurs twice the later field wins. The scope must supply
  // the list; a null pointer is not checked for.
  int instanceVariableIndex(const std::string& name) const {
    const auto& ivs = *scope.instanceVariables;
    for (size_t i = ivs.size(); i-- > 0;)
      if (ivs[i] == name) return static_cast<int>(i);
    return -1;
  }

  // --- variable access -----------------------------------------------------
  void pushTemporary(Code& c, int t) { emit(c, encode::pushTemporary(t)); }
  void popIntoTemporary(Code& c, int t) { emit(c, encode::popIntoTemporary(t)); }
  // Tries the forms that need no literal slot first: nil, true, false, and the small integers for
  // which pushConstant has an encoding. The rest goes into the literal frame.
  void pushLiteral(Code& c, const Literal& l, uint32_t pos) {
    using K = Literal::Kind;
    if (l.kind == K::nil) return emit(c, Op::pushNil);
    if (l.kind == K::trueValue) return emit(c, Op::pushTrue);
    if (l.kind == K::falseValue) return emit(c, Op::pushFalse);
    if (l.kind == K::smallInteger && encode::pushConstant(l.integer).length)
      return emit(c, encode::pushConstant(l.integer));
    if (!classesDeclaredFor(l, pos)) return;
    emit(c, encode::pushLiteral(literalIndex(l, pos)));
  }
  // A scaled decimal is made of a ScaledDecimal and, unless whole, a Fraction.
  bool classesDeclaredFor(const Literal& l, uint32_t pos) {
    // Arrays are searched to any depth, since a scaled decimal nested inside needs its classes
    // too.
    if (l.kind == Literal::Kind::array) {
      for (const Literal& e : l.elements)
        if (!classesDeclaredFor(e, pos)) return false;
      return true;
    }
    if (l.kind != Literal::Kind::scaledDecimal) return true;
    // A second element equal to the integer 1 marks a whole value. Such a decimal needs only
    // ScaledDecimal, so the loop below skips Fraction.
    bool whole = l.elements[1].kind == Literal::Kind::smallInteger && l.elements[1].integer == 1;
    for (const char* name : {"ScaledDecimal", "Fraction"}) {
      Literal binding;
      // Only the fact that the name is declared matters here; the binding itself is thrown away.
      if ((whole && name[0] == 'F') || (scope.lookupShared && scope.lookupShared(scope.context, name, binding)))
        continue;
      error(pos, std::string("a scaled decimal needs the class ") + name);
      return false;
    }
    return true;
  }
  void pushInteger(Code& c, int64_t v, uint32_t pos) { pushLiteral(c, Literal::smallInt(v), pos); }

  // A store leaves the value on the stack for the enclosing expression, while popInto consumes it.
  // Both expect the value on top already.
  enum class Access { push, store, popInto };

  // Resolves a name in a fixed order: reserved names, temporaries from the inside out, instance
  // variables, then shared variables. An earlier kind hides a later one, so a temporary named like
  // a global wins.
  void variable(Code& c, const std::string& name, uint32_t pos, Access access) {
    if (access == Access::push) {
      // Both names push the same object. What makes super different is the send that follows,
      // which message decides by looking at the receiver node.
      if (name == "self" || name == "super") return emit(c, Op::pushReceiver);
      if (name == "nil") return emit(c, Op::pushNil);
      if (name == "true") return emit(c, Op::pushTrue);
      if (name == "false") return emit(c, Op::pushFalse);
      if (name == "thisContext") return emit(c, Op::pushActiveContext);
    } else if (name == "self" || name == "super" || name == "nil" || name == "true" ||
               name == "false" || name == "thisContext") {
      return error(pos, "cannot store into '" + name + "'");
    }
    if (const Variable* t = findTemporary(name)) {
      if (access == Access::push) return pushTemporary(c, t->index);
      if (t->readOnly) return error(pos, "cannot store into argument '" + name + "'");
      if (access == Access::popInto) return popIntoTemporary(c, t->index);
      return emit(c, encode::storeTemporary(t->index));
    }
    int iv = instanceVariableIndex(name);
    if (iv >= 0) {
      if (iv > 255) return error(pos, "instance variable index beyond 255");
      switch (access) {
        case Access::push: return emit(c, encode::pushReceiverVariable(iv));
        case Access::store: return emit(c, encode::storeReceiverVariable(iv));
        case Access::popInto: return emit(c, encode::popIntoReceiverVariable(iv));
      }
    }
    Literal binding;
    // Without a lookup function, a name not found so far counts as undeclared.
    if (!scope.lookupShared || !scope.lookupShared(scope.context, name, binding))
      return error(pos, "undeclared variable '" + name + "'");
    int li = literalIndex(binding, pos);
    switch (access) {
      case Access::push: return emit(c, encode::pushLiteralVariable(li));
      case Access::store: return emit(c, encode::storeLiteralVariable(li));
      case Access::popInto:
        // The combined form doesn't exist for every literal index. Where its length is 0, a store
        // followed by a pop has the same net effect on the stack.
        if (encode::popIntoLiteralVariable(li).length) return emit(c, encode::popIntoLiteralVariable(li));
        emit(c, encode::storeLiteralVariable(li));
        return emit(c, Op::pop);
    }
  }

  // --- sends ---------------------------------------------------------------
  void send(Code& c, const std::string& selector, int argc, bool super, uint32_t pos) {
    if (argc > 31) return error(pos, "more than 31 arguments");
    // Special selectors have bytecodes of their own and take no literal slot. Super sends must not
    // use them, because those bytecodes look the method up from the receiver's own class.
    if (!super) {
      int k = bytecodes::specialSelectorIndex(selector);
      if (k >= 0 && bytecodes::specialSelectors[k].argumentCount == argc)
        return emit(c, encode::specialSend(k));
    }
    int li = literalIndex(Literal::withBytes(Literal::Kind::symbol, selector), pos);
    if (super) {
      usesSuper = true;
      return emit(c, encode::superSend(li, argc));
    }
    emit(c, encode::send(li, argc));
  }

  // --- jumps ---------------------------------------------------------------
  // Forward jumps over `distance` bytes; the caller appends the skipped code.
  void jump(Code& c, size_t distance, uint32_t pos) {
    // Nothing to skip means no instruction. Callers rely on this when the other branch is empty.
    if (distance == 0) return;
    if (distance <= bytecodes::maxShortJump) return emit(c, encode::shortJump(static_cast<int>(distance)));
    longJump(c, static_cast<long>(distance), pos);
  }
  // The distance is signed and counted from the end of this two-byte instruction; loops pass a
  // negative one.
  void longJump(Code& c, long distance, uint32_t pos) {
    if (distance < bytecodes::minLongJump || distance > bytecodes::maxLongJump)
      return error(pos, "jump too far: split the method");
    emit(c, encode::longJump(static_cast<int>(distance)));
  }
  // The one-byte form covers distances from 1 up to maxShortJump. Distance 0 takes the long form
  // instead of being dropped, because the jump also pops the condition: `flag ifTrue: []` as a
  // statement still has to clear its flag. `forceLong` is for to:do:, whose test must end in a
  // long jump to be combined later.
  void jumpIfFalse(Code& c, size_t distance, uint32_t pos, bool forceLong = false) {
    if (!forceLong && distance >= 1 && distance <= bytecodes::maxShortJump)
      return emit(c, encode::shortJumpIfFalse(static_cast<int>(distance)));
    conditionalLong(c, false, distance, pos);
  }
  // Uses the two-byte form even for short distances.
  void jumpIfTrue(Code& c, size_t distance, uint32_t pos) { conditionalLong(c, true, distance, pos); }
  void conditionalLong(Code& c, bool condition, size_t distance, uint32_t pos) {
    if (distance > static_cast<size_t>(bytecodes::maxLongConditionalJump))
      return error(pos, "jump too far: split the method");
    emit(c, encode::longJumpIf(condition, static_cast<int>(distance)));
  }
  static size_t jumpSize(size_t distance) {
    return distance == 0 ? 0 : distance <= static_cast<size_t>(bytecodes::maxShortJump) ? 1 : 2;
  }
  static size_t jumpIfFalseSize(size_t distance) {
    return distance >= 1 && distance <= static_cast<size_t>(bytecodes::maxShortJump) ? 1 : 2;
  }
  void append(Code& c, const Code& part) { c.insert(c.end(), part.begin(), part.end()); }

  // --- expressions -----------------------------------------------------------
  void value(const Node& n, Code& c) {
    if (failed) return;
    switch (n.kind) {
      case NodeKind::literal: return pushLiteral(c, n.literal, n.pos);
      case NodeKind::variable: return variable(c, n.name, n.pos, Access::push);
      case NodeKind::assignment:
        value(*n.children[0], c);
        return variable(c, n.name, n.pos, Access::store);
      case NodeKind::message: return message(n, c, true);
      case NodeKind::cascade: return cascade(n, c, true);
      case NodeKind::block: return block(n, c);
      case NodeKind::brace: return brace(n, c);
      case NodeKind::ret:
        returnStatement(n, c);
        adjust(1);  // unreachable; keeps the enclosing construct balanced
        return;
    }
  }

  // Generates code that leaves the stack as it found it. Literals, blocks and plain reads of known
  // variables produce nothing.
  void effect(const Node& n, Code& c) {
    if (failed) return;
    switch (n.kind) {
      case NodeKind::literal:
      case NodeKind::block: return;
      case NodeKind::variable:
        if (n.name == "thisContext" || n.name == "self" || n.name == "super" || n.name == "nil" ||
            n.name == "true" || n.name == "false" || findTemporary(n.name) ||
            instanceVariableIndex(n.name) >= 0)
          return;
        value(n, c);  // checks that the name is declared
        return emit(c, Op::pop);
      case NodeKind::assignment:
        value(*n.children[0], c);
        // As a statement the assignment isn't needed as a value, so the consuming store replaces a
        // store and a pop.
        return variable(c, n.name, n.pos, Access::popInto);
      case NodeKind::message: return message(n, c, false);
      case NodeKind::cascade: return cascade(n, c, false);
      case NodeKind::ret: return returnStatement(n, c);
      default:
        value(n, c);
        emit(c, Op::pop);
    }
  }

  // Common results have return bytecodes that need no push. The same returns serve inside real
  // blocks, where they leave the home method; ending just the block is the work of blockReturnTop.
  void returnStatement(const Node& n, Code& c) {
    const Node& e = *n.children[0];
    if (e.kind == NodeKind::variable) {
      if (e.name == "self" || e.name == "super") return emit(c, Op::returnReceiver);
      if (e.name == "true") return emit(c, Op::returnTrue);
      if (e.name == "false") return emit(c, Op::returnFalse);
      if (e.name == "nil") return emit(c, Op::returnNil);
    }
    value(e, c);
    emit(c, Op::returnTop);
  }

  bool isReceiverSuper(const Node* r) const {
    return r && r->kind == NodeKind::variable && r->name == "super";
  }

  void message(const Node& n, Code& c, bool forValue) {
    // Control structures are tried first. If the message has an inlinable selector but the wrong
    // kind of argument, nothing has been emitted yet and an ordinary send follows.
    if (!isReceiverSuper(n.children[0].get()) && inlined(n, c, forValue)) return;
    bool super = isReceiverSuper(n.children[0].get());
    value(*n.children[0], c);
    for (size_t i = 1; i < n.children.size(); ++i) value(*n.children[i], c);
    send(c, n.name, static_cast<int>(n.argumentCount()), super, n.pos);
    if (!forValue) emit(c, Op::pop);
  }

  // The receiver is evaluated once and duplicated before every message but the last, which
  // consumes the original. `r a; b` becomes: push r, duplicate, send a, pop, send b. Messages here
  // go straight to send, so control selectors in a cascade are not inlined.
  void cascade(const Node& n, Code& c, bool forValue) {
    bool super = isReceiverSuper(n.children[0].get());
    value(*n.children[0], c);
    for (size_t i = 1; i < n.children.size(); ++i) {
      const Node& m = *n.children[i];
      bool last = i + 1 == n.children.size();
      if (!last) emit(c, Op::duplicate);
      // Starts at 1 because the receiver is already on the stack.
      for (size_t a = 1; a < m.children.size(); ++a) value(*m.children[a], c);
      send(c, m.name, static_cast<int>(m.argumentCount()), super, m.pos);
      if (!last) emit(c, Op::pop);
    }
    if (!forValue) emit(c, Op::pop);
  }

  // Builds the array at run time: Array new: with the size, then at:put: for each element on a
  // duplicate, so the array itself stays on the stack. Array is resolved like any other name and
  // must be declared.
  void brace(const Node& n, Code& c) {
    variable(c, "Array", n.pos, Access::push);
    pushInteger(c, static_cast<int64_t>(n.children.size()), n.pos);
    send(c, "new:", 1, false, n.pos);
    for (size_t i = 0; i < n.children.size(); ++i) {
      emit(c, Op::duplicate);
      pushInteger(c, static_cast<int64_t>(i + 1), n.pos);
      value(*n.children[i], c);
      send(c, "at:put:", 2, false, n.pos);
      emit(c, Op::pop);
    }
  }

  // --- blocks ----------------------------------------------------------------
  void declareBlockTemporaries(const Node& b, Code& c) {
    for (size_t i = 0; i < b.temporaries.size(); ++i) {
      int t = newTemporary(b.temporaries[i], false, b.temporaryPositions[i]);
      // The slot lives in the home context and would otherwise still hold the value from the
      // block's previous run.
      emit(c, Op::pushNil);
      popIntoTemporary(c, t);
    }
  }
  // Statements of a block: all but the last for effect, the last for value.
  void statementsValue(const std::vector<NodePtr>& stmts, Code& c) {
    if (stmts.empty()) return emit(c, Op::pushNil);
    for (size_t i = 0; i + 1 < stmts.size(); ++i) effect(*stmts[i], c);
    value(*stmts.back(), c);
  }

  // A real block is compiled in place: code that creates it, a jump over its body, then the body.
  // The body comes first in generation, since the jump needs its size.
  void block(const Node& b, Code& c) {
    Code body;
    // A block starts with its arguments on its own stack, so depth and maximum both begin at the
    // argument count.
    frames.push_back({static_cast<int>(b.arguments.size()), static_cast<int>(b.arguments.size())});
    scopes.emplace_back();
    std::vector<int> args;
    for (size_t i = 0; i < b.arguments.size(); ++i)
      args.push_back(newTemporary(b.arguments[i], true, b.argumentPositions[i]));
    // The last argument is on top, so they are stored in reverse: [:a :b | ...] pops b first, then
    // a.
    for (size_t i = args.size(); i-- > 0;) popIntoTemporary(body, args[i]);
    declareBlockTemporaries(b, body);
    // After a final ^ the block can't be left by falling off its end, so blockReturnTop is
    // omitted.
    bool endsWithReturn = !b.children.empty() && b.children.back()->kind == NodeKind::ret;
    if (endsWithReturn) {
      for (size_t i = 0; i + 1 < b.children.size(); ++i) effect(*b.children[i], body);
      returnStatement(*b.children.back(), body);
    } else {
      statementsValue(b.children, body);
      emit(body, Op::blockReturnTop);
    }
    scopes.pop_back();
    // Must happen before the frame is popped. The instructions from pushActiveContext on then
    // count against the enclosing context, which is the one that runs them.
    deepestBlock = std::max(deepestBlock, frames.back().max);
    frames.pop_back();
    emit(c, Op::pushActiveContext);
    pushInteger(c, static_cast<int64_t>(b.arguments.size()), b.pos);
    emit(c, encode::specialSend(bytecodes::specialSelectorIndex("blockCopy:")));
    // always the two-byte jump: the block's code starts three bytes after blockCopy:
    if (body.size() > static_cast<size_t>(bytecodes::maxLongJump))
      return error(b.pos, "block too long: split the method");
    emit(c, encode::longJump(static_cast<int>(body.size())));
    append(c, body);
  }

  // An inlined block's statements in its own scope (arguments already bound
  // by the caller through `args`).
  void inlinedBody(const Node& b, Code& c, bool forValue) {
    // Ends the visibility of the block's variables at its closing bracket, though their slots
    // remain reserved in the method.
    scopes.emplace_back();
    declareBlockTemporaries(b, c);
    if (forValue) {
      statementsValue(b.children, c);
    } else {
      for (const NodePtr& s : b.children) effect(*s, c);
    }
    scopes.pop_back();
  }
  Code inlinedCode(const Node& b, bool forValue, int depthBefore) {
    Code c;
    // `depthBefore` is the depth at run time when this code is entered, which may differ from the
    // depth the generator has reached.
    frames.back().depth = depthBefore;
    inlinedBody(b, c, forValue);
    return c;
  }

  // Only a block written in place with the exact argument count can be inlined. A block held in a
  // variable, or one with another count, gets a real send.
  static bool literalBlock(const Node& n, size_t args) {
    return n.kind == NodeKind::block && n.arguments.size() == args;
  }

  // Returns true once it has generated the whole message, and false without emitting anything if
  // the message must be sent normally.
  bool inlined(const Node& n, Code& c, bool forValue) {
    const std::string& s = n.name;
    const auto& ch = n.children;
    if ((s == "ifTrue:" || s == "ifFalse:") && literalBlock(*ch[1], 0))
      return ifOne(n, c, forValue, s == "ifTrue:"), true;
    if ((s == "ifTrue:ifFalse:" || s == "ifFalse:ifTrue:") && literalBlock(*ch[1], 0) &&
        literalBlock(*ch[2], 0)) {
      bool trueFirst = s == "ifTrue:ifFalse:";
      ifBoth(n, c, forValue, trueFirst ? *ch[1] : *ch[2], trueFirst ? *ch[2] : *ch[1]);
      return true;
    }
    if ((s == "and:" || s == "or:") && literalBlock(*ch[1], 0)) {
      andOr(n, c, s == "and:");
      // The and:/or: code produces a value either way, so a statement has to drop it.
      if (!forValue) emit(c, Op::pop);
      return true;
    }
    if ((s == "whileTrue:" || s == "whileFalse:") && literalBlock(*ch[0], 0) && literalBlock(*ch[1], 0))
      return whileLoop(n, c, forValue, s == "whileTrue:", ch[1].get()), true;
    if ((s == "whileTrue" || s == "whileFalse") && literalBlock(*ch[0], 0))
      return whileLoop(n, c, forValue, s == "whileTrue", nullptr), true;
    if (s == "to:do:" && literalBlock(*ch[2], 1)) return toDo(n, c, forValue, nullptr, *ch[2]), true;
    // The step must be a nonzero integer literal because its sign selects the comparison at
    // compile time. Other steps use a normal send.
    if (s == "to:by:do:" && literalBlock(*ch[3], 1) && ch[2]->kind == NodeKind::literal &&
        ch[2]->literal.kind == Literal::Kind::smallInteger && ch[2]->literal.integer != 0)
      return toDo(n, c, forValue, ch[2].get(), *ch[3]), true;
    if (s == "ifNil:" && literalBlock(*ch[1], 0)) return ifNil(n, c, forValue, ch[1].get(), nullptr), true;
    if (s == "ifNotNil:" && (literalBlock(*ch[1], 0) || literalBlock(*ch[1], 1)))
      return ifNil(n, c, forValue, nullptr, ch[1].get()), true;
    if (s == "ifNil:ifNotNil:" && literalBlock(*ch[1], 0) &&
        (literalBlock(*ch[2], 0) || literalBlock(*ch[2], 1)))
      return ifNil(n, c, forValue, ch[1].get(), ch[2].get()), true;
    if (s == "ifNotNil:ifNil:" && literalBlock(*ch[2], 0) &&
        (literalBlock(*ch[1], 0) || literalBlock(*ch[1], 1)))
      return ifNil(n, c, forValue, ch[2].get(), ch[1].get()), true;
    return false;
  }

  // cond ifTrue: [a]  /  cond ifFalse: [a]
  void ifOne(const Node& n, Code& c, bool forValue, bool onTrue) {
    value(*n.children[0], c);
    // The depth without the condition, where both paths start since the conditional jump pops it.
    int d = frames.back().depth - 1;
    Code a = inlinedCode(*n.children[1], forValue, d);
    if (forValue) jump(a, 1, n.pos);  // over the pushNil of the other path
    frames.back().depth = d + 1;  // the conditional jump pops
    if (onTrue) jumpIfFalse(c, a.size(), n.pos);
    else jumpIfTrue(c, a.size(), n.pos);
    append(c, a);
    if (forValue) {
      // The pushNil belongs to the other path, so counting restarts at `d`. For `flag ifTrue:
      // [true]` as a value, the branch is pushTrue plus a one-byte jump: a false flag skips 2
      // bytes and lands on pushNil.
      frames.back().depth = d;
      emit(c, Op::pushNil);
    }
  }

  void ifBoth(const Node& n, Code& c, bool forValue, const Node& onTrue, const Node& onFalse) {
    value(*n.children[0], c);
    int d = frames.back().depth - 1;
    // The false branch is generated first, because the true branch ends with a jump over it and
    // needs its size. Literals and slots are therefore numbered in that order too.
    Code b = inlinedCode(onFalse, forValue, d);
    Code a = inlinedCode(onTrue, forValue, d);
    jump(a, b.size(), n.pos);
    frames.back().depth = d + 1;
    jumpIfFalse(c, a.size(), n.pos);
    append(c, a);
    append(c, b);
    frames.back().depth = forValue ? d + 1 : d;
  }

  // The conditional jump pops the receiver, so the short-circuit path pushes the known answer
  // again: false for and:, true for or:. Otherwise the argument block's value is the result and a
  // jump skips that push.
  void andOr(const Node& n, Code& c, bool isAnd) {
    value(*n.children[0], c);
    int d = frames.back().depth - 1;
    Code a = inlinedCode(*n.children[1], true, d);
    jump(a, 1, n.pos);
    frames.back().depth = d + 1;
    if (isAnd) jumpIfFalse(c, a.size(), n.pos);
    else jumpIfTrue(c, a.size(), n.pos);
    append(c, a);
    frames.back().depth = d;
    emit(c, isAnd ? Op::pushFalse : Op::pushTrue);
  }

  // Lays out the condition, an exit jump, the body and a backward jump. `body` is null for the
  // forms without an argument block.
  void whileLoop(const Node& n, Code& c, bool forValue, bool whileTrue, const Node* body) {
    int d = frames.back().depth;
    Code loop = inlinedCode(*n.children[0], true, d);  // the condition, for value
    Code b;
    if (body) b = inlinedCode(*body, false, d);
    frames.back().depth = d + 1;
    size_t exit = b.size() + 2;  // the body and the backward jump
    if (whileTrue) jumpIfFalse(loop, exit, n.pos);
    else jumpIfTrue(loop, exit, n.pos);
    append(loop, b);
    // The jump is measured from its own end, hence the 2 added. With a 3-byte condition, a 1-byte
    // exit jump and a 4-byte body, `exit` is 6 and the loop holds 8 bytes here, so the jump is
    // -10, back to the first byte of the condition.
    longJump(loop, -static_cast<long>(loop.size() + 2), n.pos);
    append(c, loop);
    frames.back().depth = d;
    // A loop used as an expression answers nil.
    if (forValue) emit(c, Op::pushNil);
  }

  // The counter is one home-context slot that the generated code itself advances; source code may
  // not assign to it. Real blocks created in the loop body share that slot and see its later
  // values.
  void toDo(const Node& n, Code& c, bool forValue, const Node* step, const Node& b) {
    int64_t by = step ? step->literal.integer : 1;
    value(*n.children[0], c);
    scopes.emplace_back();
    int counter = newTemporary(b.arguments[0], true, b.argumentPositions[0]);
    popIntoTemporary(c, counter);
    const Node& limitNode = *n.children[1];
    bool literalLimit = limitNode.kind == NodeKind::literal &&
                        limitNode.literal.kind == Literal::Kind::smallInteger;
    int limit = -1;
    // A limit that isn't an integer literal is evaluated once, before the loop, and kept in a
    // hidden slot. A literal is simply pushed again for each test.
    if (!literalLimit) {
      value(limitNode, c);
      limit = hiddenTemporary();
      popIntoTemporary(c, limit);
    }
    int d = frames.back().depth;
    Code loop;
    pushTemporary(loop, counter);
    if (literalLimit) pushLiteral(loop, limitNode.literal, limitNode.pos);
    else pushTemporary(loop, limit);
    // The step is added even when negative, so only the test changes. `5 to: 1 by: -2 do:` tests
    // with >= and runs the body for 5, 3 and 1.
    send(loop, by > 0 ? "<=" : ">=", 1, false, n.pos);
    Code body = inlinedCode(b, false, d);
    pushTemporary(body, counter);
    pushInteger(body, by, n.pos);
    send(body, "+", 1, false, n.pos);
    popIntoTemporary(body, counter);
    frames.back().depth = d + 1;
    // The long form is forced so that combineTemporaryArithmetic can recognise the test. The
    // distance covers the body, the increment and the two-byte backward jump.
    jumpIfFalse(loop, body.size() + 2, n.pos, true);
    append(loop, body);
    longJump(loop, -static_cast<long>(loop.size() + 2), n.pos);
    append(c, loop);
    scopes.pop_back();
    frames.back().depth = d;
    if (forValue) emit(c, Op::pushNil);
  }

  // ifNil:, ifNotNil: and both; either block may be absent. The receiver is
  // kept on the stack (`keep`) when it is the value or the block's argument.
  void ifNil(const Node& n, Code& c, bool forValue, const Node* nilBlock, const Node* notNilBlock) {
    bool keep = forValue || (notNilBlock && notNilBlock->arguments.size() == 1);
    value(*n.children[0], c);
    int d = frames.back().depth - 1;  // below the receiver
    if (keep) emit(c, Op::duplicate);
    emit(c, Op::pushNil);
    send(c, "==", 1, false, n.pos);
    // The conditional jump has removed the comparison result by then, so a branch starts with the
    // kept receiver on top, or with nothing.
    int base = keep ? d + 1 : d;  // depth where each branch starts
    Code nilCode, notNilCode;
    if (nilBlock) {
      frames.back().depth = base;
      // Drops the kept nil, since the block's own value takes its place. `x ifNil: [true]` as a
      // value gives: push x, duplicate, pushNil, ==, jump if false over 2 bytes, pop, pushTrue. A
      // non-nil x stays as the result.
      if (keep) emit(nilCode, Op::pop);
      inlinedBody(*nilBlock, nilCode, keep);
    }
    // nil without an ifNil: block: the kept receiver (nil) is the value
    if (notNilBlock) {
      frames.back().depth = base;
      scopes.emplace_back();
      if (notNilBlock->arguments.size() == 1) {
        int t = newTemporary(notNilBlock->arguments[0], true, notNilBlock->argumentPositions[0]);
        // Binding the argument consumes the kept receiver; without an argument it is popped
        // instead.
        popIntoTemporary(notNilCode, t);
      } else if (keep) {
        emit(notNilCode, Op::pop);
      }
      inlinedBody(*notNilBlock, notNilCode, keep);
      scopes.pop_back();
    }
    frames.back().depth = base + 1;  // the == result
    if (notNilBlock) jump(nilCode, notNilCode.size(), n.pos);
    jumpIfFalse(c, nilCode.size(), n.pos);  // not nil: over the nil branch
    append(c, nilCode);
    append(c, notNilCode);
    frames.back().depth = keep ? d + 1 : d;
    // With a one-argument block in a statement, both paths were generated to leave a value so that
    // their depths agree. It is dropped once here, after they meet.
    if (keep && !forValue) emit(c, Op::pop);
  }

  // --- methods ---------------------------------------------------------------
  bool quickPrimitive(int& primitive) const {
    if (!options.quickMethods || method.primitive || !method.arguments.empty() ||
        !method.temporaries.empty() || method.statements.size() != 1 ||
        method.statements[0]->kind != NodeKind::ret)
      return false;
    const Node& e = *method.statements[0]->children[0];
    if (e.kind == NodeKind::variable) {
      if (e.name == "self") return primitive = memory::quickReturnSelf, true;
      if (e.name == "true") return primitive = memory::quickReturnTrue, true;
      if (e.name == "false") return primitive = memory::quickReturnFalse, true;
      if (e.name == "nil") return primitive = memory::quickReturnNil, true;
      if (findTemporary(e.name)) return false;
      int iv = instanceVariableIndex(e.name);
      // Field 0 maps to the first number of the range, field 1 to the next. A field beyond the
      // last quick number keeps the ordinary code.
      if (iv >= 0 && memory::firstQuickInstVarPrimitive + iv <= memory::lastQuickPrimitive)
        return primitive = memory::firstQuickInstVarPrimitive + iv, true;
      return false;
    }
    // Four consecutive numbers cover -1 to 2: the value -1 gives quickReturnMinusOne itself, and 2
    // gives quickReturnMinusOne + 3.
    if (e.kind == NodeKind::literal && e.literal.kind == Literal::Kind::smallInteger &&
        e.literal.integer >= -1 && e.literal.integer <= 2)
      return primitive = memory::quickReturnMinusOne + 1 + static_cast<int>(e.literal.integer), true;
    return false;
  }

  // Rewrites "push temporary t" (t <= 5) into 138 + t where it starts a
  // sequence the combined bytecodes execute: push temp/literal/1, then + (and
  // maybe a pop into a temporary), or <= followed by a long jump-if-false
  // with a high part of 0. The length is unchanged, so no jump moves.
  void combineTemporaryArithmetic(Code& code) {
    std::vector<bytecodes::Decoded> d;
    std::vector<size_t> starts;
    // Decodes everything before changing a byte. `starts` gives the code offset of each decoded
    // instruction, needed to patch the right place.
    for (size_t pc = 0; pc < code.size(); pc += bytecodes::info(code[pc]).length) {
      starts.push_back(pc);
      d.push_back(bytecodes::decode(code, pc));
    }
    auto isSpecial = [&](size_t k, const char* selector) {
      return d[k].op == Op::sendArithmetic && d[k].bytecode - bytecodes::firstSpecialSend ==
                                                  bytecodes::specialSelectorIndex(selector);
    };
    for (size_t k = 0; k + 2 < d.size(); ++k) {
      if (d[k].op != Op::pushTemporary || d[k].index >= bytecodes::countOf(Op::temporaryArithmetic)) continue;
      const bytecodes::Decoded& arg = d[k + 1];
      bool argOk = arg.op == Op::pushTemporary || arg.op == Op::pushLiteral ||
                   (arg.op == Op::pushConstant && arg.index == 1);
      if (!argOk) continue;
      bool lessOrEqualAndJump = isSpecial(k + 2, "<=") && k + 3 < d.size() && d[k + 3].op == Op::longJumpIfFalse &&
                                d[k + 3].jump < 256;
      if (isSpecial(k + 2, "+") || lessOrEqualAndJump)
        code[starts[k]] = encode::bytecode(Op::temporaryArithmetic, d[k].index).bytes[0];
    }
  }

  // The order matters: variables first, then the named primitive's literal, the code, the class
  // binding, and last the sizes, which depend on all of it.
  bool run() {
    frames.push_back({});
    scopes.emplace_back();
    out.selector = method.selector;
    out.argumentCount = static_cast<int>(method.arguments.size());
    if (out.argumentCount > 15) error(method.selectorPos, "more than 15 arguments");
    // Arguments are declared before temporaries so that they get the lowest slots, from 0.
    for (size_t i = 0; i < method.arguments.size(); ++i)
      newTemporary(method.arguments[i], true, method.argumentPositions[i]);
    for (size_t i = 0; i < method.temporaries.size(); ++i)
      newTemporary(method.temporaries[i], false, method.temporaryPositions[i]);
    out.primitive = method.primitive;
    if (method.namedPrimitive) {
      Literal np = Literal::withBytes(Literal::Kind::namedPrimitive, method.primitiveName);
      np.text = method.moduleName;
      np.hasModule = method.hasModule;
      // Added before any code is generated, so it is the first literal.
      out.literals.push_back(np);
    }
    Code code;
    for (const NodePtr& s : method.statements) effect(*s, code);
    // A method that doesn't end with an explicit return answers its receiver.
    if (method.statements.empty() || method.statements.back()->kind != NodeKind::ret)
      emit(code, Op::returnReceiver);
    int quick;
    if (quickPrimitive(quick)) out.primitive = quick;
    // Super sends find their class through the method's last literal. The binding is therefore
    // appended directly instead of through literalIndex, and no literal may be added after it.
    if (usesSuper) {
      if (out.literals.size() >= 255) error(method.selectorPos, "more than 255 literals");
      Literal cb = Literal::ofKind(Literal::Kind::classBinding);
      cb.meta = scope.meta;
      out.literals.push_back(cb);
    }
    out.temporaryCount = temporaryCount;
    // The method's context holds all variables plus its own stack, while a block's context holds
    // only its stack, so the larger need decides. 12 temporaries with a stack of 6 and a block
    // depth of 9 give 18, which exceeds smallFrameSlots and calls for a large context.
    out.frameSize = std::max(temporaryCount + frames.back().max, deepestBlock);
    if (out.frameSize > largeFrameSlots)
      error(method.selectorPos, "method needs " + std::to_string(out.frameSize) +
                                    " temporaries and stack slots; at most 56 fit a context");
    out.largeContext = out.frameSize > smallFrameSlots;
    // Runs on the finished code, with block bodies already in place.
    if (options.combinedArithmetic) combineTemporaryArithmetic(code);
    out.bytecodes = std::move(code);
    return !failed;
  }
};

}  // namespace

// Pass a fresh `out`: its literal list is appended to, not cleared. When the result is false,
// `out` may be partly filled and must not be used.
bool generateMethod(const MethodNode& method, const ClassScope& scope, const Chunk& chunk,
                    Diagnostics& diagnostics, const GeneratorOptions& options,
                    CompiledMethodData& out) {
  // The values follow the declaration order of the fields, so a field inserted or moved in
  // Generator needs the same change here.
  Generator g{method, scope, chunk, diagnostics, options, out, {}, 0, false, false, {}, 0};
  return g.run();
}

}  // namespace bootstrap
