// Reading class definitions and method chunks, resolving layouts, and
// compiling the methods of the class library.
#include "tools/bootstrap/classModel.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include "tools/bootstrap/parser.h"

namespace bootstrap {

// Builds the class model in three stages: source chunks become class definitions, globals and
// stored method texts; superclass names become indexes and variable lists are laid out; then the
// method texts are parsed and compiled. Methods wait for the last stage because the variables they
// can name are known only after layouts are resolved. Classes refer to each other by index into
// the model's class list, so a class keeps its slot even when redefined. Each stage reports into a
// shared diagnostics object and succeeds if it added no errors of its own.
const std::vector<std::string>& standardClassVariables() {
  static const std::vector<std::string> names{
      "superclass", "methodDict",   "format",    "instanceVariables", "organization", "subclasses",
      "name",       "classPool",    "sharedPools", "environment",     "category"};
  return names;
}

// Every defined class counts as a global, besides the two fixed names and those declared with
// Smalltalk at:put:.
bool ClassModel::isGlobal(const std::string& name) const {
  if (name == "Smalltalk" || name == "Processor" || find(name) >= 0) return true;
  for (const GlobalDeclaration& g : globals)
    if (g.name == name) return true;
  return false;
}

namespace {

std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// An empty string counts as blank. The cast is needed because isspace is undefined for negative
// char values, which bytes above 127 may be.
bool isBlank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

// The keyword parts of a message send, by keyword.
struct Keywords {
  std::vector<std::string> parts;
  std::vector<const Node*> args;
  // Cuts the selector after each colon: at:put: gives "at:" from positions 0 to 2 and "put:" from
  // 3 to 6. A unary or binary selector has no colon, so parts stays empty, and callers must check
  // that before reading parts[0].
  static Keywords of(const Node& m) {
    Keywords k;
    size_t start = 0;
    for (size_t i = 0; i < m.name.size(); ++i)
      if (m.name[i] == ':') {
        k.parts.push_back(m.name.substr(start, i - start + 1));
        start = i + 1;
      }
    for (size_t i = 1; i < m.children.size(); ++i) k.args.push_back(m.children[i].get());
    return k;
  }
  const Node* get(const std::string& key) const {
    for (size_t i = 0; i < parts.size() && i < args.size(); ++i)
      if (parts[i] == key) return args[i];
    return nullptr;
  }
};

// Accepts strings and symbols alike. On failure `out` keeps its old value.
bool stringArgument(const Node* n, std::string& out) {
  if (!n || n->kind != NodeKind::literal) return false;
  if (n->literal.kind != Literal::Kind::string && n->literal.kind != Literal::Kind::symbol) return false;
  out = n->literal.bytes;
  return true;
}

// Receiver of a definition: a class name, "nil", or "Name class".
bool receiverName(const Node* r, std::string& name, bool& meta) {
  // "Foo class" parses as a unary send of class to Foo, so one such send is peeled off and noted
  // in `meta`. What remains must be a plain name, so "Foo class class" is refused.
  meta = false;
  if (r && r->kind == NodeKind::message && r->name == "class" && r->children.size() == 1) {
    meta = true;
    r = r->children[0].get();
  }
  if (!r || r->kind != NodeKind::variable) return false;
  name = r->name;
  return true;
}

// Evaluates the few kinds of statement allowed in a definition chunk by matching the parse tree,
// without running any Smalltalk. One is made for each chunk, so that errors are reported at
// positions in that chunk.
struct Reader {
  ClassModel& model;
  Diagnostics& diag;
  const Chunk& chunk;

  // Answers false so that a caller can report and return in one statement; `failed` does the same
  // for classDefinition, whose error value is -1.
  bool fail(uint32_t pos, const std::string& m) {
    diag.error(chunk, pos, m);
    return false;
  }

