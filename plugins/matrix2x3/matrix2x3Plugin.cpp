// Matrix2x3Plugin's primitive layer: reads matrices, points and rectangles
// through the proxy, checks them all, then answers from matrixOps.h.
#include "plugins/matrix2x3/matrix2x3Plugin.h"

#include <cstring>
#include <optional>

#include "plugins/matrix2x3/matrixOps.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/pluginSupport.h"

namespace matrix2x3 {
using pluginSupport::takes;
namespace {

// Each primitive here finds its receiver beneath its arguments on the interpreter's stack, copies
// the numeric operands into plain values and passes those to the arithmetic, which reports an
// impossible mapping as an empty optional. The forward and inverse forms share one body selected
// by a flag, and the two tests share one that takes a predicate. A failure leaves the operands on
// the stack, while success replaces them with a single answer. All of this goes through vm, so
// setInterpreter has to run first.
InterpreterProxy* vm;

// Six 32-bit slots are 24 bytes, the size of a Matrix, which is what lets the memcpy calls below
// move a whole matrix. The SmallInteger test comes first because the other queries need a real
// object.
bool isMatrix(oop o) { return !vm->isSmallIntegerOop(o) && vm->isWordObject(o) && vm->slotCountOf(o) == 6; }

std::optional<Matrix> matrixAt(int32_t depth) {
  const oop o = vm->stackAt(depth);
  if (!isMatrix(o)) return std::nullopt;
  Matrix m;
  // Copying the words takes their bits as floats and leaves the values independent of the object,
  // which an allocation may move.
  std::memcpy(m.data(), vm->firstIndexableFieldAddress(o), sizeof m);
  return m;
}

std::optional<double> coordinate(oop v) {
  if (vm->isSmallIntegerOop(v)) return vm->integerOf(v);
  if (vm->isFloatObject(v)) return vm->floatOf(v);
  return std::nullopt;
}

// A Point whose coordinates are SmallIntegers or Floats.
std::optional<PointD> pointOf(oop p) {
  if (vm->isSmallIntegerOop(p) || vm->classOf(p) != vm->classPoint() || vm->slotCountOf(p) < 2) return std::nullopt;
  auto x = coordinate(vm->pointerOfField(0, p)), y = coordinate(vm->pointerOfField(1, p));
  if (!x || !y) return std::nullopt;
  return PointD{*x, *y};
}

// The class is not looked at, only the shape: two pointer slots. Whether the slots hold usable
// points is left to pointOf, which is applied to the source alone.
bool isRectangle(oop r) {
  return !vm->isSmallIntegerOop(r) && vm->isPointerObject(r) && vm->slotCountOf(r) == 2;
}

void pointPrimitive(bool inverse) {
  if (!takes(vm, 1)) return;
  auto m = matrixAt(1);
  auto p = pointOf(vm->stackAt(0));
  if (!m || !p) return vm->failPrimitive();
  // The forward mapping cannot fail, so it is wrapped to give both arms one type; the inverse is
  // empty for a singular matrix.
  const std::optional<PointD> mapped = inverse ? invert(*m, *p) : std::optional<PointD>(transform(*m, *p));
  const std::optional<PointI> rounded = mapped ? roundedPoint(*mapped) : std::nullopt;
  if (!rounded) return vm->failPrimitive();
  const oop answer = vm->newPoint(rounded->x, rounded->y);
  if (vm->hasFailed()) return;
  vm->pop(2);
  vm->push(answer);
}

void rectanglePrimitive(bool inverse) {
  if (!takes(vm, 2)) return;
  auto m = matrixAt(2);
  const oop source = vm->stackAt(1);
  oop destination = vm->stackAt(0);
  // The destination's SmallInteger test must precede classOf.
  if (!m || !isRectangle(source) || vm->isSmallIntegerOop(destination) ||
      vm->classOf(destination) != vm->classOf(source) || !isRectangle(destination))
    return vm->failPrimitive();
  auto origin = pointOf(vm->pointerOfField(0, source)), corner = pointOf(vm->pointerOfField(1, source));
  if (!origin || !corner) return vm->failPrimitive();
  const std::optional<Bounds> b = inverse ? invertRect(*m, *origin, *corner) : transformRect(*m, *origin, *corner);
  if (!b) return vm->failPrimitive();
  // Each newPoint may move objects, so oops needed afterwards are parked where the proxy can
  // update them. They come back in reverse order, and before the failure test, so that the remap
  // stack is balanced on both paths.
  vm->pushRemappable(destination);
  oop originPoint = vm->newPoint(b->origin.x, b->origin.y);
  vm->pushRemappable(originPoint);
  const oop cornerPoint = vm->newPoint(b->corner.x, b->corner.y);
  originPoint = vm->popRemappable();
  destination = vm->popRemappable();
  if (vm->hasFailed()) return;
  // Both points exist by now, so the destination is never left half filled. The source's
  // coordinates were read earlier, so it may be the same object as the destination.
  vm->storePointerIntoField(0, destination, originPoint);
  vm->storePointerIntoField(1, destination, cornerPoint);
  vm->pop(3);
  vm->push(destination);
}

void testPrimitive(bool (*test)(const Matrix&)) {
  if (!takes(vm, 0)) return;
  auto m = matrixAt(0);
  if (!m) return vm->failPrimitive();
  vm->pop(1);
  vm->pushBoolean(test(*m));
}

}  // namespace

int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }
const char* getModuleName() { return "Matrix2x3Plugin 3 May 2002 (i)"; }

void primitiveComposeMatrix() {
  if (!takes(vm, 2)) return;
  auto m1 = matrixAt(2), m2 = matrixAt(1);
  const oop result = vm->stackAt(0);
  if (!m1 || !m2 || !isMatrix(result)) return vm->failPrimitive();
  // The product is complete in a local before the store, so result may be the same object as
  // either operand.
  const Matrix r = compose(*m1, *m2);
  std::memcpy(vm->firstIndexableFieldAddress(result), r.data(), sizeof r);
  vm->pop(3);
  vm->push(result);
}

void primitiveTransformPoint() { pointPrimitive(false); }
void primitiveInvertPoint() { pointPrimitive(true); }
void primitiveTransformRectInto() { rectanglePrimitive(false); }
void primitiveInvertRectInto() { rectanglePrimitive(true); }
void primitiveIsIdentity() { testPrimitive(isIdentity); }
void primitiveIsPureTranslation() { testPrimitive(isPureTranslation); }

namespace {
constexpr modules::ModuleRows rows{"Matrix2x3Plugin"};
// The exported name is made from the function's own name, so the two cannot drift apart.
#define MATRIX_ROW(name) rows.primitive(#name, name)
const modules::ExportRow exports[] = {
    rows.entry("setInterpreter", setInterpreter),
    rows.entry("getModuleName", getModuleName),
    MATRIX_ROW(primitiveComposeMatrix),
    MATRIX_ROW(primitiveTransformPoint),
    MATRIX_ROW(primitiveInvertPoint),
    MATRIX_ROW(primitiveTransformRectInto),
    MATRIX_ROW(primitiveInvertRectInto),
    MATRIX_ROW(primitiveIsIdentity),
    MATRIX_ROW(primitiveIsPureTranslation),
};
#undef MATRIX_ROW
MORROW_EXPORTS(exports);
}  // namespace

}  // namespace matrix2x3
