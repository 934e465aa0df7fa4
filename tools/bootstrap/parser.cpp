// Recursive-descent parser for Smalltalk-80 syntax.
#include "tools/bootstrap/parser.h"

namespace bootstrap {

namespace {

// Tokenizes the whole chunk up front and walks the tokens with the index p, building the tree by
// recursive descent. Precedence comes from nesting: expression calls cascadeOrMessage, which feeds
// primary through unaryChain, binaryChain and keywordPart in turn. Failure travels as a null node
// or false, and a caller that sees it must return at once, because p then stands wherever parsing
// stopped. The token vector stays unchanged after construction, so references into it survive
// advancing p.
struct Parser {
  const Chunk& chunk;
  Diagnostics& diag;
  std::vector<Token> toks;
  size_t p = 0;
  bool failed = false;

  Parser(const Chunk& c, Diagnostics& d) : chunk(c), diag(d), toks(tokenize(c.text)) {}

  // Lookahead past the end yields the last token again, so kind(1) needs no bounds check. The
  // vector must hold at least one token, since size() - 1 would wrap on an empty one.
  const Token& tok(size_t k = 0) const { return toks[std::min(p + k, toks.size() - 1)]; }
  Tok kind(size_t k = 0) const { return tok(k).kind; }
  bool isBinary(const char* v) const { return kind() == Tok::binary && tok().value == v; }

  // Reports just the first error of a chunk; later ones only keep failed set. The nullptr result
  // lets node-returning methods write "return error(...)", while bool methods have to return false
  // themselves.
  std::nullptr_t error(uint32_t pos, const std::string& message) {
    if (!failed) diag.error(chunk, pos, message);
    failed = true;
    return nullptr;
  }
  std::nullptr_t expected(const char* what) {
    // An error token carries the lexer's own message in its value, which says more than what the
    // grammar expected here.
    if (kind() == Tok::error) return error(tok().start, tok().value);
    return error(tok().start, std::string("expected ") + what);
  }

  // Succeeds without consuming anything when there is no opening bar, so callers may call it
  // unconditionally. Names are appended, not replaced, and names[i] belongs to positions[i]; "| |"
  // declares none.
  bool temporaries(std::vector<std::string>& names, std::vector<uint32_t>& positions) {
    if (kind() != Tok::bar) return true;
    ++p;
    while (kind() == Tok::identifier) {
      names.push_back(tok().value);
      positions.push_back(tok().start);
      ++p;
    }
    if (kind() != Tok::bar) {
      expected("'|' after temporaries");
      return false;
    }
    ++p;
    return true;
  }

  // --- literals ----------------------------------------------------------
  bool number(bool negative, Literal& out) {
    // Converts the current token and consumes it only on success, so the error still points at the
    // number. For a negative literal the caller has already stepped over the minus and passes the
    // sign in.
    std::string err;
    if (!readNumber(tok().value, negative, out, err)) {
      error(tok().start, err);
      return false;
    }
    ++p;
    return true;
  }

  // The minus must touch the digits: "-4" is a literal, "- 4" is not. It is asked only where an
  // operand or array element starts, so in "x -4" binaryChain takes the minus as a send, while in
  // "x - -4" the second minus belongs to the literal.
  bool negativeNumberAhead() const {
    return isBinary("-") && kind(1) == Tok::number && tok(1).start == tok().end;
  }

  bool byteArray(Literal& out) {  // after #[ or [
    out = Literal::ofKind(Literal::Kind::byteArray);
    while (kind() == Tok::number) {
      Literal n;
      // number() advances p, so the position is saved for the range error below.
      uint32_t at = tok().start;
      if (!number(false, n)) return false;
      if (n.kind != Literal::Kind::smallInteger || n.integer < 0 || n.integer > 255) {
        error(at, "byte array elements must be integers 0-255");
        return false;
      }
      // Values 128-255 may turn negative as char, but the stored byte keeps its bit pattern.
      out.bytes += static_cast<char>(n.integer);
    }
    if (kind() != Tok::rightBracket) {
      expected("']' to end the byte array");
      return false;
    }
    ++p;
    return true;
  }

