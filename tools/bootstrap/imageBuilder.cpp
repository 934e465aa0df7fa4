// Image assembly: turns the compiled class library into objects.
#include "tools/bootstrap/imageBuilder.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "vm/interpreter/bytecodeTable.h"
#include "vm/interpreter/methodTrailer.h"

namespace bootstrap {

using namespace memory;

// Lays out a compiled class model as objects in an ObjectSpace and leaves the special objects
// array as the result. buildImage hands the work to one Builder, whose run checks the model,
// allocates nil, the booleans and the class objects, then fills in characters, globals, class
// fields, methods, processes and lookup tables. The order matters: method literals look up
// characters, global associations and class variable associations, so those tables are filled
// before methods are built, and the symbol table is written last. addBuiltinMethods works earlier,
// on the model itself, and compiles the idle loop that run insists on.
const std::vector<std::string>& requiredClassNames() {
  static const std::vector<std::string> names{
      "Object",    "UndefinedObject", "True",       "False",          "SmallInteger",
      "String",    "Symbol",          "Array",      "ByteArray",      "Float",
      "Character", "Point",           "LargePositiveInteger",         "LargeNegativeInteger",
      "Message",   "Semaphore",       "MethodContext", "BlockContext", "CompiledMethod",
      "MethodDictionary", "Association", "Class",   "Metaclass",      "ProcessorScheduler",
      "Process",   "LinkedList",      "SystemDictionary"};
  return names;
}

namespace {

// Compact class indices; 13 and 14 are fixed by the contexts, and no
// format-3 class other than the contexts takes index 4.
const std::pair<const char*, uint32_t> compactClasses[] = {
    {"CompiledMethod", 1}, {"Array", 3},        {"LargeNegativeInteger", 4},
    {"LargePositiveInteger", 5}, {"Float", 6},  {"MethodDictionary", 7},
    {"Association", 8},    {"Point", 9},        {"String", 11},
    {"BlockContext", 13},  {"MethodContext", 14}, {"Bitmap", 16},
};

// Side 1 of compiled is the class side, side 0 the instance side. Superclasses are not searched.
// The result points into the model, and run later compares such addresses to recognise the entry
// and idle methods.
const CompiledMethodData* findMethod(const ClassDefinition& c, bool meta, const std::string& selector) {
  for (const CompiledMethodData& m : c.compiled[meta ? 1 : 0])
    if (m.selector == selector) return &m;
  return nullptr;
}

// State of one build. classes, metaclasses, compactIndex and classVariableAssociations run
// parallel to model.classes, so one class index serves them all. run appends to these vectors
// without clearing them, so a Builder serves for one run.
struct Builder {
  const ClassModel& model;
  const ImageOptions& options;
  Diagnostics& diag;
  ObjectSpace& s;
  Builder(const ClassModel& m, const ImageOptions& o, Diagnostics& d, ObjectSpace& space)
      : model(m), options(o), diag(d), s(space) {}

  oop nil = 0, falseObj = 0, trueObj = 0;
  std::vector<oop> classes, metaclasses;
  // 0 means the class is not compact; its instances then get the class oop itself.
  std::vector<uint32_t> compactIndex;
  std::map<std::string, oop> symbols;
  // Symbols in order of first creation; the map above sorts by name and could not give this order.
  std::vector<oop> symbolOrder;
  // One shared association per global: methods that name the same global hold the same object, so
  // they see each other's assignments.
  std::map<std::string, oop> globalAssociations;
  std::vector<std::string> globalOrder;
  std::vector<std::map<std::string, oop>> classVariableAssociations;
  std::vector<oop> characters;
  oop smalltalk = 0, processor = 0;

  int index(const char* name) const { return model.find(name); }
  // Gives nil for an undefined class, which lets optional classes stay nil in the special objects
  // array. Usable once run has filled classes.
  oop classNamed(const char* name) const {
    int i = model.find(name);
    return i >= 0 ? classes[i] : nil;
  }
  uint32_t compactOf(const char* name) const {
    int i = model.find(name);
    return i >= 0 ? compactIndex[i] : 0;
  }

  // --- layouts ---------------------------------------------------------------
  static uint32_t instanceFormat(const ClassDefinition& c) {
    // Tested by name before the kind, because checkLayouts requires CompiledMethod to be of the
    // bytes kind, which would otherwise yield 8.
    if (c.name == "CompiledMethod") return 12;
    size_t fixed = c.allInstanceVariables.size();
    switch (c.kind) {
      case ClassKind::fixed: return fixed ? 1 : 0;
      case ClassKind::pointers: return fixed ? 3 : 2;
      case ClassKind::weak: return 4;
      case ClassKind::words: return 6;
      case ClassKind::bytes: return 8;
    }
    return 0;
  }
  // Packs a class's instance description into one word: the low six bits of the word count from
  // bit 2, the format from bit 8, the compact index from bit 12, the rest of the count from bit
  // 17. Two fields, format 1 and compact index 9 give 3*4 + 256 + 36864 = 37132, and the low bit
  // makes it 37133. With 70 fields the count is 71, split into 7 and 1.
  static oop specWord(uint32_t fixedFields, uint32_t format, uint32_t compact) {
    uint32_t words = fixedFields + 1;
    uint32_t spec = ((words & 63) << 2) | (format << 8) | (compact << 12) | ((words >> 6) << 17);
    return spec | 1;
  }