  // 1 when `m` defined a class, 0 when it is no class definition, -1 on error.
  int classDefinition(const Node& m) {
    // The first keyword alone decides whether this is a class definition and of what kind. The
    // caller has made sure there is at least one keyword.
    static const std::pair<const char*, ClassKind> kinds[] = {
        {"subclass:", ClassKind::fixed},          {"variableSubclass:", ClassKind::pointers},
        {"variableByteSubclass:", ClassKind::bytes}, {"variableWordSubclass:", ClassKind::words},
        {"weakSubclass:", ClassKind::weak}};
    Keywords k = Keywords::of(m);
    ClassDefinition def;
    bool found = false;
    for (const auto& [key, kind] : kinds)
      if (k.parts[0] == key) {
        def.kind = kind;
        found = true;
      }
    // Not an error: the caller goes on to try the other kinds of statement.
    if (!found) return 0;
    std::string superName;
    bool meta;
    if (!receiverName(m.children[0].get(), superName, meta) || meta)
      return failed(m.pos, "the superclass must be a class name or nil");
    if (!stringArgument(k.args[0], def.name) || def.name.empty() ||
        !std::isupper(static_cast<unsigned char>(def.name[0])))
      return failed(m.pos, "the class name must be a capitalised symbol");
    std::string text;
    // Starts at 1 because part 0 held the class name. The remaining parts may come in any order or
    // be left out, but an unknown one is an error.
    for (size_t i = 1; i < k.parts.size(); ++i) {
      const std::string& key = k.parts[i];
      if (!stringArgument(k.args[i], text)) return failed(k.args[i]->pos, "expected a string");
      if (key == "instanceVariableNames:") def.instanceVariables = words(text);
      else if (key == "classVariableNames:") def.classVariables = words(text);
      else if (key == "poolDictionaries:") {
        // The keyword is accepted so that the usual definition form can be read, as long as its
        // string names no pools.
        if (!words(text).empty()) return failed(k.args[i]->pos, "pool dictionaries are not supported");
      } else if (key == "category:") def.category = text;
      else return failed(m.pos, "unknown part '" + key + "' of a class definition");
    }
    if (superName != "nil") {
      // A superclass must have been read already, so the order of the source files matters. With
      // nil, superclassName stays empty, which marks a root class.
      if (model.find(superName) < 0) return failed(m.pos, "superclass '" + superName + "' is not defined");
      def.superclassName = superName;
    }
    def.file = chunk.file;
    def.offset = chunk.fileOffset(m.pos);
    int existing = model.find(def.name);
    if (existing >= 0) {  // a redefinition keeps class-side variables and methods
      ClassDefinition& old = model.classes[existing];
      def.classInstanceVariables = std::move(old.classInstanceVariables);
      def.methods = std::move(old.methods);
      // Overwrites the same slot, so indexes already held for this class stay right. The kept
      // members are moved out of `old` first, since this assignment replaces all of it.
      old = std::move(def);
    } else {
      // Recorded before the push, while size() is still the slot the new class will take and
      // def.name has not been moved away.
      model.classIndex[def.name] = static_cast<int>(model.classes.size());
      model.classes.push_back(std::move(def));
    }
    return 1;
  }
  int failed(uint32_t pos, const std::string& m) {
    fail(pos, m);
    return -1;
  }

