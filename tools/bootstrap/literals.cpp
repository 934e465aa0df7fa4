// Literal values and the number reader.
#include "tools/bootstrap/literals.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace bootstrap {

// Compares only the fields that the kind uses. Different kinds are never equal, so the integer 1
// and the float 1.0 stay distinct.
bool Literal::operator==(const Literal& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::smallInteger:
    case Kind::character: return integer == o.integer;
    case Kind::largeInteger: return negative == o.negative && bytes == o.bytes;
    case Kind::floatValue:
      // Plain == would treat 0.0 and -0.0 as the same and would never match a NaN with another
      // NaN; the sign test and the isnan test settle both.
      return std::signbit(number) == std::signbit(o.number) &&
             (number == o.number || (std::isnan(number) && std::isnan(o.number)));
    case Kind::string:
    case Kind::symbol:
    case Kind::byteArray: return bytes == o.bytes;
    case Kind::array: return elements == o.elements;
    case Kind::variable: return text == o.text && owner == o.owner;
    case Kind::classBinding: return meta == o.meta;
    case Kind::scaledDecimal: return integer == o.integer && elements == o.elements;
    case Kind::namedPrimitive:
      return bytes == o.bytes && text == o.text && hasModule == o.hasModule;
    default: return true;
  }
}

std::string Literal::describe() const {
  switch (kind) {
    case Kind::smallInteger: return std::to_string(integer);
    case Kind::largeInteger: {
      std::string hex = negative ? "-16r" : "16r";
      static const char* digits = "0123456789ABCDEF";
      // The bytes are stored least significant first, so they are printed from the back.
      for (size_t i = bytes.size(); i-- > 0;) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        hex += digits[b >> 4];
        hex += digits[b & 15];
      }
      size_t prefix = negative ? 4 : 3;
      // Each byte gives two digits, so the top one may be a needless zero: bytes FF 01 give
      // 16r01FF and then 16r1FF. At least one digit is kept.
      if (hex.size() > prefix + 1 && hex[prefix] == '0') hex.erase(prefix, 1);
      return hex;
    }
    case Kind::floatValue: {
      char buf[40];
      // Seventeen significant digits are enough to tell any two doubles apart.
      std::snprintf(buf, sizeof buf, "%.17g", number);
      return buf;
    }
    case Kind::character: return std::string("$") + static_cast<char>(integer);
    case Kind::string: return "'" + bytes + "'";
    case Kind::symbol: return "#" + bytes;
    case Kind::byteArray: return "#[" + std::to_string(bytes.size()) + " bytes]";
    case Kind::array: {
      std::string s = "#(";
      for (size_t i = 0; i < elements.size(); ++i) s += (i ? " " : "") + elements[i].describe();
      return s + ")";
    }
    case Kind::nil: return "nil";
    case Kind::trueValue: return "true";
    case Kind::falseValue: return "false";
    case Kind::variable: return text;
    case Kind::classBinding: return meta ? "method class (metaclass)" : "method class";
    case Kind::namedPrimitive:
      return "primitive '" + bytes + "' module " + (hasModule ? "'" + text + "'" : "nil");
    case Kind::scaledDecimal:
      // Needs both elements, which readScaledDecimal fills in. 1.5s2 is shown as 3/2s2.
      return elements[0].describe() + "/" + elements[1].describe() + "s" + std::to_string(integer);
  }
  return "?";
}