  // --- objects ---------------------------------------------------------------
  oop pointers(const char* className, uint32_t slots) {
    // The index is used without a test, so className must be defined in the model. slots is the
    // total, named fields plus indexable ones.
    int i = model.find(className);
    uint32_t cc = compactIndex[i];
    uint32_t fmt = instanceFormat(model.classes[i]);
    // Format 0 has no slots, so a request for some switches to 2, the format instanceFormat gives
    // to indexable pointers without named fields.
    if (fmt == 0 && slots) fmt = 2;
    // Every slot starts as nil, so nil must be allocated before the first call. A compact class
    // passes 0 here because cc already identifies it.
    oop o = s.newPointers(cc ? 0 : classes[i], fmt, cc, slots, nil);
    if (s.hasClassWord(o)) s.setClass(o, classes[i]);  // compact instances above 252 bytes too
    return o;
  }
  // Needed after newBytes, newWords and newMethod, which are given class 0 for a compact class.
  // After pointers it only repeats the same store.
  oop fixSmallClassWord(oop o, const char* className) {
    // compact instances above 252 bytes carry a class word too
    if (s.hasClassWord(o)) s.setClass(o, classNamed(className));
    return o;
  }
  oop array(const std::vector<oop>& elements) {
    oop a = pointers("Array", static_cast<uint32_t>(elements.size()));
    fixSmallClassWord(a, "Array");
    for (size_t i = 0; i < elements.size(); ++i) s.storePointer(static_cast<uint32_t>(i), a, elements[i]);
    return a;
  }
  // String is compact and passes class 0 with index 11; Symbol is not in the compact table and
  // passes its class oop with index 0.
  oop bytesOf(const char* className, const std::string& bytes) {
    uint32_t cc = compactOf(className);
    oop o = s.newBytes(cc ? 0 : classNamed(className), cc, bytes);
    return fixSmallClassWord(o, className);
  }
  // Interns: one name gives one object for the whole build. Method dictionaries place selectors by
  // the hash of the symbol object, so a second copy of a name would not be found in its slot.
  oop symbol(const std::string& name) {
    auto it = symbols.find(name);
    if (it != symbols.end()) return it->second;
    oop o = bytesOf("Symbol", name);
    symbols[name] = o;
    symbolOrder.push_back(o);
    return o;
  }
  oop string(const std::string& text) { return bytesOf("String", text); }
  // Key in slot 0, value in slot 1, as checkLayouts demands; hashedAssociations reads the key back
  // from slot 0.
  oop association(oop key, oop value) {
    oop a = pointers("Association", 2);
    s.storePointer(0, a, key);
    s.storePointer(1, a, value);
    return a;
  }
  // Stores by field name, and stores nothing when the layout lacks the name. That is how optional
  // fields such as category or environment may be absent from the class library. The layout must
  // be that of the object's own class.
  void setField(oop object, const std::vector<std::string>& layout, const char* name, oop value) {
    for (size_t i = 0; i < layout.size(); ++i)
      if (layout[i] == name) s.storePointer(static_cast<uint32_t>(i), object, value);
  }
  const std::vector<std::string>& layoutOf(const char* className) const {
    return model.classes[model.find(className)].allInstanceVariables;
  }
  // Allocates the named fields alone; an indexable class gets no indexable part this way.
  oop instance(const char* className) {
    return pointers(className, static_cast<uint32_t>(layoutOf(className).size()));
  }

