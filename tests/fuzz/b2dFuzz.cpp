// Fuzzes B2DPlugin's renderer core over work buffers the image could hand
// it: a scene of fuzz-chosen shapes and fills (in a buffer that may run out
// of space, at any AA level and clip), then rendered scan line by scan line
// while words of the work buffer are spoiled between the steps (stale or
// forged state) and external edges and fills are answered with arbitrary
// values. Every step reloads the buffer the way the primitives do; nothing
// may read or write outside the buffers (the sanitizers watch).
#include <cstdint>
#include <vector>

#include "plugins/b2d/b2dEngine.h"

namespace {

using namespace b2d;
using Words = std::vector<uint32_t>;

struct Input {
  const uint8_t* data;
  size_t size;
  uint8_t byte() { return size ? (--size, *data++) : 0; }
  uint32_t word() { return byte() | byte() << 8 | byte() << 16 | uint32_t{byte()} << 24; }
  int32_t coordinate() { return static_cast<int8_t>(byte()) / 2 + 8; }
  Point point() { return {coordinate(), coordinate()}; }
  uint32_t fill(uint32_t objects) {
    switch (byte() % 4) {
      case 0: return 0;
      case 1: return 0xFF000000 | word();
      case 2: return objects ? byte() % objects : 0;
      default: return word();
    }
  }
};

Words formBits = {0x12345678, 0x9ABCDEF0, 0x0F0F0F0F, 0xFFFFFFFF};
FormView forms[3] = {{formBits.data(), 4, 2, 2, 32, 2}, {formBits.data(), 4, 8, 2, 8, 2}, {formBits.data(), 4, 4, 2, 16, 2}};
bool formAt(uint32_t n, FormView& out) {
  if (n >= 3) return false;
  out = forms[n];
  return true;
}
void showSpan(int32_t, int32_t, int32_t) {}

void addShapes(Input& in) {
  const int count = in.byte() % 8;
  for (int i = 0; i < count && !stopped(); i++) {
    const uint32_t objects = word(hw::objUsed);
    uint32_t l = in.fill(objects), r = in.fill(objects), s = in.fill(objects);
    if (!fillPasses(l) || !fillPasses(r) || !fillPasses(s)) continue;
    if (!transformColor(l, l) || !transformColor(r, r)) continue;
    const int32_t width = transformWidth(in.byte() % 5);
    switch (in.byte() % 8) {
      case 0: addLine(transformPoint(in.coordinate(), in.coordinate()), transformPoint(in.coordinate(), in.coordinate()), 0, 0, l, r); break;
      case 1: addLine(transformPoint(in.coordinate(), in.coordinate()), transformPoint(in.coordinate(), in.coordinate()), width, s, l, r); break;
      case 2: addCurve(transformPoint(in.coordinate(), in.coordinate()), transformPoint(in.coordinate(), in.coordinate() * 8),
                       transformPoint(in.coordinate(), in.coordinate()), width, s, l, r, true); break;
      case 3: addOval(in.point(), in.point(), r, width, s); break;
      case 4: {
        Words ramp(in.byte() % 6);
        for (uint32_t& c : ramp) c = 0xFF000000 | in.word();
        addGradientFill(ramp, in.point(), in.point(), in.point(), in.byte() & 1);
        break;
      }
      case 5: {
        const uint32_t n = in.byte() % 3;
        Words map(forms[n].depth == 8 && (in.byte() & 1) ? 256 : 0, 0xFF00FF00);
        addBitmapFill(forms[n], map, in.byte() & 1, in.point(), in.point(), in.point(), n + 1);
        break;
      }
      case 6: addExternalFill(in.byte()); break;
      default: addExternalEdge(in.byte(), in.coordinate() * 4, in.coordinate() * 4, in.byte(), l, r); break;
    }
    releasePointStack();
  }
}

void spoil(Input& in, Words& buffer) {
  const int n = in.byte() % 4;
  for (int i = 0; i < n; i++) {
    const uint32_t at = in.byte() % 2 ? in.byte() % 128 : in.word() % buffer.size();
    buffer[at] = in.byte() % 2 ? in.word() : buffer[at] + static_cast<int8_t>(in.byte());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  Words buffer(256 + in.byte() * 8u);
  Words span(1 + in.byte() % 40);
  initializeBuffer(buffer);
  setCallbacks({formAt, showSpan});
  setAALevel(in.byte() % 6);
  word(hw::clipMinX) = static_cast<uint32_t>(in.coordinate() - 8);
  word(hw::clipMaxX) = static_cast<uint32_t>(in.coordinate() + 8);
  word(hw::clipMinY) = static_cast<uint32_t>(in.coordinate() - 8);
  word(hw::clipMaxY) = static_cast<uint32_t>(in.coordinate() + 8);
  if (in.byte() % 4 == 0) word(hw::needsFlush) = 1;
  addShapes(in);
  Words pixels(64, 0x80808080);
  for (int step = 0; step < 64; step++) {
    spoil(in, buffer);
    if (!loadWorkBuffer(buffer) || !useSpanBuffer(span)) break;
    const uint32_t s = state();
    // The image's answers, checked as the primitives check them.
    const uint32_t edge = word(hw::lastExportedEdge);
    const bool edgeOk = checkedObject(edge, 10) >= 0 && isEdge(edge);
    switch (s) {
      case waitingForEdge:
        if (!edgeOk) return 0;
        objWord(edge, ew::lineCount) = in.byte() % 4;
        if (objInt(edge, ew::lineCount) > 0) insertActiveEdge(edge);
        setState(addingFromGET);
        break;
      case waitingForFill:
        mergeFill(pixels);
        setState(scanningAET);
        break;
      case waitingChange: {
        if (!edgeOk) return 0;
        objWord(edge, ew::lineCount) = in.byte() % 3;
        objWord(edge, ew::x) = in.coordinate();
        if (!changedActiveEdge(edge)) return 0;
        setState(updateEdges);
        break;
      }
      case completed: return 0;
      default: renderLoop(false);
    }
  }
  return 0;
}
