// The bootstrap compiler's code generator on a table of small methods:
// bytecodes, header fields, literal frames, jumps and block layout.
#include <gtest/gtest.h>

#include <vector>

#include "tools/bootstrap/bootstrap.h"

namespace bootstrap {
namespace {

// Compiles small methods held as strings and compares the generated bytes, header fields, literals
// and error text with expected values. Most tests go through compile(), which builds a fresh class
// model from this library text, resolves it and generates one method, so no state passes from case
// to case. The expected bytes depend on this text: Sub inherits a and b and adds c, which makes
// them receiver fields 0, 1 and 2, and adding a field ahead of them would shift the pushes and
// stores. The last two tests skip compile() and drive the chunk reader directly.
const char* library =
    "nil subclass: #Object instanceVariableNames: 'a b' classVariableNames: 'K' "
    "poolDictionaries: '' category: 'T'!\n"
    "Object subclass: #Sub instanceVariableNames: 'c' classVariableNames: '' "
    "poolDictionaries: '' category: 'T'!\n"
    "Object variableSubclass: #Array instanceVariableNames: '' classVariableNames: '' "
    "poolDictionaries: '' category: 'T'!\n"
    "Smalltalk at: #Global put: 3!\n";

// The outcome of one compilation. The method keeps its default value unless ok is true, so callers
// assert ok before they look at it.
struct Compiled {
  bool ok = false;
  CompiledMethodData method;
  // The diagnostics joined with a newline after each, so that a test can search for a message
  // wherever it appears.
  std::string errors;
};

// Compiles one method into a class of the library, on the class side when meta is true. The model
// dies with the call, so the method is handed back as a copy.
Compiled compile(const std::string& source, const char* className = "Sub", bool meta = false,
                 GeneratorOptions options = {}) {
  ClassModel model;
  Diagnostics diag;
  Compiled r;
  // These checks do not stop the function: gtest's fatal ASSERT macros work only in functions
  // returning void, and this one returns a value.
  EXPECT_TRUE(readSourceText(model, "lib.st", library, diag));
  EXPECT_TRUE(resolveClasses(model, diag));
  int c = model.find(className);
  r.ok = compileMethodText(model, c, meta, source, options, diag);
  for (auto& m : diag.messages) r.errors += m + "\n";
  // Index 0 holds the instance side and 1 the class side, and the method just compiled is the last
  // one there. A failed compilation may have added nothing, and back() on an empty vector is
  // undefined, hence the test of ok.
  if (r.ok) r.method = model.classes[c].compiled[meta ? 1 : 0].back();
  return r;
}

using Bytes = std::vector<uint8_t>;

struct CodeCase {
  const char* source;
  Bytes code;
};

// Jump distances count from the byte after the jump. In ifTrue:ifFalse: above a two-byte true
// branch, 0x99 skips 2 bytes (push 1 and the jump 0x90) to reach push 2. In the whileTrue: case
// the pair 0xA3 0xF9 means -256 + 249 = -7, which leads from offset 7 back to offset 0, where the
// condition is pushed again.
TEST(BootstrapCompiler, GeneratesBytecodes) {
  // Arguments and temporaries share one numbering with arguments first, so in the m: x case x is
  // temporary 0 (push 0x10) and t is temporary 1 (push 0x11).
  const CodeCase cases[] = {
      // variables: receiver fields, temporaries, literal variables, stores
      {"m ^a", {0x00, 0x7C}},
      {"m: x | t | t := x. c := t. ^c", {0x10, 0x69, 0x11, 0x62, 0x02, 0x7C}},
      {"m ^K", {0x40, 0x7C}},
      {"m Global := 4. ^Global", {0x20, 0x82, 0xC1, 0x41, 0x7C}},
      {"m ^a := b", {0x01, 0x81, 0x00, 0x7C}},
      // underscores: inside a name after a letter or digit, else assignment
      {"m | v_s t | v_s := 1. t _ 2. ^v_s", {0x76, 0x68, 0x77, 0x69, 0x10, 0x7C}},
      {"m: x2_ ^x2_ foo_bar: #at_put:", {0x10, 0x20, 0xE1, 0x7C}},
      // constants and returns
      {"m ^-1", {0x74, 0x7C}},
      {"m self", {0x78}},
      {"m ^thisContext", {0x89, 0x7C}},
      {"m ^3", {0x20, 0x7C}},
      // sends: special selectors, short literal sends, super
      {"m ^a + b", {0x00, 0x01, 0xB0, 0x7C}},
      {"m ^a at: 1 put: b", {0x00, 0x76, 0x01, 0xC1, 0x7C}},
      {"m ^a foo: b bar: 1", {0x00, 0x01, 0x76, 0xF0, 0x7C}},
      {"m ^super foo", {0x70, 0x85, 0x00, 0x7C}},
      // cascade
      {"m a foo; bar: 1; baz", {0x00, 0x88, 0xD0, 0x87, 0x88, 0x76, 0xE1, 0x87, 0xD2, 0x87, 0x78}},
      // inlined conditionals
      {"m ^a ifTrue: [1] ifFalse: [2]", {0x00, 0x99, 0x76, 0x90, 0x77, 0x7C}},
      {"m a ifTrue: [b foo]", {0x00, 0x9A, 0x01, 0xD0, 0x87, 0x78}},
      {"m ^a ifFalse: [1]", {0x00, 0xA8, 0x02, 0x76, 0x90, 0x73, 0x7C}},
      {"m ^a and: [b]", {0x00, 0x99, 0x01, 0x90, 0x72, 0x7C}},
      {"m ^a or: [b]", {0x00, 0xA8, 0x02, 0x01, 0x90, 0x71, 0x7C}},
      // loops: backward long jumps
      {"m [a] whileTrue: [b foo]", {0x00, 0x9C, 0x01, 0xD0, 0x87, 0xA3, 0xF9, 0x78}},
      {"m [a] whileFalse", {0x00, 0xA8, 0x02, 0xA3, 0xFB, 0x78}},
      // ifNil: family
      {"m ^a ifNil: [1]", {0x00, 0x88, 0x73, 0xC6, 0x99, 0x87, 0x76, 0x7C}},
      {"m ^a ifNotNil: [:x | x]", {0x00, 0x88, 0x73, 0xC6, 0x98, 0x91, 0x68, 0x10, 0x7C}},
      // blocks: blockCopy: and the two-byte jump over the block
      {"m ^[:x | x]", {0x89, 0x76, 0xC8, 0xA4, 0x03, 0x68, 0x10, 0x7D, 0x7C}},
      {"m ^[]", {0x89, 0x75, 0xC8, 0xA4, 0x02, 0x73, 0x7D, 0x7C}},
      {"m ^[^a]", {0x89, 0x75, 0xC8, 0xA4, 0x02, 0x00, 0x7C, 0x7C}},
      {"m ^[| t | t]", {0x89, 0x75, 0xC8, 0xA4, 0x04, 0x73, 0x68, 0x10, 0x7D, 0x7C}},
      // to:do: with the combined temporary-arithmetic bytecodes
      {"m: n 1 to: n do: [:i | a := i]",
       {0x76, 0x69, 0x10, 0x6A, 0x8B, 0x12, 0xB4, 0xAC, 0x08, 0x11, 0x60, 0x8B, 0x76, 0xB0, 0x69,
        0xA3, 0xF3, 0x78}},
      {"m 5 to: 1 by: -1 do: [:i | ]",
       {0x20, 0x68, 0x10, 0x76, 0xB5, 0xAC, 0x06, 0x10, 0x74, 0xB0, 0x68, 0xA3, 0xF5, 0x78}},
      // brace arrays
      {"m ^{a}", {0x40, 0x76, 0xCD, 0x88, 0x76, 0x00, 0xC1, 0x87, 0x7C}},
  };
  for (const CodeCase& c : cases) {
    Compiled r = compile(c.source);
    // A failed compilation ends the test, since there are no bytes to compare, while a mismatch in
    // the next check lets the remaining cases run.
    ASSERT_TRUE(r.ok) << c.source << "\n" << r.errors;
    EXPECT_EQ(r.method.bytecodes, c.code) << c.source;
  }
}

// Unpacks the header word field by field. Methods that only return the receiver, a constant or a
// field become quick primitives: 256 for self, 263 for the constant 2, and 264 plus the field
// index for a field, so ^c with c at index 2 gives 266. The temporary count includes the
// arguments, as the m: x case with one of each shows.
TEST(BootstrapCompiler, HeaderFields) {
  struct HeaderCase {
    const char* source;
    int primitive, args, temps, literals;
    // The flag for a large context. In the last case 14 temporaries and the three values pushed
    // for foo:bar: need 17 slots, which sets it.
    bool large;
  } cases[] = {
      {"m ^self", 256, 0, 0, 0, false},
      {"m ^c", 266, 0, 0, 0, false},
      {"m ^2", 263, 0, 0, 0, false},
      {"m: x <primitive: 60> ^x", 60, 1, 1, 0, false},
      {"m <primitive: 1000> ^nil", 1000, 0, 0, 0, false},
      {"m | t | t := 1. ^t", 0, 0, 1, 0, false},
      {"m ^super foo", 0, 0, 0, 2, false},
      {"m | a1 a2 a3 a4 a5 a6 a7 a8 a9 a10 a11 a12 a13 a14 | ^a1 foo: a2 bar: a3", 0, 0, 14, 1, true},
  };
  for (const HeaderCase& c : cases) {
    Compiled r = compile(c.source);
    ASSERT_TRUE(r.ok) << c.source << "\n" << r.errors;
    const CompiledMethodData& m = r.method;
    uint32_t h = m.headerValue();
    // The primitive number is split: the low nine bits sit at the bottom of the header and two
    // more at bits 28 and 29. For 1000 the low part is 488 and the high part 1, and 488 + 512 =
    // 1000.
    int primitive = static_cast<int>((h & 0x1FF) + ((h >> 28) & 3) * 512);
    EXPECT_EQ(primitive, c.primitive) << c.source;
    EXPECT_EQ(static_cast<int>((h >> 24) & 15), c.args) << c.source;
    EXPECT_EQ(static_cast<int>((h >> 18) & 63), c.temps) << c.source;
    EXPECT_EQ(static_cast<int>((h >> 9) & 0xFF), c.literals) << c.source;
    EXPECT_EQ(((h >> 17) & 1) != 0, c.large) << c.source;
  }
}

// Literals appear in the frame in the order the code needs them, arguments before the selector.
// The tests look at their printed form, so a wrong kind of literal shows as well as a wrong value.
TEST(BootstrapCompiler, LiteralFrames) {
  // The hexadecimal number lies beyond the SmallInteger maximum of 1073741823, so it is a large
  // integer, which describe() prints in base 16. The bare word nested inside the array is read as
  // a symbol.
  Compiled super = compile("m ^super foo: #(1 $a #sym (nested) true) bar: 16r7FFFFFFF");
  ASSERT_TRUE(super.ok) << super.errors;
  const auto& lits = super.method.literals;
  ASSERT_EQ(lits.size(), 4u);
  EXPECT_EQ(lits[0].describe(), "#(1 $a #sym #(#nested) true)");
  EXPECT_EQ(lits[1].describe(), "16r7FFFFFFF");
  EXPECT_EQ(lits[2].describe(), "#foo:bar:");
  EXPECT_EQ(lits.back().kind, Literal::Kind::classBinding);  // the class association comes last

  // A primitive given by name compiles to number 117, and its first literal carries the function
  // and module names, ahead of the literal #x that the body uses.
  Compiled named = compile("m <primitive: 'primitiveFoo' module: 'FooPlugin'> ^#x");
  ASSERT_TRUE(named.ok) << named.errors;
  EXPECT_EQ(named.method.primitive, 117);
  EXPECT_EQ(named.method.literals[0].kind, Literal::Kind::namedPrimitive);
  EXPECT_EQ(named.method.literals[0].describe(), "primitive 'primitiveFoo' module 'FooPlugin'");

  // The first four cases sit on both sides of the SmallInteger range, -1073741824 to 1073741823.
  // An exponent scales by the radix, so 2r1010e2 is 10 * 4 = 40, and 36rZZ is 35 * 36 + 35 = 1295.
  struct NumberCase {
    const char* source;
    const char* literal;
  } numbers[] = {
      {"m ^1073741823", "1073741823"},        {"m ^1073741824", "16r40000000"},
      {"m ^-1073741824", "-1073741824"},      {"m ^-1073741825", "-16r40000001"},
      {"m ^2r1010e2", "40"},                  {"m ^1.5e2", "150"},
      {"m ^16r-FF", "-255"},                  {"m ^100 factorial: 36rZZ", "1295"},
      {"m ^123456789012345678901234567890", "16r18EE90FF6C373E0EE4E3F0AD2"},
  };
  for (const NumberCase& c : numbers) {
    Compiled r = compile(c.source);
    ASSERT_TRUE(r.ok) << c.source << r.errors;
    // The whole frame is searched, because a number need not come first: the factorial: case also
    // holds the literal 100 and the selector.
    bool found = false;
    for (const Literal& l : r.method.literals) found |= l.describe() == c.literal;
    EXPECT_TRUE(found) << c.source << " lacks " << c.literal;
  }
}

TEST(BootstrapCompiler, ExtendedFormsBeyondShortRanges) {
  // 20 distinct selectors push the literal frame past the short send range
  std::string source = "m ";
  // Selectors s0 to s19 take literals 0 to 19. The closing send of s19 must reuse literal 19, not
  // add a literal 20, or the 0x13 expected below would differ.
  for (int i = 0; i < 20; ++i) source += "a s" + std::to_string(i) + ". ";
  source += "^a s19";
  Compiled r = compile(source);
  ASSERT_TRUE(r.ok) << r.errors;
  const Bytes& code = r.method.bytecodes;
  // send of literal 19 with no arguments: single extended send
  Bytes tail(code.end() - 4, code.end());
  EXPECT_EQ(tail, (Bytes{0x00, 0x83, 0x13, 0x7C}));
}

TEST(BootstrapCompiler, DoubleExtendedFormsForLargeIndices) {
  // literals 0-69 are symbols, so literal 70 and beyond need bytecode 132
  std::string source = "m | t0 t1 t2 t3 t4 t5 t6 t7 t8 t9 t10 t11 t12 t13 t14 t15 t16 | ";
  // The first 32 symbols cost two bytes each (short push, store), which ends at offset 64. Symbols
  // 32 to 63 need a two-byte push and so three bytes each, 96 in all, which ends at offset 160.
  // The two middle checks below read at those offsets.
  for (int i = 0; i < 70; ++i) source += "t0 := #s" + std::to_string(i) + ". ";
  // Temporary 16 is the first past the short forms, which reach 0 to 15. Global then becomes
  // literal 70 and z: literal 71.
  source += "t16 := a. ^t16 z: Global";
  Compiled r = compile(source);
  ASSERT_TRUE(r.ok) << r.errors;
  const Bytes& code = r.method.bytecodes;
  Bytes head(code.begin(), code.begin() + 4), tail(code.end() - 12, code.end());
  EXPECT_EQ(head, (Bytes{0x20, 0x68, 0x21, 0x68}));  // short pushes of literals 0 and 1
  EXPECT_EQ(Bytes(code.begin() + 64, code.begin() + 66), (Bytes{0x80, 0xA0}));  // literal 32
  EXPECT_EQ(Bytes(code.begin() + 160, code.begin() + 163), (Bytes{0x84, 0x60, 0x40}));  // literal 64
  // temporary 16, literal variable 70 and a send of literal 71
  EXPECT_EQ(tail, (Bytes{0x00, 0x82, 0x50, 0x80, 0x50, 0x84, 0x80, 0x46, 0x84, 0x01, 0x47, 0x7C}));
}

// A conditional long jump has two bits for the high part of its distance, so it reaches at most 3
// * 256 + 255 = 1023 bytes. Each a foo statement takes three bytes, and the repeated selector adds
// no further literal.
TEST(BootstrapCompiler, LongJumpsAndTheirLimits) {
  std::string body;
  for (int i = 0; i < 100; ++i) body += "a foo. ";
  Compiled r = compile("m a ifTrue: [" + body + "]");
  ASSERT_TRUE(r.ok) << r.errors;
  // 100 x (push, send, pop) = 300 bytes: long jump-if-false with high part 1
  EXPECT_EQ(r.method.bytecodes[1], 0xAD);
  EXPECT_EQ(r.method.bytecodes[2], 300 - 256);

  std::string huge;
  // 400 statements make 1200 bytes, past the limit of 1023, and the compiler must refuse them
  // instead of truncating the distance.
  for (int i = 0; i < 400; ++i) huge += "a foo. ";
  Compiled tooFar = compile("m a ifTrue: [" + huge + "]");
  EXPECT_FALSE(tooFar.ok);
  EXPECT_NE(tooFar.errors.find("jump too far"), std::string::npos);
}

// The same source with and without the combined arithmetic forms. They are on by default, as the
// second compilation shows, and switching them off must give the plain push, push 1, add and
// store.
TEST(BootstrapCompiler, CombinedBytecodesCanBeTurnedOff) {
  GeneratorOptions plain;
  plain.combinedArithmetic = false;
  Compiled r = compile("m: n | s | s := n + 1. ^s", "Sub", false, plain);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.method.bytecodes, (Bytes{0x10, 0x76, 0xB0, 0x69, 0x11, 0x7C}));
  Compiled combined = compile("m: n | s | s := n + 1. ^s");
  EXPECT_EQ(combined.method.bytecodes[0], 0x8A);
}

// With meta true the receiver is the class itself, so instance variable names resolve to the
// fields of a class object, while the class variable K is still reached through a literal.
TEST(BootstrapCompiler, ClassSideSeesClassVariablesAndClassInstanceVariables) {
  Compiled r = compile("m ^K", "Sub", true);
  ASSERT_TRUE(r.ok) << r.errors;
  EXPECT_EQ(r.method.literals[0].describe(), "K");
  Compiled name = compile("m ^name", "Sub", true);  // Class's field 6
  ASSERT_TRUE(name.ok) << name.errors;
  EXPECT_EQ(name.method.primitive, 264 + 6);
}

// A message starts with the source name, line and column, both counted from 1: in m ^zork the name
// begins at column 4. Matching is by substring, so the cases that give no place check the wording
// alone.
TEST(BootstrapCompiler, ReportsErrorsWithTheirPlace) {
  struct ErrorCase {
    const char* source;
    const char* message;
  } cases[] = {
      {"m ^zork", "<builtin>:1:4: error: undeclared variable 'zork'"},
      {"m: x x := 1", "<builtin>:1:6: error: cannot store into argument 'x'"},
      {"m self := 1", "cannot store into 'self'"},
      {"m ^(a foo", "expected ')'"},
      {"m ^a foo ]", "expected '.' or the end"},
      {"m ^'abc", "unterminated string"},
      {"m ^1. ^2", "statement after a return"},
      {"m <primitive: 0>", "primitive number must be 1-2047"},
      {"m ^#[1 256]", "byte array elements must be integers 0-255"},
      {"m | t t | ^t", "'t' declared twice"},
      {"m ^1.5s2", "a scaled decimal needs the class ScaledDecimal"},
      {"m ^1e2s2", "a scaled decimal has decimal digits and no exponent"},
      {"m ^16rff", "number without digits"},
  };
  for (const ErrorCase& c : cases) {
    Compiled r = compile(c.source);
    EXPECT_FALSE(r.ok) << c.source;
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << c.source << "\n" << r.errors;
  }
  std::string temps = "m | ";
  // 57 distinct names are one more than the limit of 56. They must differ, or the duplicate
  // declaration error would come first.
  for (int i = 0; i < 57; ++i) temps += "t" + std::to_string(i) + " ";
  Compiled big = compile(temps + "| ^t0");
  EXPECT_FALSE(big.ok);
  EXPECT_NE(big.errors.find("at most 56 fit a context"), std::string::npos);
}

TEST(BootstrapCompiler, LiteralsUpToTheHeaderLimitAndANamedErrorBeyond) {
  // 255 literals use every literal index the long-form bytecodes reach.
  auto literals = [](int n) {
    // The body holds n different symbols and one shared selector, so n statements need n + 1
    // literals.
    std::string body = "m ";
    for (int i = 0; i < n; ++i) body += "#s" + std::to_string(i) + " foo. ";
    return body;
  };
  Compiled most = compile(literals(254));  // and #foo
  ASSERT_TRUE(most.ok) << most.errors;
  EXPECT_EQ(most.method.literals.size(), 255u);
  // 255 symbols and foo make 256 literals, one too many for the eight-bit count in the header.
  // Compiling on the class side also checks that the message names the method's place as Sub
  // class.
  Compiled tooMany = compile(literals(255), "Sub", true);
  EXPECT_FALSE(tooMany.ok);
  EXPECT_NE(tooMany.errors.find("Sub class>>m needs more than 255 literals"), std::string::npos) << tooMany.errors;
}

}  // namespace
}  // namespace bootstrap