  // Collects elements until the closing parenthesis, recursing for nested arrays. For example, #(1
  // -2 foo at:put: (3)) gives the integers 1 and -2, the symbols foo and at:put:, and an array
  // holding 3. The end of the input falls into the default case, so an unclosed array ends with an
  // error instead of looping.
  bool literalArray(Literal& out) {  // after #( or (
    out = Literal::ofKind(Literal::Kind::array);
    for (;;) {
      Literal e;
      switch (kind()) {
        case Tok::rightParen: ++p; return true;
        case Tok::number:
          if (!number(false, e)) return false;
          break;
        case Tok::binary:
          if (negativeNumberAhead()) {
            ++p;
            if (!number(true, e)) return false;
          } else {
            e = Literal::withBytes(Literal::Kind::symbol, tok().value);
            ++p;
          }
          break;
        // The bar has a token kind of its own, so the binary case above does not cover it.
        case Tok::bar:
          e = Literal::withBytes(Literal::Kind::symbol, "|");
          ++p;
          break;
        case Tok::string: e = Literal::withBytes(Literal::Kind::string, tok().value); ++p; break;
        case Tok::symbol: e = Literal::withBytes(Literal::Kind::symbol, tok().value); ++p; break;
        case Tok::character:
          e = Literal::ofKind(Literal::Kind::character);
          // Going through unsigned char keeps codes above 127 positive.
          e.integer = static_cast<unsigned char>(tok().value[0]);
          ++p;
          break;
        case Tok::identifier: {
          const std::string& v = tok().value;
          if (v == "nil") e = Literal::ofKind(Literal::Kind::nil);
          else if (v == "true") e = Literal::ofKind(Literal::Kind::trueValue);
          else if (v == "false") e = Literal::ofKind(Literal::Kind::falseValue);
          else e = Literal::withBytes(Literal::Kind::symbol, v);
          ++p;
          break;
        }
        case Tok::keyword: {
          std::string sel = tok().value;
          uint32_t end = tok().end;
          ++p;
          // Keywords that touch form one symbol: "at:put:" is a single element, but "at: put:"
          // with a space makes two. Comparing the start with the previous end tells them apart.
          while (kind() == Tok::keyword && tok().start == end) {
            sel += tok().value;
            end = tok().end;
            ++p;
          }
          e = Literal::withBytes(Literal::Kind::symbol, sel);
          break;
        }
        case Tok::literalArray:
        // Inside a literal array the "#" of a nested array is optional; a bare "[" likewise opens
        // a byte array.
        case Tok::leftParen:
          ++p;
          if (!literalArray(e)) return false;
          break;
        case Tok::byteArray:
        case Tok::leftBracket:
          ++p;
          if (!byteArray(e)) return false;
          break;
        default: expected("a literal or ')'"); return false;
      }
      out.elements.push_back(std::move(e));
    }
  }

  NodePtr literalNode(Literal l, uint32_t pos) {
    auto n = std::make_unique<Node>(NodeKind::literal, pos);
    n->literal = std::move(l);
    return n;
  }