  // Builds the object for one literal, recursing for arrays and scaled decimals. classIndex is the
  // class whose method holds the literal and matters to classBinding alone; run passes -1 for the
  // values of globals, which therefore must not contain a class binding.
  oop literal(const Literal& l, int classIndex) {
    using K = Literal::Kind;
    switch (l.kind) {
      case K::smallInteger: return smallIntegerFor(static_cast<int32_t>(l.integer));
      case K::largeInteger:
        return bytesOf(l.negative ? "LargeNegativeInteger" : "LargePositiveInteger", l.bytes);
      case K::floatValue: {
        uint64_t bits;
        // Copies the bit pattern rather than converting the value. The high word goes first
        // whatever the host's byte order: 1.0 becomes 0x3FF00000, then 0.
        std::memcpy(&bits, &l.number, 8);
        uint32_t cc = compactOf("Float");
        oop f = s.newWords(cc ? 0 : classNamed("Float"), cc,
                           {static_cast<uint32_t>(bits >> 32), static_cast<uint32_t>(bits)});
        return fixSmallClassWord(f, "Float");
      }
      // Shares the table's objects instead of making new ones. The mask keeps the index inside the
      // 256 entries: 321 would select entry 65.
      case K::character: return characters[static_cast<size_t>(l.integer) & 255];
      case K::string: return string(l.bytes);
      case K::symbol: return symbol(l.bytes);
      case K::array: {
        std::vector<oop> elements;
        for (const Literal& e : l.elements) elements.push_back(literal(e, classIndex));
        return array(elements);
      }
      case K::byteArray: return bytesOf("ByteArray", l.bytes);
      case K::nil: return nil;
      case K::trueValue: return trueObj;
      case K::falseValue: return falseObj;
      case K::variable:
        // The literal is the association, not its value, so later assignments are seen by all
        // methods that use the variable. at throws if the name was not registered.
        if (l.owner >= 0) return classVariableAssociations[l.owner].at(l.text);
        return globalAssociations.at(l.text);
      case K::classBinding:
        // A metaclass has no global name, so its binding is a fresh association with a nil key;
        // the instance side reuses the class's global association.
        if (l.meta) return association(nil, metaclasses[classIndex]);
        return globalAssociations.at(model.classes[classIndex].name);
      case K::namedPrimitive:
        return array({l.hasModule ? symbol(l.text) : nil, symbol(l.bytes), smallIntegerFor(0),
                      smallIntegerFor(0)});
      case K::scaledDecimal: {  // the generator saw both classes declared
        oop value = literal(l.elements[0], classIndex);
        const Literal& d = l.elements[1];
        // A denominator of 1 leaves the plain numerator in the fraction field. Elements 5 and 2
        // with integer 2 give a ScaledDecimal whose fraction is a Fraction 5/2 and whose scale is
        // 2.
        if (!(d.kind == K::smallInteger && d.integer == 1)) {
          oop fraction = instance("Fraction");
          setField(fraction, layoutOf("Fraction"), "numerator", value);
          setField(fraction, layoutOf("Fraction"), "denominator", literal(d, classIndex));
          value = fraction;
        }
        oop scaled = instance("ScaledDecimal");
        setField(scaled, layoutOf("ScaledDecimal"), "fraction", value);
        setField(scaled, layoutOf("ScaledDecimal"), "scale", smallIntegerFor(static_cast<int32_t>(l.integer)));
        return scaled;
      }
    }
    return nil;
  }

  // Literals are built first because newMethod takes their finished oops. The bytecodes are copied
  // so that the source trailer is added to the image's method and not to the model; a negative
  // source position means no trailer.
  oop method(const CompiledMethodData& m, int classIndex) {
    std::vector<oop> lits;
    for (const Literal& l : m.literals) lits.push_back(literal(l, classIndex));
    uint32_t cc = compactOf("CompiledMethod");
    std::vector<uint8_t> bytes = m.bytecodes;
    if (m.sourcePosition >= 0)
      methodTrailer::append(bytes, methodTrailer::SourceFile::sources, static_cast<uint32_t>(m.sourcePosition));
    oop o = s.newMethod(cc ? 0 : classNamed("CompiledMethod"), cc, m.headerValue(), lits, bytes);
    return fixSmallClassWord(o, "CompiledMethod");
  }

  // A class's protocols: an Array of Associations, each a category String
  // with an Array of its selectors, in the order the sources gave them.
  oop organization(const std::vector<CompiledMethodData>& methods) {
    // A vector searched in order, not a map, keeps categories in order of first appearance.
    // Methods in categories a, b, a give two groups, with the first and third selectors under a.
    std::vector<std::pair<std::string, std::vector<oop>>> groups;
    for (const CompiledMethodData& m : methods) {
      auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == m.category; });
      // insert may move the vector's storage, so g is taken again from its result.
      if (g == groups.end()) g = groups.insert(groups.end(), {m.category, {}});
      g->second.push_back(symbol(m.selector));
    }
    // A side without methods gets nil, not an empty array.
    if (groups.empty()) return nil;
    std::vector<oop> entries;
    for (const auto& [category, selectors] : groups) entries.push_back(association(string(category), array(selectors)));
    return array(entries);
  }

