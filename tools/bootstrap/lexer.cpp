// Smalltalk tokeniser. Identifiers are letters and digits, and underscores
// that follow a letter or a digit (v_s, at_put:); any other "_" is
// assignment. Numbers keep their text (radix, fraction and exponent are read by
// the parser's number reader). A '-' before a number is a binary token: the
// parser decides whether it makes a negative literal.
#include "tools/bootstrap/lexer.h"

#include <cctype>

namespace bootstrap {

namespace {

// The cast matters because isalpha is undefined for negative values, and a plain char above 127
// may be negative.
bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// '|' is listed here for symbols such as #|; run tests for a bar before it tests for binary
// characters, so a bar never starts or joins a binary token.
bool isBinaryChar(char c) {
  switch (c) {
    case '+': case '-': case '*': case '/': case '\\': case '<': case '>': case '=':
    case '~': case '@': case '%': case '&': case '?': case ',': case '|': case '!':
      return true;
    default: return false;
  }
}

// One pass over the text with a shared cursor `i`. Each reader gets the offset of its token's
// first character, moves `i` past the last one and only then calls add, which takes `i` as the
// token's end.
struct Lexer {
  const std::string& s;
  size_t i = 0;
  std::vector<Token> out;

  // Past the end this answers '\0', which belongs to no character class tested here, so lookahead
  // needs no bounds checks and the scanning loops stop by themselves.
  char peek(size_t k = 0) const { return i + k < s.size() ? s[i + k] : '\0'; }
  // At a letter, digit or underscore that continues a name.
  bool nameContinues() const {
    char c = peek();
    // Only the character just before counts: "a_b" is one name, while in "x__y" the second
    // underscore follows an underscore, so the name ends at "x_" and an assignment follows.
    return isLetter(c) || isDigit(c) || (c == '_' && i > 0 && (isLetter(s[i - 1]) || isDigit(s[i - 1])));
  }

  void add(Tok kind, size_t start, std::string value = {}) {
    out.push_back({kind, static_cast<uint32_t>(start), static_cast<uint32_t>(i), std::move(value)});
  }
  bool fail(size_t start, const char* message) {
    // Moving to the end makes the error token cover the rest of the input, and the false result
    // lets callers return at once.
    i = s.size();
    add(Tok::error, start, message);
    return false;
  }

  bool skipSpaceAndComments() {
    for (;;) {
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      // True also at the end of the input, so run checks `i` again. The loop repeats because a
      // comment may be followed by more space or another comment.
      if (peek() != '"') return true;
      size_t start = i++;
      while (i < s.size() && s[i] != '"') ++i;
      if (i >= s.size()) return fail(start, "unterminated comment");
      ++i;
    }
  }

  void number(size_t start) {
    // digits [r digits-or-letters] [. digits] [e [-] digits]
    while (isDigit(peek())) ++i;
    // The sign may also follow the radix, as in 16r-1F. Missing digits are accepted here;
    // readNumber reports them.
    if (peek() == 'r') {
      ++i;
      if (peek() == '-') ++i;
      while (isDigit(peek()) || (peek() >= 'A' && peek() <= 'Z')) ++i;
      if (peek() == '.' && (isDigit(peek(1)) || (peek(1) >= 'A' && peek(1) <= 'Z'))) {
        ++i;
        while (isDigit(peek()) || (peek() >= 'A' && peek() <= 'Z')) ++i;
      }
    } else if (peek() == '.' && isDigit(peek(1))) {
      // The period was taken only because a digit follows it; in "x := 3." it stays behind as the
      // statement's end.
      ++i;
      while (isDigit(peek())) ++i;
    }
    if (peek() == 'e' && (isDigit(peek(1)) || (peek(1) == '-' && isDigit(peek(2))))) {
      // Steps over the 'e' and the digit or '-' after it, both already checked. Without a digit
      // there, as in "2e", the 'e' is left for the next token.
      i += 2;
      while (isDigit(peek())) ++i;
    }
    if (peek() == 's' && !isLetter(peek(1))) {  // a scaled decimal: 1.5s2, 3s, 1.25s
      ++i;
      while (isDigit(peek())) ++i;
    }
    add(Tok::number, start, s.substr(start, i - start));
  }

  // Collects the text without its quotes, a doubled quote giving one. On failure the error token
  // is already added, so callers just stop.
  bool quoted(size_t start, std::string& value) {  // at the opening quote
    ++i;
    for (;;) {
      if (i >= s.size()) return fail(start, "unterminated string");
      if (s[i] == '\'') {
        if (peek(1) == '\'') {
          value += '\'';
          i += 2;
          continue;
        }
        ++i;
        return true;
      }
      value += s[i++];
    }
  }