namespace {

// Magnitude as 32-bit limbs, least significant first.
struct Natural {
  std::vector<uint32_t> limbs;
  // Replaces the number by itself times m plus a. The 64-bit sum cannot overflow, since the
  // largest product plus the largest carry is below 2^64. With one limb 4294967295, mulAdd(10, 5)
  // leaves 4294967291 and pushes the carry 9. Zero stays an empty list, so leading zeros add no
  // limbs.
  void mulAdd(uint32_t m, uint32_t a) {
    uint64_t carry = a;
    for (uint32_t& l : limbs) {
      uint64_t v = static_cast<uint64_t>(l) * m + carry;
      l = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
    if (carry) limbs.push_back(static_cast<uint32_t>(carry));
  }
  // Skips zero limbs at the top, which divide can leave behind, and then requires a value below
  // 2^63.
  bool fitsInt64() const {
    size_t n = limbs.size();
    while (n && limbs[n - 1] == 0) --n;
    return n <= 1 || (n == 2 && limbs[1] < 0x80000000u);
  }
  // Call only when fitsInt64 holds; otherwise the upper limbs are shifted out or the sign bit is
  // set.
  int64_t toInt64() const {
    uint64_t v = 0;
    for (size_t i = limbs.size(); i-- > 0;) v = (v << 32) | limbs[i];
    return static_cast<int64_t>(v);
  }
  bool isZero() const {
    for (uint32_t l : limbs)
      if (l) return false;
    return true;
  }
  // Divides by d in place; answers the remainder.
  uint32_t divide(uint32_t d) {
    // Long division from the top limb down. The remainder is always less than d, so each quotient
    // fits in 32 bits.
    uint64_t r = 0;
    for (size_t k = limbs.size(); k-- > 0;) {
      uint64_t v = (r << 32) | limbs[k];
      limbs[k] = static_cast<uint32_t>(v / d);
      r = v % d;
    }
    return static_cast<uint32_t>(r);
  }
  bool divisibleBy(uint32_t d) const {
    // divide changes its number, so the test works on a copy.
    Natural copy = *this;
    return copy.divide(d) == 0;
  }
  std::string bytesLE() const {
    std::string b;
    for (uint32_t l : limbs)
      for (int k = 0; k < 4; ++k) b += static_cast<char>((l >> (8 * k)) & 0xFF);
    while (!b.empty() && b.back() == 0) b.pop_back();
    // The high zero bytes are gone by now, so equal magnitudes have equal bytes, and zero is an
    // empty string.
    return b;
  }
};

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Larger than any radix, so readNumber's range check rejects other characters, small letters
  // included.
  return 99;
}

Literal integerLiteral(const Natural& magnitude, bool negative) {
  if (magnitude.fitsInt64()) {
    int64_t v = magnitude.toInt64();
    if (negative) v = -v;
    // The SmallInteger range is -2^30 to 2^30 - 1 and so not symmetric: 1073741824 becomes a large
    // integer, but -1073741824 does not.
    if (v >= -1073741824 && v <= 1073741823) return Literal::smallInt(v);
  }
  Literal out = Literal::withBytes(Literal::Kind::largeInteger, magnitude.bytesLE());
  out.negative = negative;
  return out;
}

// digits [. digits] s [scale]: the value as a reduced fraction of integers.
bool readScaledDecimal(const std::string& text, bool negative, Literal& out, std::string& error) {
  size_t s = text.find('s');
  if (text.find('r') != std::string::npos || text.find('e') != std::string::npos) {
    error = "a scaled decimal has decimal digits and no exponent";
    return false;
  }
  Natural numerator;
  long fractionDigits = 0;
  bool fraction = false;
  for (size_t i = 0; i < s; ++i) {
    if (text[i] == '.') {
      fraction = true;
      continue;
    }
    // Relies on the lexer's form of a number: only digits and a period come before the 's'.
    numerator.mulAdd(10, static_cast<uint32_t>(text[i] - '0'));
    if (fraction) ++fractionDigits;
  }
  // Without a scale the count of fraction digits is used: 1.25s has scale 2, 1.5s4 has scale 4.
  // The scale does not change the value.
  long scale = s + 1 < text.size() ? std::strtol(text.c_str() + s + 1, nullptr, 10) : fractionDigits;
  if (scale > 1000) {
    error = "scale too large";
    return false;
  }
  // The denominator is 10^k = 2^k 5^k: cancel the twos and fives the numerator has.
  long twos = fractionDigits, fives = fractionDigits;
  while (twos > 0 && !numerator.isZero() && numerator.divisibleBy(2)) numerator.divide(2), --twos;
  while (fives > 0 && !numerator.isZero() && numerator.divisibleBy(5)) numerator.divide(5), --fives;
  // Zero skips the cancelling above, so its denominator is made 1 here.
  if (numerator.isZero()) twos = fives = 0;
  Natural denominator;
  // For 1.25 the numerator 125 has no twos but loses both fives and becomes 5. Two twos remain, so
  // the denominator is 4 and the fraction 5/4.
  denominator.limbs.push_back(1);
  for (long k = 0; k < twos; ++k) denominator.mulAdd(2, 0);
  for (long k = 0; k < fives; ++k) denominator.mulAdd(5, 0);
  out = Literal::ofKind(Literal::Kind::scaledDecimal);
  out.integer = scale;
  // The sign is carried by the numerator alone.
  out.elements = {integerLiteral(numerator, negative && !numerator.isZero()), integerLiteral(denominator, false)};
  return true;
}

}  // namespace