  // --- expressions -------------------------------------------------------
  NodePtr primary() {
    // t keeps naming the first token after p moves on, which the string and symbol cases rely on
    // when they read t.value after ++p.
    const Token& t = tok();
    uint32_t pos = t.start;
    switch (t.kind) {
      case Tok::identifier: {
        auto n = std::make_unique<Node>(NodeKind::variable, pos);
        n->name = t.value;
        ++p;
        return n;
      }
      case Tok::number: {
        Literal l;
        if (!number(false, l)) return nullptr;
        return literalNode(std::move(l), pos);
      }
      case Tok::binary:
        // pos was taken at the minus, so the literal node starts at its sign and not at its
        // digits.
        if (negativeNumberAhead()) {
          ++p;
          Literal l;
          if (!number(true, l)) return nullptr;
          return literalNode(std::move(l), pos);
        }
        return expected("an expression");
      case Tok::string: ++p; return literalNode(Literal::withBytes(Literal::Kind::string, t.value), pos);
      case Tok::symbol: ++p; return literalNode(Literal::withBytes(Literal::Kind::symbol, t.value), pos);
      case Tok::character: {
        Literal l = Literal::ofKind(Literal::Kind::character);
        l.integer = static_cast<unsigned char>(t.value[0]);
        ++p;
        return literalNode(std::move(l), pos);
      }
      case Tok::literalArray: {
        ++p;
        Literal l;
        if (!literalArray(l)) return nullptr;
        return literalNode(std::move(l), pos);
      }
      case Tok::byteArray: {
        ++p;
        Literal l;
        if (!byteArray(l)) return nullptr;
        return literalNode(std::move(l), pos);
      }
      case Tok::leftParen: {
        ++p;
        NodePtr e = expression();
        if (!e) return nullptr;
        if (kind() != Tok::rightParen) return expected("')'");
        ++p;
        // Parentheses only group: the inner expression's node is returned as it is, with its own
        // position.
        return e;
      }
      case Tok::leftBracket: return block();
      case Tok::leftBrace: {
        ++p;
        auto n = std::make_unique<Node>(NodeKind::brace, pos);
        // Periods separate the elements and one may follow the last, so "{a. b.}" has two children
        // and "{}" none. At the end of the input expression() fails, which ends the loop.
        while (kind() != Tok::rightBrace) {
          NodePtr e = expression();
          if (!e) return nullptr;
          n->children.push_back(std::move(e));
          if (kind() == Tok::period) ++p;
          else if (kind() != Tok::rightBrace) return expected("'.' or '}'");
        }
        ++p;
        return n;
      }
      default: return expected("an expression");
    }
  }

  NodePtr block() {
    auto n = std::make_unique<Node>(NodeKind::block, tok().start);
    ++p;  // [
    bool hadArguments = false;
    while (kind() == Tok::colon) {
      ++p;
      if (kind() != Tok::identifier) return expected("a block argument name");
      n->arguments.push_back(tok().value);
      n->argumentPositions.push_back(tok().start);
      ++p;
      hadArguments = true;
    }
    // The bar may be left out only when the block ends right after its arguments, as in "[:x]". In
    // "[:x | | t | t]" this bar closes the arguments and the next one opens the temporaries.
    if (hadArguments) {
      if (kind() == Tok::bar) ++p;
      else if (kind() != Tok::rightBracket) return expected("'|' after block arguments");
    }
    if (!temporaries(n->temporaries, n->temporaryPositions)) return nullptr;
    if (!statements(n->children, Tok::rightBracket)) return nullptr;
    // statements() also stops at the end of the input and leaves the closer unconsumed, so the
    // bracket still has to be checked here.
    if (kind() != Tok::rightBracket) return expected("']'");
    ++p;
    return n;
  }

  // Child 0 is the receiver's slot and arguments are appended after it by the caller. Cascade
  // parts pass a null receiver, which keeps their arguments at index 1 and up.
  NodePtr send(NodePtr receiver, std::string selector, uint32_t pos) {
    auto m = std::make_unique<Node>(NodeKind::message, pos);
    m->name = std::move(selector);
    m->children.push_back(std::move(receiver));
    return m;
  }

  // A null receiver passes straight through here and in the two methods below, so the calls can be
  // nested and checked once at the end.
  NodePtr unaryChain(NodePtr r) {
    while (r && kind() == Tok::identifier) {
      r = send(std::move(r), tok().value, tok().start);
      ++p;
    }
    return r;
  }
  // Binary selectors have equal precedence and group to the left: "1 + 2 * 3" becomes (1 + 2) * 3.
  // An argument takes its unary messages first, so "2 + 3 negated" negates 3 before adding.
  NodePtr binaryChain(NodePtr r) {
    while (r && (kind() == Tok::binary || kind() == Tok::bar)) {
      std::string sel = kind() == Tok::bar ? "|" : tok().value;
      uint32_t pos = tok().start;
      ++p;
      NodePtr arg = unaryChain(primary());
      if (!arg) return nullptr;
      r = send(std::move(r), sel, pos);
      r->children.push_back(std::move(arg));
    }
    return r;
  }
  // Joins all keywords that follow into a single selector: "a at: 1 put: 2 + 3" sends at:put: with
  // 1 and the result of 2 + 3. A keyword message as an argument therefore needs parentheses.
  NodePtr keywordPart(NodePtr r) {
    if (!r || kind() != Tok::keyword) return r;
    std::string sel;
    uint32_t pos = tok().start;
    std::vector<NodePtr> args;
    while (kind() == Tok::keyword) {
      sel += tok().value;
      ++p;
      NodePtr arg = binaryChain(unaryChain(primary()));
      if (!arg) return nullptr;
      args.push_back(std::move(arg));
    }
    r = send(std::move(r), sel, pos);
    for (auto& a : args) r->children.push_back(std::move(a));
    return r;
  }