  // Method dictionary: tally, method array, then 2^k selector slots probed
  // from (selector hash AND (2^k - 1)); always at least one nil slot.
  oop methodDictionary(const std::vector<std::pair<oop, oop>>& entries) {
    // Doubling keeps the size a power of two, as the mask below needs. Two entries need 8/3 + 1 =
    // 3 and fit in 4; three need 5 and take 8; twelve need 17 and take 32.
    uint32_t capacity = 4;
    while (capacity < entries.size() * 4 / 3 + 1) capacity *= 2;
    oop md = pointers("MethodDictionary", 2 + capacity);
    fixSmallClassWord(md, "MethodDictionary");
    // Parallel to the selector slots: the method for the selector in dictionary slot 2 + k sits at
    // index k here.
    oop methods = pointers("Array", capacity);
    fixSmallClassWord(methods, "Array");
    s.storePointer(0, md, smallIntegerFor(static_cast<int32_t>(entries.size())));
    s.storePointer(1, md, methods);
    for (const auto& [selector, compiled] : entries) {
      // With capacity 8, hash 13 starts at slot 5 and goes on to 6, 7, then 0 while slots are
      // taken. The guaranteed nil slot ends the loop. Selectors are not compared, so a duplicate
      // would take a second slot.
      uint32_t slot = s.hashOf(selector) & (capacity - 1);
      while (s.fetchPointer(2 + slot, md) != nil) slot = (slot + 1) & (capacity - 1);
      s.storePointer(2 + slot, md, selector);
      s.storePointer(slot, methods, compiled);
    }
    return md;
  }

  // Open addressing by the key's identity hash: association for key k at
  // 1-based index (k identityHash \\ capacity) + 1, probing upward and
  // wrapping; capacity is a power of two at least twice the tally.
  oop hashedAssociations(const std::vector<oop>& associations) {
    // Up to 16 associations fit in 32 slots; 20 need 40 and take 64. At least half the slots stay
    // nil, which ends every probe.
    uint32_t capacity = 32;
    while (capacity < associations.size() * 2) capacity *= 2;
    oop a = pointers("Array", capacity);
    fixSmallClassWord(a, "Array");
    for (oop assoc : associations) {
      // This slot is counted from 0, one less than the 1-based index described above.
      uint32_t slot = s.hashOf(s.fetchPointer(0, assoc)) & (capacity - 1);
      while (s.fetchPointer(slot, a) != nil) slot = (slot + 1) & (capacity - 1);
      s.storePointer(slot, a, assoc);
    }
    return a;
  }

  // Builds the first activation of a method that takes no arguments, which run has checked for
  // both callers. Slots 0 and 4, sender and receiverMap, stay nil, so the context has no caller to
  // return to.
  oop context(const CompiledMethodData& m, oop compiled, oop receiverObject) {
    bool large = m.largeContext;
    uint32_t slots = 6 + (large ? largeFrameSlots : smallFrameSlots);
    oop ctx = pointers("MethodContext", slots);
    fixSmallClassWord(ctx, "MethodContext");
    // The pc is a 1-based byte index that skips the header word and the literals, four bytes each.
    // With 3 literals, 16 bytes come first and the pc is 17.
    s.storePointer(1, ctx, smallIntegerFor(static_cast<int32_t>(4 * m.literals.size() + 5)));
    // The stack starts just above the temporaries, which are already nil from allocation.
    s.storePointer(2, ctx, smallIntegerFor(m.temporaryCount));
    s.storePointer(3, ctx, compiled);
    s.storePointer(5, ctx, receiverObject);
    return ctx;
  }

  // nextLink and myList stay nil; run sets myList for the idle process, which waits in a list.
  oop process(oop suspendedContext, int priority) {
    oop p = instance("Process");
    const auto& layout = layoutOf("Process");
    setField(p, layout, "suspendedContext", suspendedContext);
    setField(p, layout, "priority", smallIntegerFor(priority));
    return p;
  }

