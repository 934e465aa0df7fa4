// The bootstrap compiler's driver and command line.
#include "tools/bootstrap/bootstrap.h"

#include <cstdio>
#include <cstring>

#include "tools/bootstrap/kernelList.h"
#include "vm/interpreter/disassembler.h"

namespace bootstrap {

// Turns a command line into options and carries a run through to its output. A run compiles the
// sources into one class model, then either lists that model's methods or builds an image from it
// and writes a sources file and the image. Each stage starts only if the one before it succeeded,
// and errors gather in one diagnostics object that is printed last and decides the exit code. The
// sources text has to be laid out before the methods are compiled, because their source pointers
// are offsets into it.
const char* usageText =
    "usage: morrow-bootstrap -o OUT.image [options] SOURCE.st...\n"
    "       morrow-bootstrap -o OUT.image --kernel [SOURCE.st...]\n"
    "       morrow-bootstrap --disassemble SOURCE.st...\n"
    "Compiles chunk-format Smalltalk sources, in order, into a format-6502 image.\n"
    "  -o FILE               write the image to FILE\n"
    "  --kernel              the kernel's own sources, in their order, here\n"
    "  --sources FILE        write the method sources to FILE (default: the\n"
    "                        image's name with .sources for .image)\n"
    "  --entry CLASS>>SEL    class-side unary method the image starts in\n"
    "                        (default SystemDictionary>>startUp)\n"
    "  --byte-order ORDER    little (default) or big\n"
    "  --preamble            put a 512-byte preamble before the header\n"
    "  --no-combined         do not use the combined temporary-arithmetic bytecodes\n"
    "  --disassemble         print every compiled method instead of writing an image\n"
    "  --help, --version\n";

// Stops at the first bad argument, leaving in `o` whatever was set before it. For --help it
// answers true at once, without the closing checks for sources and output, so a caller must test
// `help` before it uses the options.
bool parseCommandLine(int argc, char** argv, Options& o, std::string& error, bool& help) {
  help = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = a + " needs a value";
        return false;
      }
      // Advances the outer loop's own index, so the value is not read again as an option or a
      // source file.
      out = argv[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      help = true;
      return true;
    } else if (a == "-o") {
      if (!value(o.output)) return false;
    } else if (a == "--sources") {
      if (!value(o.sourcesOutput)) return false;
    } else if (a == "--entry") {
      std::string e;
      if (!value(e)) return false;
      // The first >> divides the two names and neither may be empty. For Foo>>bar, sep is 3 and
      // the size 8, so 5 < 8 passes and the parts are Foo and bar; Foo>> has sep + 2 equal to its
      // size and is refused.
      size_t sep = e.find(">>");
      if (sep == std::string::npos || sep == 0 || sep + 2 >= e.size()) {
        error = "--entry wants CLASS>>SELECTOR";
        return false;
      }
      o.image.entryClass = e.substr(0, sep);
      // The entry is a class-side method anyway, so "Foo class>>bar" means the same as "Foo>>bar":
      // the nine characters of "Foo class" are cut to three. The size test keeps a bare " class"
      // from becoming an empty name.
      if (o.image.entryClass.size() > 6 &&
          o.image.entryClass.compare(o.image.entryClass.size() - 6, 6, " class") == 0)
        o.image.entryClass.resize(o.image.entryClass.size() - 6);
      o.image.entrySelector = e.substr(sep + 2);
    } else if (a == "--byte-order") {
      std::string b;
      if (!value(b)) return false;
      if (b == "big") o.file.bigEndian = true;
      else if (b == "little") o.file.bigEndian = false;
      else {
        error = "--byte-order is little or big";
        return false;
      }
    } else if (a == "--preamble") {
      o.file.preamble = true;
    } else if (a == "--no-combined") {
      o.generator.combinedArithmetic = false;
    } else if (a == "--disassemble") {
      o.disassemble = true;
    } else if (a == "--kernel") {
      // Added at the point where the option stands, since sources are compiled in order: files
      // named before --kernel are read before the kernel's own.
      if (!appendKernelSources(o.sources, error)) return false;
    } else if (a.size() > 1 && a[0] == '-') {
      error = "unknown option " + a;
      return false;
    } else {
      // A lone "-" also ends up here as a path, because the option test wants more than one
      // character.
      o.sources.push_back(a);
    }
  }
  if (o.sources.empty()) {
    error = "no source files";
    return false;
  }
  if (!o.disassemble && o.output.empty()) {
    error = "no output file (-o)";
    return false;
  }
  return true;
}

std::string sourcesFileFor(const std::string& imagePath) {
  const std::string suffix = ".image";
  // The strict comparison means a file named just ".image" gets .sources appended instead of
  // losing its whole name.
  if (imagePath.size() > suffix.size() &&
      imagePath.compare(imagePath.size() - suffix.size(), suffix.size(), suffix) == 0)
    return imagePath.substr(0, imagePath.size() - suffix.size()) + ".sources";
  return imagePath + ".sources";
}

