// Tokens of Smalltalk-80 method and expression syntax.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/bootstrap/sourceText.h"

namespace bootstrap {

enum class Tok : uint8_t {
  end,
  identifier,   // foo
  keyword,      // foo:
  binary,       // + - <= ...  also | and ^ are separate kinds below
  number,       // text kept; value parsed by the parser
  character,    // $a
  string,       // 'it''s' (value unquoted)
  symbol,       // #foo #foo:bar: #+ #'x y' (value without '#')
  literalArray, // #(
  byteArray,    // #[
  leftParen, rightParen, leftBracket, rightBracket, leftBrace, rightBrace,
  colon,        // : (block argument)
  assign,       // := or _
  caret,        // ^
  period, semicolon,
  bar,          // |
  error,        // unrecognised input; value holds the message
};

struct Token {
  Tok kind = Tok::end;
  uint32_t start = 0;  // chunk offset of the first character
  uint32_t end = 0;    // chunk offset after the last character
  std::string value;
};

// Tokenises a whole chunk; the last token is Tok::end (or Tok::error).
std::vector<Token> tokenize(const std::string& text);

}  // namespace bootstrap