  // The shapes the VM relies on: kind, fixed fields, and named fields at
  // fixed positions.
  bool checkLayouts() {
    struct Shape {
      const char* name;
      ClassKind kind;
      int fixed;  // exact count, or -n for at least n
      std::vector<const char*> fields;
    };
    // The field names must match the start of the class's full variable list, inherited ones
    // included, in this order. Further fields may follow where the count is negative.
    const Shape shapes[] = {
        {"Behavior", ClassKind::fixed, -3, {"superclass", "methodDict", "format"}},
        {"Class", ClassKind::fixed, -7, {"superclass", "methodDict", "format"}},
        {"Metaclass", ClassKind::fixed, 6, {"superclass", "methodDict", "format"}},
        {"Association", ClassKind::fixed, -2, {"key", "value"}},
        {"Message", ClassKind::fixed, -2, {"selector", "arguments"}},
        {"MethodContext", ClassKind::pointers, 6, {"sender", "pc", "stackp", "method", "receiverMap", "receiver"}},
        {"BlockContext", ClassKind::pointers, 6, {"caller", "pc", "stackp", "nargs", "startpc", "home"}},
        {"LinkedList", ClassKind::fixed, -2, {"firstLink", "lastLink"}},
        {"Semaphore", ClassKind::fixed, -3, {"firstLink", "lastLink", "excessSignals"}},
        {"Process", ClassKind::fixed, -4, {"nextLink", "suspendedContext", "priority", "myList"}},
        {"ProcessorScheduler", ClassKind::fixed, -2, {"quiescentProcessLists", "activeProcess"}},
        {"Point", ClassKind::fixed, -2, {"x", "y"}},
        {"Character", ClassKind::fixed, -1, {"value"}},
        {"MethodDictionary", ClassKind::pointers, 2, {"tally", "array"}},
        {"Array", ClassKind::pointers, 0, {}},
        {"CompiledMethod", ClassKind::bytes, 0, {}},
        {"String", ClassKind::bytes, 0, {}},
        {"Symbol", ClassKind::bytes, 0, {}},
        {"ByteArray", ClassKind::bytes, 0, {}},
        {"LargePositiveInteger", ClassKind::bytes, 0, {}},
        {"LargeNegativeInteger", ClassKind::bytes, 0, {}},
        {"Float", ClassKind::words, 0, {}},
        {"Bitmap", ClassKind::words, 0, {}},
    };
    // Remembered so that the result reflects errors found here, not earlier ones.
    int errors = diag.errorCount;
    for (const Shape& shape : shapes) {
      int i = model.find(shape.name);
      // Some classes here, such as Behavior and Bitmap, are optional; a missing required class has
      // already stopped run.
      if (i < 0) continue;
      const ClassDefinition& c = model.classes[i];
      int fixed = static_cast<int>(c.allInstanceVariables.size());
      // A class with named fields may also be indexable, since the named fields still come first.
      // Metaclass may not: run allocates metaclasses with format 1.
      bool kindOk = c.kind == shape.kind || (shape.kind == ClassKind::fixed && c.kind == ClassKind::pointers &&
                                             std::string(shape.name) != "Metaclass");
      // 6 accepts exactly six fields, -7 accepts seven or more.
      bool countOk = shape.fixed >= 0 ? fixed == shape.fixed : fixed >= -shape.fixed;
      bool fieldsOk = true;
      for (size_t k = 0; k < shape.fields.size(); ++k)
        fieldsOk = fieldsOk && k < c.allInstanceVariables.size() && c.allInstanceVariables[k] == shape.fields[k];
      // Fixes field 6 as well, while fields 3 to 5 may have any names.
      if (std::string(shape.name) == "Class")
        fieldsOk = fieldsOk && c.allInstanceVariables.size() > 6 && c.allInstanceVariables[6] == "name";
      if (std::string(shape.name) == "Metaclass")
        fieldsOk = fieldsOk && c.allInstanceVariables.size() > 5 && c.allInstanceVariables[5] == "thisClass";
      if (!kindOk || !countOk || !fieldsOk)
        diag.error(c.file, c.offset, "class " + c.name + " does not have the layout the virtual machine needs"
                                     " (see tools/bootstrap/README.md)");
    }
    return diag.errorCount == errors;
  }