namespace {

// The sources file is the input files one after the other, so a method's
// source pointer is its file's place in it plus the chunk's offset there.
std::string sourcesText(ClassModel& model, Diagnostics& diag) {
  std::string text;
  for (auto& file : model.files) {
    // The base is taken before the file's text is added. If the first file is "abc" without a
    // final newline, it has base 0, a newline is added, and the next file has base 4. The added
    // newline comes after the file's text, so offsets within the file still hold.
    file->sourcesBase = static_cast<int64_t>(text.size());
    text += file->text;
    if (!text.empty() && text.back() != '\n') text += '\n';
  }
  if (text.size() > UINT32_MAX) diag.plainError("the sources exceed 4 GB, beyond a method's source pointer");
  return text;
}

}  // namespace

bool compileSources(const Options& options, ClassModel& model, Diagnostics& diag, std::string* sources) {
  // Every file is read even after an error, so that one run reports the problems of all of them;
  // only then does it stop.
  for (const std::string& path : options.sources) readSourceFile(model, path, diag);
  if (diag.errorCount) return false;
  // Must come before compileMethods, which adds each file's sourcesBase to the method's offset.
  if (sources) *sources = sourcesText(model, diag);
  if (diag.errorCount) return false;
  if (!resolveClasses(model, diag)) return false;
  if (!compileMethods(model, options.generator, diag)) return false;
  return true;
}

namespace {

void printLiteral(void* context, int index, std::string& out) {
  const auto& lits = *static_cast<const std::vector<Literal>*>(context);
  // An index outside the literals is printed as text instead of being used to read past the
  // vector.
  if (index >= 0 && static_cast<size_t>(index) < lits.size()) out += lits[index].describe();
  else out += "missing literal";
}

}  // namespace

std::string disassembleModel(const ClassModel& model) {
  std::string out;
  for (const ClassDefinition& c : model.classes)
    for (int side = 0; side < 2; ++side)
      for (const CompiledMethodData& m : c.compiled[side]) {
        out += c.name + (side ? " class>>" : ">>") + m.selector + "\n";
        out += "  primitive " + std::to_string(m.primitive) + " args " + std::to_string(m.argumentCount) +
               " temps " + std::to_string(m.temporaryCount) + " literals " +
               std::to_string(m.literals.size()) + (m.largeContext ? " large" : "") + "\n";
        for (size_t i = 0; i < m.literals.size(); ++i)
          out += "  literal " + std::to_string(i) + ": " + m.literals[i].describe() + "\n";
        // The cast only satisfies the callback's untyped context; printLiteral turns it back into
        // a const vector and does not change it.
        disassembler::Literals lits{printLiteral, const_cast<std::vector<Literal>*>(&m.literals)};
        // The second argument depends on the literal count: with 3 literals it is 4 * 3 + 5 = 17.
        out += disassembler::printBytecodes(m.bytecodes, static_cast<uint32_t>(4 * m.literals.size() + 5), lits);
        out += "\n";
      }
  return out;
}

int run(const Options& options) {
  ClassModel model;
  Diagnostics diag;
  std::string sources;
  // A listing needs no sources file, so none is laid out and no bases are assigned for it.
  bool ok = compileSources(options, model, diag, options.disassemble ? nullptr : &sources);
  BuiltImage image;
  std::string bytes;
  if (ok && options.disassemble) {
    std::string text = disassembleModel(model);
    std::fwrite(text.data(), 1, text.size(), stdout);
  } else if (ok) {
    // The built-in methods join after the sources text was made, so their text is not part of the
    // sources file.
    ok = addBuiltinMethods(model, options.generator, diag) && buildImage(model, options.image, diag, image);
    if (ok) {
      bytes = imageBytes(image.space, image.specialObjects, options.file);
      std::string error;
      std::string sourcesPath = options.sourcesOutput.empty() ? sourcesFileFor(options.output) : options.sourcesOutput;
      // The sources file goes first, and if it cannot be written the image is not attempted.
      if (!writeImageFile(sourcesPath, sources, error) || !writeImageFile(options.output, bytes, error))
        diag.plainError(error);
    }
  }
  size_t shown = 0;
  for (const std::string& m : diag.messages) {
    // At most 50 messages are shown: with 53, the 51st pass prints "... 3 more errors" and ends
    // the loop.
    if (++shown > 50) {
      std::fprintf(stderr, "... %zu more errors\n", diag.messages.size() - 50);
      break;
    }
    std::fprintf(stderr, "%s\n", m.c_str());
  }
  return diag.errorCount ? 1 : 0;
}

}  // namespace bootstrap