  // One statement of a definition chunk; `methodsFor` is set when the chunk
  // starts a run of method chunks.
  bool statement(const Node& s, int& methodsClass, bool& methodsMeta, std::string& category) {
    if (s.kind != NodeKind::message) return fail(s.pos, "cannot evaluate this chunk while bootstrapping");
    Keywords k = Keywords::of(s);
    if (!k.parts.empty()) {
      int defined = classDefinition(s);
      // Both 1 and -1 end the matching here; only 0 falls through to the forms below.
      if (defined) return defined > 0;
    }
    std::string name;
    bool meta;
    if (!receiverName(s.children[0].get(), name, meta))
      return fail(s.pos, "cannot evaluate this chunk while bootstrapping");
    if (!k.parts.empty() && k.parts[0] == "methodsFor:") {
      int c = model.find(name);
      if (c < 0) return fail(s.pos, "class '" + name + "' is not defined");
      // Only notes the class, side and category. readChunks sees methodsClass set and stores the
      // chunks that follow as methods.
      methodsClass = c;
      methodsMeta = meta;
      stringArgument(k.args[0], category);
      return true;
    }
    if (meta && s.name == "instanceVariableNames:") {
      int c = model.find(name);
      if (c < 0) return fail(s.pos, "class '" + name + "' is not defined");
      std::string text;
      if (!stringArgument(k.args[0], text)) return fail(s.pos, "expected a string");
      model.classes[c].classInstanceVariables = words(text);
      return true;
    }
    // Class comments are accepted and dropped.
    if (s.name == "comment:" || s.name == "comment:stamp:") return true;
    if (!meta && name == "Smalltalk" && s.name == "at:put:") {
      const Node* key = k.args[0];
      const Node* value = k.args[1];
      if (key->kind != NodeKind::literal || key->literal.kind != Literal::Kind::symbol)
        return fail(key->pos, "the global's name must be a symbol");
      // Starts out as nil, so a value written as the variable nil needs no further work; a literal
      // replaces it.
      GlobalDeclaration g{key->literal.bytes, Literal::ofKind(Literal::Kind::nil)};
      if (value->kind == NodeKind::literal) g.value = value->literal;
      else if (!(value->kind == NodeKind::variable && value->name == "nil"))
        return fail(value->pos, "a global's initial value must be a literal");
      // A later declaration replaces the earlier one in place, so a name appears once in the list.
      for (GlobalDeclaration& old : model.globals)
        if (old.name == g.name) {
          old = g;
          return true;
        }
      model.globals.push_back(g);
      return true;
    }
    return fail(s.pos, "cannot evaluate this chunk while bootstrapping");
  }
};

// Works in two states. While methodsClass is negative, chunks are parsed and evaluated as
// definitions; once methodsFor: sets it, chunks are stored as methods until a blank one ends the
// run.
bool readChunks(ClassModel& model, const SourceFile& file, Diagnostics& diag) {
  // The diagnostics are shared by all files, so success is judged by whether the count grew here.
  int errorsBefore = diag.errorCount;
  std::vector<Chunk> chunks = splitChunks(file);
  int methodsClass = -1;
  bool methodsMeta = false;
  std::string category;
  for (Chunk& chunk : chunks) {
    if (methodsClass >= 0) {
      if (isBlank(chunk.text)) {
        methodsClass = -1;
        continue;
      }
      // The text is kept unparsed, so syntax errors in a method show up only in compileMethods.
      model.classes[methodsClass].methods.push_back({std::move(chunk), methodsMeta, category});
      continue;
    }
    if (isBlank(chunk.text)) continue;
    std::vector<NodePtr> statements;
    // A chunk that does not parse is skipped and reading goes on, so later errors are reported
    // too.
    if (!parseStatements(chunk, diag, statements)) continue;
    Reader reader{model, diag, chunk};
    for (const NodePtr& s : statements) {
      int before = methodsClass;
      if (!reader.statement(*s, methodsClass, methodsMeta, category)) break;
      if (methodsClass >= 0 && (before >= 0 || statements.size() != 1)) {
        reader.fail(s->pos, "methodsFor: must be alone in its chunk");
        // Leaves the method state again, so that the next chunks are read as definitions.
        methodsClass = -1;
        break;
      }
    }
  }
  return diag.errorCount == errorsBefore;
}

}  // namespace

bool readSourceFile(ClassModel& model, const std::string& path, Diagnostics& diag) {
  auto file = std::make_unique<SourceFile>();
  std::string err;
  if (!loadSourceFile(path, *file, err)) {
    diag.plainError(err);
    return false;
  }
  // The file joins the model before its chunks are read, because chunks and class definitions keep
  // pointers to it. The model holds it by unique_ptr, so its address stays the same as the list
  // grows.
  model.files.push_back(std::move(file));
  return readChunks(model, *model.files.back(), diag);
}

bool readSourceText(ClassModel& model, const std::string& name, const std::string& text,
                    Diagnostics& diag) {
  model.files.push_back(std::make_unique<SourceFile>(sourceFromText(name, text)));
  return readChunks(model, *model.files.back(), diag);
}

bool resolveClasses(ClassModel& model, Diagnostics& diag) {
  int errorsBefore = diag.errorCount;
  auto& cs = model.classes;
  // Names are looked up only now, when all classes are read; -1 marks a root.
  for (ClassDefinition& c : cs) c.superclass = c.superclassName.empty() ? -1 : model.find(c.superclassName);
  // Order by depth so superclasses are resolved first; a chain longer than
  // the class count is a cycle (possible only through redefinition).
  std::vector<int> order;
  std::vector<int> depth(cs.size(), -1);
  for (size_t i = 0; i < cs.size(); ++i) {
    int d = 0;
    // Counts the steps up to the root. Among 3 classes the deepest can be 2, so a count that
    // reaches 4 must be going round a cycle, and the bound ends the loop there.
    for (int k = cs[i].superclass; k >= 0 && d <= static_cast<int>(cs.size()); k = cs[k].superclass) ++d;
    if (d > static_cast<int>(cs.size())) {
      diag.error(cs[i].file, cs[i].offset, "class '" + cs[i].name + "' inherits from itself");
      return false;
    }
    depth[i] = d;
    order.push_back(static_cast<int>(i));
  }
  // Sorting by depth puts each superclass before its subclasses, and the stable sort keeps classes
  // of equal depth in definition order.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return depth[a] < depth[b]; });
  int classClass = model.find("Class");
  for (int i : order) {
    ClassDefinition& c = cs[i];
    // Inherited variables come first, so a variable has the same index in a class and in all its
    // subclasses. This copy relies on the superclass's list being complete already.
    c.allInstanceVariables = c.superclass >= 0 ? cs[c.superclass].allInstanceVariables
                                               : std::vector<std::string>{};
    // Seeded with the inherited names, so repeating a superclass's variable is an error just like
    // repeating one of the class's own.
    std::set<std::string> seen(c.allInstanceVariables.begin(), c.allInstanceVariables.end());
    for (const std::string& v : c.instanceVariables) {
      if (!seen.insert(v).second)
        diag.error(c.file, c.offset, "instance variable '" + v + "' of " + c.name + " is declared twice");
      c.allInstanceVariables.push_back(v);
    }
    // Tests the full list, so a byte or word class below a class with variables is refused even if
    // it declares none itself.
    if ((c.kind == ClassKind::bytes || c.kind == ClassKind::words) && !c.allInstanceVariables.empty())
      diag.error(c.file, c.offset, "byte and word classes cannot have instance variables: " + c.name);
    if (c.allInstanceVariables.size() > 254)
      diag.error(c.file, c.offset, "more than 254 instance variables in " + c.name);
  }
  // Class side: the instance variables of Class, then the class-side ones
  // from the root down.
  const std::vector<std::string>& base =
      classClass >= 0 ? cs[classClass].allInstanceVariables : standardClassVariables();
  // A second loop, because the base is the finished variable list of Class, which the first loop
  // completes.
  for (int i : order) {
    std::vector<std::string> own;
    // Walks up from the class and inserts at the front, so the root's names end up first: if B
    // with y inherits from A with x, the list is y, then x y.
    for (int k = i; k >= 0; k = cs[k].superclass)
      own.insert(own.begin(), cs[k].classInstanceVariables.begin(), cs[k].classInstanceVariables.end());
    std::vector<std::string> all = base;
    all.insert(all.end(), own.begin(), own.end());
    cs[i].allClassSideVariables = std::move(all);
  }
  return diag.errorCount == errorsBefore;
}

namespace {

struct SharedLookup {
  const ClassModel* model;
  int classIndex;
};

// Searches the class's own variables, then those of its superclasses, and globals last, so the
// nearest class variable hides a global of the same name. The binding's owner is the index of the
// declaring class, or -1 for a global.
bool lookupShared(const void* context, const std::string& name, Literal& binding) {
  const SharedLookup& s = *static_cast<const SharedLookup*>(context);
  for (int k = s.classIndex; k >= 0; k = s.model->classes[k].superclass) {
    const auto& vars = s.model->classes[k].classVariables;
    if (std::find(vars.begin(), vars.end(), name) != vars.end()) {
      binding = Literal::ofKind(Literal::Kind::variable);
      binding.text = name;
      binding.owner = k;
      return true;
    }
  }
  if (!s.model->isGlobal(name)) return false;
  binding = Literal::ofKind(Literal::Kind::variable);
  binding.text = name;
  binding.owner = -1;
  return true;
}

bool compileOne(ClassModel& model, int classIndex, const MethodSource& src,
                const GeneratorOptions& options, Diagnostics& diag) {
  MethodNode node;
  if (!parseMethod(src.chunk, diag, node)) return false;
  ClassDefinition& c = model.classes[classIndex];
  // Reaches lookupShared through scope.context as a bare pointer, so it has to live until
  // generateMethod returns.
  SharedLookup shared{&model, classIndex};
  ClassScope scope;
  scope.className = src.meta ? c.name + " class" : c.name;
  scope.meta = src.meta;
  // Class-side methods see the variables of the class object, instance-side methods those of its
  // instances. Both lists come from resolveClasses, which must have run.
  scope.instanceVariables = src.meta ? &c.allClassSideVariables : &c.allInstanceVariables;
  scope.lookupShared = lookupShared;
  scope.context = &shared;
  CompiledMethodData m;
  if (!generateMethod(node, scope, src.chunk, diag, options, m)) return false;
  m.category = src.category;
  // A file without a place in the sources text has a negative base, and its methods get no
  // position from here. Otherwise leading white space is skipped: with a base of 1000 and the
  // first visible character at file offset 40, the position is 1040.
  if (src.chunk.file && src.chunk.file->sourcesBase >= 0) {
    size_t start = 0;
    while (start < src.chunk.text.size() && std::isspace(static_cast<unsigned char>(src.chunk.text[start]))) ++start;
    m.sourcePosition = src.chunk.file->sourcesBase + src.chunk.fileOffset(start);
  }
  // Instance and class side have separate lists, so the same selector may appear on both. Within
  // one side a later definition takes the slot of the earlier one, and the last one read wins.
  auto& list = c.compiled[src.meta ? 1 : 0];
  for (CompiledMethodData& old : list)
    if (old.selector == m.selector) {
      old = std::move(m);
      return true;
    }
  list.push_back(std::move(m));
  return true;
}

}  // namespace

bool compileMethods(ClassModel& model, const GeneratorOptions& options, Diagnostics& diag) {
  int errorsBefore = diag.errorCount;
  // The result of compileOne is ignored so that one bad method does not hide errors in the rest.
  // It adds to the compiled lists, not to `methods`, so this iteration stays valid.
  for (size_t i = 0; i < model.classes.size(); ++i)
    for (const MethodSource& src : model.classes[i].methods)
      compileOne(model, static_cast<int>(i), src, options, diag);
  return diag.errorCount == errorsBefore;
}

bool compileMethodText(ClassModel& model, int classIndex, bool meta, const std::string& text,
                       const GeneratorOptions& options, Diagnostics& diag) {
  // The text is stored as a file of the model because the chunk refers to it. As the method uses
  // the class's resolved variable lists, resolveClasses has to come first.
  model.files.push_back(std::make_unique<SourceFile>(sourceFromText("<builtin>", text)));
  MethodSource src{wholeTextChunk(*model.files.back()), meta, "builtin"};
  return compileOne(model, classIndex, src, options, diag);
}

}  // namespace bootstrap
