// Literal values as the compiler sees them, before they become objects in
// the image: numbers (SmallIntegers, large integers as magnitude bytes,
// Floats), characters, strings, symbols, arrays, byte arrays, the three
// constants, and the literals a method frame holds for itself (variable
// bindings, the super-send class association, the named-primitive array).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bootstrap {

struct Literal {
  enum class Kind : uint8_t {
    smallInteger,
    largeInteger,   // bytes: magnitude, least significant first; negative flag
    floatValue,
    character,      // integer: code 0-255
    string,         // bytes
    symbol,         // bytes
    array,          // elements
    byteArray,      // bytes
    nil,
    trueValue,
    falseValue,
    variable,       // association of a global (owner -1) or class variable (owner = class index)
    classBinding,   // super sends: association whose value is the method's class (meta flag)
    namedPrimitive, // Array(module symbol or nil, function symbol, 0, 0); bytes = function, text = module
    scaledDecimal,  // elements: numerator and denominator (integers, reduced); integer: the scale
  };
  Kind kind = Kind::nil;
  int64_t integer = 0;
  bool negative = false;
  double number = 0;
  std::string bytes;
  std::string text;  // variable name; module name of a named primitive
  int owner = -1;    // class index owning a class variable
  bool meta = false;
  bool hasModule = false;
  std::vector<Literal> elements;

  static Literal smallInt(int64_t v) {
    Literal l;
    l.kind = Kind::smallInteger;
    l.integer = v;
    return l;
  }
  static Literal ofKind(Kind k) {
    Literal l;
    l.kind = k;
    return l;
  }
  static Literal withBytes(Kind k, std::string b) {
    Literal l;
    l.kind = k;
    l.bytes = std::move(b);
    return l;
  }
  bool operator==(const Literal& o) const;
  std::string describe() const;  // for disassembly listings
};

// Reads a Smalltalk number (the lexer's token text, with `negative` when a
// '-' preceded it): radix (2-36), fraction and exponent, or a scaled
// decimal (decimal digits, then s and an optional scale). Integers that do
// not fit a SmallInteger become large integers. False with `error` set when
// the text is not a valid number.
bool readNumber(const std::string& text, bool negative, Literal& out, std::string& error);

}  // namespace bootstrap
