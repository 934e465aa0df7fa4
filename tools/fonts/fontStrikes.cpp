// morrow-fontstrikes: renders TrueType faces through FreeType into strike
// fonts and writes them as Smalltalk source for the kernel image.
//
//   morrow-fontstrikes -o OUT.st 'FAMILY=FILE.ttf:SIZE,SIZE' ...
//
// A strike is one row of glyph cells, each as wide as its glyph's advance,
// as tall as ascent + descent, holding 8-bit coverage (0 none, 255 full).
// The image's characters are ASCII and, at 128-255, the Mac Roman set the
// keyboard and clipboard translate to (platform/imageCharacters.h); tab,
// line ends and the other white-space controls show as a space, and a
// character the face lacks (and every other control character) as the
// face's missing glyph, glyph 0. The pixels are written as a Bitmap in the
// kernel's bitmap compression format (one run of plain words) and deflated,
// so the kernel reads them back with its inflate and decompress primitives.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <zlib.h>

#include "platform/imageCharacters.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fontStrikes {
namespace {

uint32_t unicodeOf(int code) {
  if (code < 32 || code == 127) return 0;
  if (code >= 128) return imageCharacters::upperHalf[static_cast<size_t>(code - 128)];
  return static_cast<uint32_t>(code);
}

struct Glyph {
  int advance = 0;
  int left = 0, top = 0;  // bitmap placement from the pen on the baseline
  int width = 0, rows = 0;
  std::vector<uint8_t> coverage;
};

struct Strike {
  std::string family;
  int size = 0, ascent = 0, descent = 0;
  std::vector<int> xTable;      // glyph g spans xTable[g] .. xTable[g + 1]
  std::vector<int> glyphMap;    // character code -> glyph
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // width x height, row after row
};

bool render(FT_Face face, FT_UInt index, Glyph& g) {
  if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_NORMAL) || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL))
    return false;
  const FT_GlyphSlot s = face->glyph;
  g.advance = static_cast<int>((s->advance.x + 32) >> 6);
  g.left = s->bitmap_left;
  g.top = s->bitmap_top;
  g.width = static_cast<int>(s->bitmap.width);
  g.rows = static_cast<int>(s->bitmap.rows);
  g.coverage.assign(static_cast<size_t>(g.width) * g.rows, 0);
  for (int y = 0; y < g.rows; y++)
    for (int x = 0; x < g.width; x++) g.coverage[y * g.width + x] = s->bitmap.buffer[y * s->bitmap.pitch + x];
  return true;
}

// Ink that overhangs its cell is moved inside where the cell has room and
// cut off only where it has none.
void place(const Glyph& g, int cellX, int ascent, Strike& st) {
  int left = g.left;
  if (left + g.width > g.advance) left = g.advance - g.width;
  if (left < 0) left = 0;
  for (int y = 0; y < g.rows; y++) {
    const int row = ascent - g.top + y;
    if (row < 0 || row >= st.height) continue;
    for (int x = 0; x < g.width; x++) {
      const int col = left + x;
      if (col >= g.advance) break;
      st.pixels[static_cast<size_t>(row) * st.width + cellX + col] = g.coverage[y * g.width + x];
    }
  }
}

bool makeStrike(FT_Library lib, const std::string& family, const std::string& file, int size, Strike& st) {
  FT_Face face;
  if (FT_New_Face(lib, file.c_str(), 0, &face)) {
    std::fprintf(stderr, "morrow-fontstrikes: cannot read %s\n", file.c_str());
    return false;
  }
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size));
  st.family = family;
  st.size = size;
  st.ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
  st.descent = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
  st.height = st.ascent + st.descent;
  std::vector<Glyph> glyphs(1);
  bool ok = render(face, 0, glyphs[0]);
  st.glyphMap.assign(256, 0);
  for (int code = 0; code < 256 && ok; code++) {
    const uint32_t u = unicodeOf(code);
    const FT_UInt index = u ? FT_Get_Char_Index(face, u) : 0;
    if (!index) continue;
    Glyph g;
    ok = render(face, index, g);
    st.glyphMap[code] = static_cast<int>(glyphs.size());
    glyphs.push_back(std::move(g));
  }
  for (int code = 9; code <= 13; code++) st.glyphMap[code] = st.glyphMap[' '];
  FT_Done_Face(face);
  if (!ok) {
    std::fprintf(stderr, "morrow-fontstrikes: cannot render %s at %d\n", file.c_str(), size);
    return false;
  }
  st.xTable.push_back(0);
  for (const Glyph& g : glyphs) st.xTable.push_back(st.xTable.back() + g.advance);
  st.width = st.xTable.back();
  st.pixels.assign(static_cast<size_t>(st.width) * st.height, 0);
  for (size_t i = 0; i < glyphs.size(); i++) place(glyphs[i], st.xTable[i], st.ascent, st);
  return true;
}

void putWord(std::vector<uint8_t>& out, uint32_t w) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(w >> shift));
}