namespace bootstrap {
namespace {

// Runs the stages in the order they depend on: reading collects definitions and method text,
// resolving settles the inherited fields, and only then can methods be compiled.
TEST(BootstrapChunks, ReadsDefinitionsAndMethodChunks) {
  ClassModel model;
  Diagnostics diag;
  // An exclamation mark ends a chunk and a doubled one stands for a single mark in the text, so
  // the source 'replaced!!' becomes the string 'replaced!'. A lone mark after a space ends a
  // methodsFor: section.
  const char* text =
      "nil subclass: #Object instanceVariableNames: '' classVariableNames: '' "
      "poolDictionaries: '' category: 'T'!\n"
      "Object variableByteSubclass: #Bytes instanceVariableNames: '' classVariableNames: '' "
      "poolDictionaries: '' category: 'T'!\n"
      "Object class instanceVariableNames: 'count'!\n"
      "Object comment: 'ignored'!\n"
      "!Object methodsFor: 'x'!\n"
      "bang ^'wow!!'! \n"
      "bang ^'replaced!!'! !\n"
      "!Object class methodsFor: 'y'!\n"
      "count ^count! !\n";
  // The streamed message is evaluated only when the assertion fails, so indexing the list does no
  // harm on success, when it may be empty.
  ASSERT_TRUE(readSourceText(model, "t.st", text, diag)) << diag.messages[0];
  ASSERT_TRUE(resolveClasses(model, diag));
  ASSERT_TRUE(compileMethods(model, {}, diag)) << diag.messages[0];
  const ClassDefinition& object = model.classes[model.find("Object")];
  ASSERT_EQ(object.compiled[0].size(), 1u);  // the second bang replaced the first
  EXPECT_EQ(object.compiled[0][0].literals[0].describe(), "'replaced!'");
  // Count has index 11, so returning it is quick primitive 264 + 11 = 275.
  EXPECT_EQ(object.compiled[1][0].primitive, 264 + 11);  // count: after Class's 11 fields
  EXPECT_EQ(model.classes[model.find("Bytes")].kind, ClassKind::bytes);
}

TEST(BootstrapChunks, ReportsBadChunks) {
  // Put in front of the cases that need a valid superclass, so that the error they report is the
  // intended one and not a missing Object.
  const char* object =
      "nil subclass: #Object instanceVariableNames: '' classVariableNames: '' "
      "poolDictionaries: '' category: 'T'!\n";
  struct Case {
    // An owning string, because some cases are concatenated at run time and a plain pointer would
    // outlive the temporary.
    std::string text;
    const char* message;
  } cases[] = {
      {"Object foo!", "t.st:1:8: error: cannot evaluate this chunk while bootstrapping"},
      {"Nope subclass: #A instanceVariableNames: '' classVariableNames: '' poolDictionaries: '' "
       "category: ''!",
       "superclass 'Nope' is not defined"},
      {"!Nope methodsFor: 'x'!\nfoo ^1! !", "class 'Nope' is not defined"},
      {std::string(object) + "Object subclass: #B instanceVariableNames: 'x x' classVariableNames: '' "
                             "poolDictionaries: '' category: ''!",
       "instance variable 'x' of B is declared twice"},
      {std::string(object) + "Object variableByteSubclass: #C instanceVariableNames: 'x' "
                             "classVariableNames: '' poolDictionaries: '' category: ''!",
       "byte and word classes cannot have instance variables: C"},
      {"Smalltalk at: #X put: 3 + 4!", "a global's initial value must be a literal"},
  };
  for (const Case& c : cases) {
    // A new model for each case keeps the definitions of an earlier one from hiding or causing an
    // error.
    ClassModel model;
    Diagnostics diag;
    // Resolving runs only if reading succeeded. An error from either stage makes ok false, so the
    // table need not say which stage reports it.
    bool ok = readSourceText(model, "t.st", c.text, diag) && resolveClasses(model, diag);
    EXPECT_FALSE(ok) << c.text;
    std::string all;
    for (auto& m : diag.messages) all += m + "\n";
    EXPECT_NE(all.find(c.message), std::string::npos) << c.text << "\n" << all;
  }
}

}  // namespace
}  // namespace bootstrap