  // A cascade node holds the shared receiver as child 0, then the messages with empty receiver
  // slots. The receiver is that of the last message before the semicolon: in "a b c; d" both c and
  // d go to the result of "a b".
  NodePtr cascadeOrMessage() {
    NodePtr first = keywordPart(binaryChain(unaryChain(primary())));
    if (!first || kind() != Tok::semicolon) return first;
    if (first->kind != NodeKind::message) return error(tok().start, "cascade without a message");
    auto c = std::make_unique<Node>(NodeKind::cascade, first->pos);
    NodePtr receiver = std::move(first->children[0]);
    first->children[0] = nullptr;
    c->children.push_back(std::move(receiver));
    c->children.push_back(std::move(first));
    while (kind() == Tok::semicolon) {
      ++p;
      NodePtr m;
      if (kind() == Tok::identifier) {
        m = send(nullptr, tok().value, tok().start);
        ++p;
      } else if (kind() == Tok::binary || kind() == Tok::bar) {
        std::string sel = kind() == Tok::bar ? "|" : tok().value;
        uint32_t pos = tok().start;
        ++p;
        NodePtr arg = unaryChain(primary());
        if (!arg) return nullptr;
        m = send(nullptr, sel, pos);
        m->children.push_back(std::move(arg));
      } else if (kind() == Tok::keyword) {
        // keywordPart treats a null receiver as a failure, so a dummy variable stands in while the
        // arguments are parsed and is dropped afterwards.
        auto placeholder = std::make_unique<Node>(NodeKind::variable, tok().start);
        m = keywordPart(std::move(placeholder));
        if (!m) return nullptr;
        m->children[0] = nullptr;
      } else {
        return expected("a message after ';'");
      }
      c->children.push_back(std::move(m));
    }
    return c;
  }

  // Two tokens decide whether this is an assignment. Its value is parsed by the same method, so "a
  // := b := 3" nests to the right and assigns b first.
  NodePtr expression() {
    if (kind() == Tok::identifier && kind(1) == Tok::assign) {
      auto a = std::make_unique<Node>(NodeKind::assignment, tok().start);
      a->name = tok().value;
      p += 2;
      NodePtr v = expression();
      if (!v) return nullptr;
      a->children.push_back(std::move(v));
      return a;
    }
    return cascadeOrMessage();
  }

  // Stops before the closer or at the end of the input and consumes neither; the caller checks
  // which it was. Extra periods are skipped as empty statements, and statements parsed before an
  // error remain in out.
  bool statements(std::vector<NodePtr>& out, Tok closer) {
    while (kind() != closer && kind() != Tok::end) {
      if (kind() == Tok::period) {  // empty statement
        ++p;
        continue;
      }
      NodePtr s;
      if (kind() == Tok::caret) {
        uint32_t pos = tok().start;
        ++p;
        NodePtr e = expression();
        if (!e) return false;
        s = std::make_unique<Node>(NodeKind::ret, pos);
        s->children.push_back(std::move(e));
        out.push_back(std::move(s));
        // A return has to be the last statement, with at most one period after it: "^a." passes,
        // "^a. b" fails at b. Without the period, the message asks for one instead.
        bool period = kind() == Tok::period;
        if (period) ++p;
        if (kind() != closer && kind() != Tok::end) {
          if (period) error(tok().start, "statement after a return");
          else expected("'.' or the end of the statements");
          return false;
        }
        return true;
      }
      s = expression();
      if (!s) return false;
      out.push_back(std::move(s));
      if (kind() == Tok::period) {
        ++p;
        continue;
      }
      if (kind() != closer && kind() != Tok::end) {
        expected("'.' or the end of the statements");
        return false;
      }
    }
    return true;
  }