  // --- the whole image -------------------------------------------------------
  bool run(BuiltImage& out) {
    // Goes through all the names before stopping, so one run reports every missing class.
    for (const std::string& name : requiredClassNames())
      if (model.find(name) < 0) diag.plainError("required class " + name + " is not defined");
    // Counts errors that were in diag before this call too, so an earlier failure also stops the
    // build.
    if (diag.errorCount) return false;
    if (!checkLayouts()) return false;
    int entry = model.find(options.entryClass);
    const CompiledMethodData* entryMethod = nullptr;  // the class side, inherited too
    // Follows the superclass chain on the class side until a match or a negative index. An unknown
    // entry class skips the loop and is reported by the test below.
    for (int k = entry; k >= 0 && !entryMethod; k = model.classes[k].superclass)
      entryMethod = findMethod(model.classes[k], true, options.entrySelector);
    if (!entryMethod || entryMethod->argumentCount != 0) {
      diag.plainError("entry method " + options.entryClass + " class>>" + options.entrySelector +
                      " is not defined as a unary class-side method");
      return false;
    }
    int schedulerIndex = index("ProcessorScheduler");
    // Unlike the entry method, this one must be defined in ProcessorScheduler itself.
    const CompiledMethodData* idleMethod = findMethod(model.classes[schedulerIndex], false, "idleProcess");
    if (!idleMethod || idleMethod->argumentCount != 0) {
      diag.plainError("ProcessorScheduler>>idleProcess is missing");
      return false;
    }
    const size_t n = model.classes.size();
    // Must be complete before any object is made, because both object headers and class format
    // words use it.
    compactIndex.assign(n, 0);
    for (const auto& [name, k] : compactClasses) {
      int i = model.find(name);
      if (i >= 0) compactIndex[i] = k;
    }
    for (size_t i = 0; i < n; ++i) {
      uint32_t f = instanceFormat(model.classes[i]);
      // LargeNegativeInteger holds index 4 and passes as a byte class with format 8; a format from
      // 1 to 4 would be a pointer layout.
      if (compactIndex[i] == 4 && f >= 1 && f <= 4) {
        diag.plainError("class " + model.classes[i].name + " has compact index 4 but is no context");
        return false;
      }
    }

    // These three come first, with class 0 for now: pointers fills new slots with nil, and their
    // classes do not exist yet.
    nil = s.allocate(0, 0, 0, 0);
    falseObj = s.allocate(0, 0, 0, 0);
    trueObj = s.allocate(0, 0, 0, 0);
    // Classes and metaclasses first (class words are set once all exist).
    int metaclassIndex = index("Metaclass");
    uint32_t metaclassSlots = static_cast<uint32_t>(model.classes[metaclassIndex].allInstanceVariables.size());
    for (size_t i = 0; i < n; ++i) {
      // Class and slots stay 0 until the next loop. Each class object gets one slot for each
      // variable of its own class side, so class objects differ in size.
      metaclasses.push_back(s.newPointers(0, 1, 0, metaclassSlots, 0));
      classes.push_back(s.newPointers(0, 1, 0,
                                      static_cast<uint32_t>(model.classes[i].allClassSideVariables.size()), 0));
    }
    // A second pass is needed because the links form a cycle: Metaclass is an instance of its
    // metaclass, which is itself an instance of Metaclass.
    for (size_t i = 0; i < n; ++i) {
      s.setClass(metaclasses[i], classes[metaclassIndex]);
      s.setClass(classes[i], metaclasses[i]);
      for (uint32_t k = 0; k < s.slotCount(metaclasses[i]); ++k) s.storePointer(k, metaclasses[i], nil);
      for (uint32_t k = 0; k < s.slotCount(classes[i]); ++k) s.storePointer(k, classes[i], nil);
    }
    s.setClass(nil, classNamed("UndefinedObject"));
    s.setClass(falseObj, classNamed("False"));
    s.setClass(trueObj, classNamed("True"));

    // Made before the globals, whose initial values may be character literals.
    for (int c = 0; c < 256; ++c) {
      oop ch = instance("Character");
      setField(ch, layoutOf("Character"), "value", smallIntegerFor(c));
      characters.push_back(ch);
    }

    // Globals: Smalltalk, Processor, every class, declared globals.
    smalltalk = instance("SystemDictionary");
    // Created empty so that the globals can refer to it; its lists and active process are stored
    // once they exist.
    processor = instance("ProcessorScheduler");
    // The first registration of a name wins, so a declared global cannot replace a class,
    // Smalltalk or Processor. globalOrder keeps the order of registration.
    auto addGlobal = [&](const std::string& name, oop value) {
      if (globalAssociations.count(name)) return;
      globalAssociations[name] = association(symbol(name), value);
      globalOrder.push_back(name);
    };
    addGlobal("Smalltalk", smalltalk);
    addGlobal("Processor", processor);
    for (size_t i = 0; i < n; ++i) addGlobal(model.classes[i].name, classes[i]);
    for (const GlobalDeclaration& g : model.globals) addGlobal(g.name, literal(g.value, -1));

    // Filled before any method is built, since method literals and the classPool arrays must share
    // these associations.
    classVariableAssociations.resize(n);
    for (size_t i = 0; i < n; ++i)
      for (const std::string& v : model.classes[i].classVariables)
        classVariableAssociations[i][v] = association(symbol(v), nil);

    // Class fields, by instance variable name.
    int classClassIndex = index("Class");
    for (size_t i = 0; i < n; ++i) {
      const ClassDefinition& c = model.classes[i];
      const auto& layout = c.allClassSideVariables;
      oop cls = classes[i];
      setField(cls, layout, "superclass", c.superclass >= 0 ? classes[c.superclass] : nil);
      // Describes the instances of the class, not the class object itself.
      setField(cls, layout, "format",
               specWord(static_cast<uint32_t>(c.allInstanceVariables.size()), instanceFormat(c), compactIndex[i]));
      std::vector<oop> names;
      // Own variables only; inherited ones are found through the superclass.
      for (const std::string& v : c.instanceVariables) names.push_back(string(v));
      setField(cls, layout, "instanceVariables", names.empty() ? nil : array(names));
      std::vector<oop> subclasses;
      // Collects direct subclasses, in model order.
      for (size_t k = 0; k < n; ++k)
        if (model.classes[k].superclass == static_cast<int>(i)) subclasses.push_back(classes[k]);
      setField(cls, layout, "subclasses", subclasses.empty() ? nil : array(subclasses));
      setField(cls, layout, "name", symbol(c.name));
      std::vector<oop> pool;
      for (const std::string& v : c.classVariables) pool.push_back(classVariableAssociations[i].at(v));
      setField(cls, layout, "classPool", pool.empty() ? nil : array(pool));
      setField(cls, layout, "environment", smalltalk);
      setField(cls, layout, "category", c.category.empty() ? nil : symbol(c.category));

      const auto& metaLayout = model.classes[metaclassIndex].allInstanceVariables;
      oop meta = metaclasses[i];
      // Metaclasses mirror the class hierarchy, except at a root: with no superclass, the
      // metaclass inherits from Class, so class objects understand Class's methods.
      setField(meta, metaLayout, "superclass",
               c.superclass >= 0 ? metaclasses[c.superclass] : classes[classClassIndex]);
      // Matches how the class objects were allocated above: format 1, one slot per class-side
      // variable, not compact.
      setField(meta, metaLayout, "format", specWord(static_cast<uint32_t>(layout.size()), 1, 0));
      std::vector<oop> classSideNames;
      for (const std::string& v : c.classInstanceVariables) classSideNames.push_back(string(v));
      setField(meta, metaLayout, "instanceVariables", classSideNames.empty() ? nil : array(classSideNames));
      setField(meta, metaLayout, "thisClass", cls);
    }

    // Methods and method dictionaries.
    oop entryCompiled = 0, idleCompiled = 0;
    for (size_t i = 0; i < n; ++i) {
      const ClassDefinition& c = model.classes[i];
      for (int side = 0; side < 2; ++side) {
        std::vector<std::pair<oop, oop>> entries;
        for (const CompiledMethodData& m : c.compiled[side]) {
          oop compiled = method(m, static_cast<int>(i));
          entries.push_back({symbol(m.selector), compiled});
          // Compares addresses, not selectors, so an entry method inherited from a superclass is
          // picked up when that superclass is processed.
          if (&m == entryMethod) entryCompiled = compiled;
          if (&m == idleMethod) idleCompiled = compiled;
        }
        oop md = methodDictionary(entries);
        oop target = side ? metaclasses[i] : classes[i];
        // The two sides store into different objects: a metaclass uses Metaclass's fields, a class
        // the variables of its own class side.
        const auto& layout = side ? model.classes[metaclassIndex].allInstanceVariables : c.allClassSideVariables;
        setField(target, layout, "methodDict", md);
        setField(target, layout, "organization", organization(c.compiled[side]));
      }
    }

    // The scheduler: one LinkedList per priority; the main process runs the
    // entry method, the idle process waits in the lowest list.
    std::vector<oop> lists;
    // Index p holds priority p + 1, hence the - 1 when the idle list is picked below.
    for (int p = 0; p < processPriorities; ++p) lists.push_back(instance("LinkedList"));
    const auto& schedulerLayout = layoutOf("ProcessorScheduler");
    setField(processor, schedulerLayout, "quiescentProcessLists", array(lists));
    // The receiver is the entry class itself, even when the method was found in a superclass. The
    // active process is in no list, so its myList stays nil.
    oop mainProcess = process(context(*entryMethod, entryCompiled, classes[entry]), mainProcessPriority);
    setField(processor, schedulerLayout, "activeProcess", mainProcess);
    oop idleProcess = process(context(*idleMethod, idleCompiled, processor), idleProcessPriority);
    oop idleList = lists[idleProcessPriority - 1];
    const auto& listLayout = layoutOf("LinkedList");
    // A list of one: the same process is first and last, and its nextLink stays nil.
    setField(idleList, listLayout, "firstLink", idleProcess);
    setField(idleList, listLayout, "lastLink", idleProcess);
    setField(idleProcess, layoutOf("Process"), "myList", idleList);

    // The special selectors, in bytecode order, with their argument counts.
    std::vector<oop> specialSelectors;
    // Pairs in one flat array: selector i is at index 2i and its argument count at 2i + 1, counted
    // from 0.
    for (const auto& sel : bytecodes::specialSelectors) {
      specialSelectors.push_back(symbol(sel.selector));
      specialSelectors.push_back(smallIntegerFor(sel.argumentCount));
    }
    // Compact index k goes to position k - 1, so Array with index 3 is at position 2; unused
    // positions stay nil.
    std::vector<oop> compact(31, nil);
    for (size_t i = 0; i < n; ++i)
      if (compactIndex[i]) compact[compactIndex[i] - 1] = classes[i];

    // Entries not set below stay nil. array copies this vector, so each entry must be set before
    // that call, though the objects it refers to, such as smalltalk, can still be filled
    // afterwards.
    std::vector<oop> so(specialObjectCount, nil);
    so[soNil] = nil;
    so[soFalse] = falseObj;
    so[soTrue] = trueObj;
    so[soSchedulerAssociation] = globalAssociations.at("Processor");
    so[soClassBitmap] = classNamed("Bitmap");
    so[soClassSmallInteger] = classNamed("SmallInteger");
    so[soClassString] = classNamed("String");
    so[soClassArray] = classNamed("Array");
    so[8] = smalltalk;
    so[soClassFloat] = classNamed("Float");
    so[soClassMethodContext] = classNamed("MethodContext");
    so[soClassBlockContext] = classNamed("BlockContext");
    so[soClassPoint] = classNamed("Point");
    so[soClassLargePositiveInteger] = classNamed("LargePositiveInteger");
    so[soClassMessage] = classNamed("Message");
    so[16] = classNamed("CompiledMethod");
    so[soClassSemaphore] = classNamed("Semaphore");
    so[soClassCharacter] = classNamed("Character");
    so[soSelectorDoesNotUnderstand] = symbol("doesNotUnderstand:");
    so[soSelectorCannotReturn] = symbol("cannotReturn:");
    so[soSpecialSelectors] = array(specialSelectors);
    so[soCharacterTable] = array(characters);
    so[soSelectorMustBeBoolean] = symbol("mustBeBoolean");
    so[soClassByteArray] = classNamed("ByteArray");
    so[27] = classNamed("Process");
    so[soCompactClasses] = array(compact);
    so[soSelectorCannotInterpret] = symbol("cannotInterpret:");
    so[soExternalObjects] = array({});
    so[soClassLargeNegativeInteger] = classNamed("LargeNegativeInteger");
    // The External classes are not required, so these entries may be nil.
    so[soClassExternalAddress] = classNamed("ExternalAddress");
    so[soClassExternalStructure] = classNamed("ExternalStructure");
    so[soClassExternalData] = classNamed("ExternalData");
    so[soClassExternalFunction] = classNamed("ExternalFunction");
    so[soClassExternalLibrary] = classNamed("ExternalLibrary");
    so[soSelectorAboutToReturn] = symbol("aboutToReturn:through:");
    out.specialObjects = array(so);

    // Smalltalk's associations, hashed by their keys.
    std::vector<oop> all;
    for (const std::string& g : globalOrder) all.push_back(globalAssociations.at(g));
    const auto& dictLayout = layoutOf("SystemDictionary");
    // The tally counts the associations, not the slots of the larger array.
    setField(smalltalk, dictLayout, "tally", smallIntegerFor(static_cast<int32_t>(all.size())));
    setField(smalltalk, dictLayout, "array", hashedAssociations(all));

    // Last, so it holds every symbol: Symbol's SymbolTable class variable.
    int symbolIndex = index("Symbol");
    // Optional: without this class variable no table is made. Any symbol created after this point
    // would be missing from it.
    auto table = classVariableAssociations[symbolIndex].find("SymbolTable");
    if (table != classVariableAssociations[symbolIndex].end()) {
      oop a = pointers("Array", static_cast<uint32_t>(symbolOrder.size()));
      fixSmallClassWord(a, "Array");
      for (size_t i = 0; i < symbolOrder.size(); ++i) s.storePointer(static_cast<uint32_t>(i), a, symbolOrder[i]);
      // Slot 1 is the association's value, so compiled methods that use SymbolTable see the array.
      s.storePointer(1, table->second, a);
    }
    return true;
  }
};

}  // namespace