  void identifierOrKeyword(size_t start) {
    while (nameContinues()) ++i;
    // The test for '=' keeps "x:=3" an assignment instead of the keyword "x:".
    if (peek() == ':' && peek(1) != '=') {
      ++i;
      add(Tok::keyword, start, s.substr(start, i - start));
    } else {
      add(Tok::identifier, start, s.substr(start, i - start));
    }
  }

  bool hash(size_t start) {  // at '#'
    ++i;
    char c = peek();
    if (c == '(') {
      ++i;
      add(Tok::literalArray, start);
    } else if (c == '[') {
      ++i;
      add(Tok::byteArray, start);
    } else if (c == '\'') {
      std::string v;
      if (!quoted(start, v)) return false;
      add(Tok::symbol, start, v);
    } else if (isLetter(c)) {
      // Colons are taken too, so #at:put: is one symbol, whereas at:put: outside a symbol gives
      // two keywords.
      size_t b = i;
      while (nameContinues() || peek() == ':') ++i;
      add(Tok::symbol, start, s.substr(b, i - b));
    } else if (isBinaryChar(c)) {
      size_t b = i;
      while (isBinaryChar(peek())) ++i;
      // The whole run is taken, including '-' and '|', which would end a binary token in run.
      add(Tok::symbol, start, s.substr(b, i - b));
    } else if (c == '#') {
      return hash(start + 1);  // ##foo reads as #foo
    } else {
      return fail(start, "bad literal after #");
    }
    return true;
  }

  void run() {
    while (skipSpaceAndComments() && i < s.size()) {
      size_t start = i;
      char c = s[i];
      if (isLetter(c)) {
        identifierOrKeyword(start);
      } else if (isDigit(c)) {
        number(start);
      } else if (c == '\'') {
        std::string v;
        if (!quoted(start, v)) return;
        add(Tok::string, start, v);
      } else if (c == '$') {
        if (i + 1 >= s.size()) {
          fail(start, "character literal at end of input");
          return;
        }
        // Whatever follows '$' is the character, even a space or a quote, so it must be consumed
        // here before it can start another token.
        i += 2;
        add(Tok::character, start, std::string(1, s[start + 1]));
      } else if (c == '#') {
        if (!hash(start)) return;
      } else if (c == ':') {
        ++i;
        if (peek() == '=') {
          ++i;
          add(Tok::assign, start);
        } else {
          add(Tok::colon, start);
        }
      } else if (c == '_') {
        ++i;
        add(Tok::assign, start);
      } else if (c == '^') {
        ++i;
        add(Tok::caret, start);
      } else if (c == '.') {
        ++i;
        add(Tok::period, start);
      } else if (c == ';') {
        ++i;
        add(Tok::semicolon, start);
      } else if (c == '(') { ++i; add(Tok::leftParen, start); }
      else if (c == ')') { ++i; add(Tok::rightParen, start); }
      else if (c == '[') { ++i; add(Tok::leftBracket, start); }
      else if (c == ']') { ++i; add(Tok::rightBracket, start); }
      else if (c == '{') { ++i; add(Tok::leftBrace, start); }
      else if (c == '}') { ++i; add(Tok::rightBrace, start); }
      else if (c == '|') {
        // a lone bar separates temporaries; "||" is read as two bars
        ++i;
        add(Tok::bar, start);
      } else if (isBinaryChar(c)) {
        // a '-' after the first character starts a new token, so "3--4"
        // is 3 - -4 and "a>-1" is a > -1
        ++i;
        while (isBinaryChar(peek()) && peek() != '-' && peek() != '|') ++i;
        // Only later characters are tested for '-', so "->" is still one token.
        add(Tok::binary, start, s.substr(start, i - start));
      } else {
        fail(start, "unexpected character");
        return;
      }
    }
    // An unterminated comment also leaves the loop and comes here, so its error token is followed
    // by an end token.
    add(Tok::end, i);
  }
};

}  // namespace

std::vector<Token> tokenize(const std::string& text) {
  Lexer lx{text, 0, {}};
  lx.run();
  if (lx.out.empty() || (lx.out.back().kind != Tok::end && lx.out.back().kind != Tok::error))
    lx.add(Tok::end, text.size());
  return lx.out;
}

}  // namespace bootstrap