  // --- methods -----------------------------------------------------------
  bool pattern(MethodNode& m) {
    m.selectorPos = tok().start;
    if (kind() == Tok::identifier) {
      m.selector = tok().value;
      ++p;
      return true;
    }
    if (kind() == Tok::binary || kind() == Tok::bar) {
      m.selector = kind() == Tok::bar ? "|" : tok().value;
      ++p;
      // The comma discards expected()'s null pointer and makes the bool result false.
      if (kind() != Tok::identifier) return expected("an argument name"), false;
      m.arguments.push_back(tok().value);
      m.argumentPositions.push_back(tok().start);
      ++p;
      return true;
    }
    if (kind() != Tok::keyword) return expected("a message pattern"), false;
    while (kind() == Tok::keyword) {
      m.selector += tok().value;
      ++p;
      if (kind() != Tok::identifier) return expected("an argument name"), false;
      m.arguments.push_back(tok().value);
      m.argumentPositions.push_back(tok().start);
      ++p;
    }
    return true;
  }

  bool pragma(MethodNode& m) {  // at '<'
    uint32_t start = tok().start;
    ++p;
    if (kind() != Tok::keyword) return expected("a pragma keyword"), false;
    std::string key = tok().value;
    ++p;
    if (key != "primitive:") return error(start, "unknown pragma <" + key + ">"), false;
    // A primitive of zero means none has been set, which works because the range check below
    // refuses zero.
    if (m.primitive || m.namedPrimitive) return error(start, "more than one primitive"), false;
    if (kind() == Tok::number) {
      Literal n;
      uint32_t at = tok().start;
      if (!number(false, n)) return false;
      if (n.kind != Literal::Kind::smallInteger || n.integer < 1 || n.integer > 2047)
        return error(at, "primitive number must be 1-2047"), false;
      m.primitive = static_cast<int>(n.integer);
    } else if (kind() == Tok::string) {
      // A named primitive is recorded under number 117 as well as by its flag and name, so code
      // reading the number must look at the flag too. The module part is optional, hence
      // hasModule.
      m.namedPrimitive = true;
      m.primitive = 117;
      m.primitiveName = tok().value;
      ++p;
      if (kind() == Tok::keyword && tok().value == "module:") {
        ++p;
        if (kind() != Tok::string) return expected("a module name string"), false;
        m.hasModule = true;
        m.moduleName = tok().value;
        ++p;
      }
    } else {
      return expected("a primitive number or name"), false;
    }
    if (!isBinary(">")) return expected("'>' to end the pragma"), false;
    ++p;
    return true;
  }

  bool method(MethodNode& m) {
    if (!pattern(m)) return false;
    for (;;) {
      if (kind() == Tok::bar) {
        if (!temporaries(m.temporaries, m.temporaryPositions)) return false;
        continue;
      }
      if (isBinary("<") && kind(1) == Tok::keyword) {
        if (!pragma(m)) return false;
        continue;
      }
      break;
    }
    if (!statements(m.statements, Tok::end)) return false;
    if (kind() != Tok::end) return expected("the end of the method"), false;
    return !failed;
  }
};

}  // namespace

// On failure the method node may be partly filled and should not be used.
bool parseMethod(const Chunk& chunk, Diagnostics& diagnostics, MethodNode& method) {
  Parser ps(chunk, diagnostics);
  return ps.method(method) && !ps.failed;
}

bool parseStatements(const Chunk& chunk, Diagnostics& diagnostics, std::vector<NodePtr>& statements) {
  Parser ps(chunk, diagnostics);
  // The declared temporaries are parsed to get past them, but the caller receives only the
  // statements.
  std::vector<std::string> temps;
  std::vector<uint32_t> positions;
  if (!ps.temporaries(temps, positions)) return false;
  if (!ps.statements(statements, Tok::end)) return false;
  if (ps.kind() != Tok::end) {
    ps.expected("the end of the chunk");
    return false;
  }
  return !ps.failed;
}

}  // namespace bootstrap