// Adds to the model, so it must run before buildImage. An idleProcess in the sources is kept, and
// then nothing is added.
bool addBuiltinMethods(ClassModel& model, const GeneratorOptions& options, Diagnostics& diag) {
  int scheduler = model.find("ProcessorScheduler");
  if (scheduler < 0) return true;  // reported by buildImage
  const ClassDefinition& c = model.classes[scheduler];
  if (findMethod(c, false, "idleProcess")) return true;
  bool ok = true;
  // The idle loop sends this selector, so it is compiled first when absent; if that fails, the
  // loop is not compiled.
  if (!findMethod(c, false, "relinquishProcessorForMicroseconds:"))
    ok = compileMethodText(model, scheduler, false,
                           "relinquishProcessorForMicroseconds: microseconds\n"
                           "\t<primitive: 230>\n\t^self",
                           options, diag);
  return ok && compileMethodText(model, scheduler, false,
                                 "idleProcess\n"
                                 "\t[true] whileTrue: [self relinquishProcessorForMicroseconds: 1000]",
                                 options, diag);
}

// Objects go straight into out.space. run returns false only before its first allocation, so a
// failed build leaves out as it was.
bool buildImage(const ClassModel& model, const ImageOptions& options, Diagnostics& diag, BuiltImage& out) {
  Builder b(model, options, diag, out.space);
  return b.run(out);
}

}  // namespace bootstrap