// A number of the bitmap compression format in its four-byte form.
void putNumber(std::vector<uint8_t>& out, uint32_t n) {
  out.push_back(255);
  putWord(out, n);
}

// The strike as an 8-bit form's Bitmap (rows padded to whole words, the
// first pixel in the most significant byte), compressed, then deflated.
std::vector<uint8_t> packedBits(const Strike& st) {
  const int wordsPerRow = (st.width + 3) / 4;
  const uint32_t count = static_cast<uint32_t>(wordsPerRow) * st.height;
  std::vector<uint8_t> raw;
  putNumber(raw, count);
  putNumber(raw, count << 2 | 3);
  for (int y = 0; y < st.height; y++)
    for (int w = 0; w < wordsPerRow; w++) {
      uint32_t word = 0;
      for (int k = 0; k < 4; k++) {
        const int x = w * 4 + k;
        word = word << 8 | (x < st.width ? st.pixels[static_cast<size_t>(y) * st.width + x] : 0);
      }
      putWord(raw, word);
    }
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&z, raw.size()));
  z.next_in = raw.data();
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string selectorOf(const Strike& st) {
  std::string s = "strike";
  for (char c : st.family)
    if (c != ' ') s += c;
  return s + std::to_string(st.size);
}

void writeNumbers(FILE* out, const char* open, const std::vector<int>& v, const char* close) {
  std::fputs(open, out);
  int column = 0;
  for (size_t i = 0; i < v.size(); i++) {
    column += std::fprintf(out, "%s%d", i ? " " : "", v[i]);
    if (column > 100) std::fputs("\n\t\t", out), column = 0;
  }
  std::fputs(close, out);
}

void writeStrike(FILE* out, const Strike& st) {
  std::fprintf(out, "!\n%s\n\t\"%s at %d pixels: family, size, ascent, descent, x table, glyph map, bits.\"\n",
               selectorOf(st).c_str(), st.family.c_str(), st.size);
  std::fprintf(out, "\t^#('%s' %d %d %d\n\t\t", st.family.c_str(), st.size, st.ascent, st.descent);
  writeNumbers(out, "#(", st.xTable, ")\n\t\t");
  writeNumbers(out, "#(", st.glyphMap, ")\n\t\t");
  const std::vector<uint8_t> bits = packedBits(st);
  writeNumbers(out, "#[", std::vector<int>(bits.begin(), bits.end()), "])\n");
}

bool parseSpec(const std::string& spec, std::string& family, std::string& file, std::vector<int>& sizes) {
  const size_t eq = spec.find('='), colon = spec.rfind(':');
  if (eq == std::string::npos || colon == std::string::npos || colon < eq) return false;
  family = spec.substr(0, eq);
  file = spec.substr(eq + 1, colon - eq - 1);
  for (size_t p = colon + 1; p < spec.size();) {
    const size_t comma = spec.find(',', p);
    const int size = std::atoi(spec.substr(p, comma - p).c_str());
    if (size < 4 || size > 96) return false;
    sizes.push_back(size);
    p = comma == std::string::npos ? spec.size() : comma + 1;
  }
  return !family.empty() && family.find('\'') == std::string::npos && !sizes.empty();
}

int run(int argc, char** argv) {
  if (argc < 4 || std::string(argv[1]) != "-o") {
    std::fprintf(stderr, "usage: morrow-fontstrikes -o OUT.st 'FAMILY=FILE.ttf:SIZE,SIZE' ...\n");
    return 2;
  }
  FT_Library lib;
  if (FT_Init_FreeType(&lib)) return 1;
  std::vector<Strike> strikes;
  std::vector<std::string> sources;
  for (int i = 3; i < argc; i++) {
    std::string family, file;
    std::vector<int> sizes;
    if (!parseSpec(argv[i], family, file, sizes)) {
      std::fprintf(stderr, "morrow-fontstrikes: bad face %s\n", argv[i]);
      return 2;
    }
    sources.push_back(file.substr(file.rfind('/') + 1));
    for (int size : sizes) {
      Strike st;
      if (!makeStrike(lib, family, file, size, st)) return 1;
      strikes.push_back(std::move(st));
    }
  }
  FT_Done_FreeType(lib);
  FILE* out = std::fopen(argv[2], "w");
  if (!out) return 1;
  std::fputs("\"The built-in strike fonts, rendered at build time by morrow-fontstrikes from", out);
  for (const std::string& s : sources) std::fprintf(out, " %s", s.c_str());
  std::fputs(". Generated: do not edit.\"\n\n!StrikeFont class methodsFor: 'built-in strikes'!\nbuiltInStrikes\n\t^#(", out);
  for (size_t i = 0; i < strikes.size(); i++) std::fprintf(out, "%s#%s", i ? " " : "", selectorOf(strikes[i]).c_str());
  std::fputs(")\n", out);
  for (const Strike& st : strikes) writeStrike(out, st);
  std::fputs("! !\n", out);
  return std::fclose(out) == 0 ? 0 : 1;
}

}  // namespace
}  // namespace fontStrikes

int main(int argc, char** argv) { return fontStrikes::run(argc, argv); }
