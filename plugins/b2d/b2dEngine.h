// B2DPlugin's renderer core: the work buffer (header, object area, edge
// tables, top area), shapes turned into edges, the fill list and the passes
// of the scan-line loop. It works on plain word buffers and knows nothing of
// the interpreter: the primitive layer (b2dPlugin.cpp) checks the image's
// objects, hands the words in with loadWorkBuffer/useSpanBuffer, and
// supplies forms and the span display as callbacks.
//
// The work buffer belongs to the image, so nothing read from it is trusted:
// loadWorkBuffer checks the header's sizes and every edge table entry, and
// every object reached through a fill value or a recorded index is checked
// before its words are read. A forged buffer makes a primitive fail or
// render garbage into the span buffer, never touch memory outside the two
// buffers.
#pragma once

#include <cstdint>
#include <span>

namespace b2d {

// Work buffer layout. Words 0-127 are the header; the object area starts at
// word 128 (object indices count from there); then the global edge table and
// the active edge table (object indices); the top area grows down from the
// end: the point stack while a curve is added, the fill list while a line is
// painted.
namespace hw {
constexpr int magic = 0, size = 1, state = 2, objStart = 8, objUsed = 9, bufferTop = 10, getStart = 11,
              getUsed = 12, aetStart = 13, aetUsed = 14, edgeTransformFlag = 16, colorTransformFlag = 17,
              edgeTransform = 18, colorTransform = 24, spanStart = 32, spanSize = 33, spanEnd = 34,
              spanEndAA = 35, fillMinX = 36, fillMaxX = 37, fillMinY = 38, fillMaxY = 39, clipMinX = 42,
              clipMaxX = 43, clipMinY = 44, clipMaxY = 45, destOffsetX = 46, destOffsetY = 47, aaLevel = 48,
              aaShift = 49, aaColorShift = 50, aaColorMask = 51, aaScanMask = 52, aaShiftCopy = 53,
              needsFlush = 63, stopReason = 64, lastExportedEdge = 65, lastExportedFill = 66,
              lastExportedLeftX = 67, lastExportedRightX = 68, clearSpanBuffer = 69, point1 = 80,
              currentY = 88, profile = 90, bezierStats = 108, currentZ = 113;
}  // namespace hw
constexpr uint32_t magicNumber = 0x57697370;  // "Wisp"
constexpr uint32_t headerSize = 128;
constexpr uint32_t minimumBufferSize = 256;

enum State : uint32_t {
  accepting = 0, addingFromGET = 1, waitingForEdge = 2, scanningAET = 3, waitingForFill = 4, blitBuffer = 5,
  updateEdges = 6, waitingChange = 7, completed = 8,
};
enum StopReason : uint32_t {
  noStop = 0, outOfSpace = 1, wrongState = 2, needsFlushStop = 3, externalEdgeAdd = 4, externalFillMerge = 5,
  externalEdgeStep = 6,
};

// Object header words: 0 type (bits 0-15; bit 16 = fills of a wide edge off
// on this line), 1 length in words, 2 image index, 3 unused.
namespace ot {
constexpr uint32_t externalEdge = 2, externalEdge2 = 3, line = 4, wideLine = 5, bezier = 6, wideBezier = 7;
constexpr uint32_t externalFill = 256, linearGradient = 512, radialGradient = 768, bitmapFill = 1024,
                   bitmapFill2 = 1280;
constexpr uint32_t fillsOffBit = 0x10000;
}  // namespace ot
// Edge words (after the 4-word object header).
namespace ew {
constexpr int x = 4, y = 5, z = 6, lineCount = 7, leftFill = 8, rightFill = 9;
// lines
constexpr int xDirection = 10, yDirection = 11, xIncrement = 12, error = 13, errorAdjUp = 14,
              errorAdjDown = 15, endX = 14, endY = 15;
// curves
constexpr int fx = 10, fy = 11, dx = 12, dy = 13, ddx = 14, ddy = 15, viaX = 12, viaY = 13;
// wide edges
constexpr int strokeFill = 16, extent = 17, entry = 18, exit = 19, width = 20;
// wide curves
constexpr int finalX = 21, fx2 = 22;
}  // namespace ew
// Fill object words.
namespace fw {
constexpr int originX = 4, originY = 5, dirX = 6, dirY = 7, normX = 8, normY = 9, rampSize = 10, ramp = 12;
constexpr int formNumber = 2, width = 10, height = 11, depth = 12, bitsSize = 13, wordsPerRow = 14,
              colorMapSize = 15, tile = 16, colorMap = 18;
}  // namespace fw

constexpr int32_t noRightX = 999999999;

struct Point {
  int32_t x, y;
};

// A form as a bitmap fill reads it.
struct FormView {
  const uint32_t* bits;
  uint32_t bitsWords;
  int32_t width, height, depth;
  uint32_t wordsPerRow;
};

// --- loading -------------------------------------------------------------------
// A buffer is usable when its header is consistent (see loadWorkBuffer).
bool isValidWorkBuffer(std::span<const uint32_t> words);
// Makes `words` the current work buffer; resets the stop reason (unless
// keepStopReason) and the stopped flag. False when not valid.
bool loadWorkBuffer(std::span<uint32_t> words, bool keepStopReason = false);
void initializeBuffer(std::span<uint32_t> words);
// Copies a loaded old buffer into a larger new one (fails when smaller).
bool copyBuffer(std::span<const uint32_t> from, std::span<uint32_t> to);
// The span buffer (one pixel per word; its last word is never painted).
bool useSpanBuffer(std::span<uint32_t> words);
struct Callbacks {
  // Form number n of the engine's forms array, checked; false if none.
  bool (*formAt)(uint32_t n, FormView& out) = nullptr;
  // Shows span buffer words left .. right - 1 on destination row y.
  void (*showSpan)(int32_t left, int32_t right, int32_t y) = nullptr;
};
void setCallbacks(const Callbacks& callbacks);

// --- header access (the loaded buffer) --------------------------------------------
uint32_t& word(int index);
int32_t wordInt(int index);
uint32_t state();
void setState(uint32_t s);
void stop(uint32_t reason);
bool stopped();
void setAALevel(int32_t level);
int32_t aaLevel();
int32_t aaScanMaskNow();  // from the level word, as loaded
void setIdentityTransforms();

// --- objects ---------------------------------------------------------------------
// The start of a checked object of at least minLength words, or -1.
int64_t checkedObject(uint32_t index, uint32_t minLength);
bool isEdge(uint32_t index);
bool isFill(uint32_t index);  // an object index of a fill type, as the add primitives check
bool fillPasses(uint32_t fill);
// Allocates an object of n words of the given type; -1 (stop reason 1) when
// there is no room.
int64_t allocateObject(uint32_t n, uint32_t type);
bool hasFreeWords(uint64_t n);
int64_t addExternalFill(int32_t index);
// Object word access by object index (caller checked the object).
uint32_t& objWord(uint32_t object, int w);
int32_t objInt(uint32_t object, int w);

// --- shapes (state 0) ------------------------------------------------------------
Point transformPoint(double x, double y);
int32_t transformWidth(int32_t w);
// The input color transform; false when it stopped (translucent color with
// needs flush set).
bool transformColor(uint32_t fill, uint32_t& out);
bool addLine(Point p, Point q, int32_t width, uint32_t stroke, uint32_t leftFill, uint32_t rightFill);
bool addCurve(Point p0, Point p1, Point p2, int32_t width, uint32_t stroke, uint32_t leftFill, uint32_t rightFill,
              bool checkPieceSpace);
void releasePointStack();
bool addOval(Point origin, Point corner, uint32_t fill, int32_t width, uint32_t border);
bool addExternalEdge(int32_t index, int32_t x, int32_t y, int32_t z, uint32_t leftFill, uint32_t rightFill);
// Gradient and bitmap fills; answer the fill index or -1.
int64_t addGradientFill(std::span<const uint32_t> ramp, Point origin, Point direction, Point normal, bool radial);
int64_t addBitmapFill(const FormView& form, std::span<const uint32_t> colorMap, bool tile, Point origin,
                      Point direction, Point normal, uint32_t formNumber);

// --- rendering -------------------------------------------------------------------
enum class PassResult { done, stopped, external };
void initializeProcessing();       // builds the global edge table
PassResult globalEdgePass();       // state 1
PassResult fillPass();             // state 3
PassResult activeEdgeUpdatePass(); // state 6
void clearSpanBuffer();
void showSpanBuffer();
bool finishedTest();               // sets state 8 when done
// The rendering loop from the current state; answers false when it stopped
// for an external object (reason in the header) or lack of space.
// wholeImage keeps going until completed.
void renderLoop(bool wholeImage);
// Importing (after the image handled an external edge or fill).
void insertActiveEdge(uint32_t edge);
bool changedActiveEdge(uint32_t edge);   // the edge at the active start
bool mergeFill(std::span<const uint32_t> pixels);
uint32_t activeEdgeAt(uint32_t i);
uint32_t globalEdgeAt(uint32_t i);

// Profiling: nine (ms, count) pairs in header words 90-107.
enum ProfileSlot { profInit, profFinish, profGET, profAddAET, profFill, profMerge, profDisplay, profUpdate,
                   profChanged };
extern bool profiling;
extern int32_t (*profileClock)();
struct ProfileScope {
  ProfileSlot slot;
  int32_t start;
  explicit ProfileScope(ProfileSlot s);
  ~ProfileScope();
};

// Plain-line stepping in closed form, exposed for tests: the x after n steps
// from the state in an edge.
void stepLineOnce(uint32_t edge);

}  // namespace b2d