bool readNumber(const std::string& text, bool negative, Literal& out, std::string& error) {
  // A small 's' is never a digit, so finding one is enough to choose the scaled form.
  if (text.find('s') != std::string::npos) return readScaledDecimal(text, negative, out, error);
  size_t i = 0;
  unsigned radix = 10;
  size_t rpos = text.find('r');
  if (rpos != std::string::npos) {
    radix = static_cast<unsigned>(std::strtoul(text.substr(0, rpos).c_str(), nullptr, 10));
    if (radix < 2 || radix > 36) {
      error = "radix must be between 2 and 36";
      return false;
    }
    i = rpos + 1;
    if (i < text.size() && text[i] == '-') {
      // Flipped, not set, because a '-' may also stand before the number: -16r-1F is 31.
      negative = !negative;
      ++i;
    }
  }
  Natural mantissa;
  size_t digits = 0, fractionDigits = 0;
  bool fraction = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.') {
      fraction = true;
      continue;
    }
    if (c == 'e') {  // digits above 9 are capitals, so 'e' is the exponent
      break;
    }
    int d = digitValue(c);
    if (d >= static_cast<int>(radix)) {
      error = "digit too large for radix " + std::to_string(radix);
      return false;
    }
    mantissa.mulAdd(radix, static_cast<uint32_t>(d));
    ++digits;
    if (fraction) ++fractionDigits;
  }
  if (digits == 0) {
    error = "number without digits";
    return false;
  }
  long exponent = 0;
  if (i < text.size() && text[i] == 'e') exponent = std::strtol(text.c_str() + i + 1, nullptr, 10);
  // With no fraction and no negative exponent the result is an exact integer, scaled by powers of
  // the radix: 5e2 is 500 and 2r1e4 is 16. Both 1.5e1 and 5e-1 become floats.
  if (!fraction && exponent >= 0) {
    // The limit also bounds the multiplying loop below and the size of the result.
    if (exponent > 10000) {
      error = "exponent too large";
      return false;
    }
    for (long k = 0; k < exponent; ++k) mantissa.mulAdd(radix, 0);
    out = integerLiteral(mantissa, negative);
    return true;
  }
  double value;
  if (radix == 10) {
    // strtod rounds the decimal text correctly
    std::string dec = text.substr(rpos == std::string::npos ? 0 : rpos + 1);
    // `negative` already accounts for this sign; leaving it in would apply it twice.
    if (!dec.empty() && dec[0] == '-') dec.erase(0, 1);
    value = std::strtod(dec.c_str(), nullptr);
  } else {
    long double m = 0;
    for (size_t k = mantissa.limbs.size(); k-- > 0;) m = m * 4294967296.0L + mantissa.limbs[k];
    // The mantissa was read as if it had no point, so the fraction digits lower the power: 16rA.8
    // has mantissa 168 and gives 168 / 16 = 10.5.
    value = static_cast<double>(m * std::pow(static_cast<long double>(radix),
                                             static_cast<long double>(exponent) -
                                                 static_cast<long double>(fractionDigits)));
  }
  out = Literal::ofKind(Literal::Kind::floatValue);
  // Negating the finished float keeps the sign of -0.0, which an integer mantissa could not hold.
  out.number = negative ? -value : value;
  return true;
}

}  // namespace bootstrap
