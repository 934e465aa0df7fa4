// FFTPlugin's primitive layer: checks the FFT object's shape through the
// proxy, then runs the loops of fftTransform.h on its float arrays.
#include "plugins/fft/fftPlugin.h"

#include <optional>
#include <span>

#include "plugins/fft/fftTransform.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/pluginSupport.h"

namespace fft {
using pluginSupport::takes;
namespace {

// Set once through setInterpreter and then read by the checks and primitives below, so none of
// them may run before it.
InterpreterProxy* vm;

// The spans look straight into the bodies of the image's objects, so the loops change the
// receiver's own arrays and nothing is copied back.
struct FFTObject {
  int32_t nu;
  std::span<const float> sine;
  std::span<const uint32_t> permutation;
  std::span<float> real, imaginary;
};

// The SmallInteger test comes first because such a value has no object behind it to ask about.
std::optional<std::span<uint32_t>> wordsOf(oop o) {
  if (vm->isSmallIntegerOop(o) || !vm->isWordObject(o)) return std::nullopt;
  return std::span<uint32_t>(static_cast<uint32_t*>(vm->firstIndexableFieldAddress(o)),
                             static_cast<size_t>(vm->slotCountOf(o)));
}
std::span<float> floatsOf(std::span<uint32_t> words) {
  return {reinterpret_cast<float*>(words.data()), words.size()};
}

// The receiver, checked; fails the primitive when it is not a sound FFT object.
std::optional<FFTObject> receiverAt(int32_t depth) {
  // The depth equals the number of arguments, since the receiver lies beneath them on the stack.
  const oop r = vm->stackAt(depth);
  // Only too few fields are refused; an object with extra fields after the six passes.
  if (vm->isSmallIntegerOop(r) || !vm->isPointerObject(r) || vm->slotCountOf(r) < field::count) {
    vm->failPrimitive();
    return std::nullopt;
  }
  const oop nu = vm->pointerOfField(field::nu, r), n = vm->pointerOfField(field::n, r);
  auto sine = wordsOf(vm->pointerOfField(field::sineTable, r));
  auto permutation = wordsOf(vm->pointerOfField(field::permutation, r));
  auto real = wordsOf(vm->pointerOfField(field::real, r));
  auto imaginary = wordsOf(vm->pointerOfField(field::imaginary, r));
  // The optionals are dereferenced only after they tested as present. With nu = 3, shapeFits wants
  // n = 8, 3 sine entries and 8 values in both parts. The permutation's length is not part of this
  // check; permute tests its indices itself.
  if (!vm->isSmallIntegerOop(nu) || !vm->isSmallIntegerOop(n) || !sine || !permutation || !real || !imaginary ||
      !shapeFits(vm->integerOf(nu), vm->integerOf(n), sine->size(), real->size(), imaginary->size())) {
    vm->failPrimitive();
    return std::nullopt;
  }
  return FFTObject{vm->integerOf(nu), floatsOf(*sine), *permutation, floatsOf(*real), floatsOf(*imaginary)};
}

}  // namespace

int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }
const char* getModuleName() { return "FFTPlugin 3 May 2002 (i)"; }

void primitiveFFTPermuteData() {
  if (!takes(vm, 0)) return;
  auto f = receiverAt(0);
  // A refused permutation has moved nothing, so the image's fallback code starts from unchanged
  // data.
  if (f && !permute(f->permutation, f->real, f->imaginary)) vm->failPrimitive();
}

void primitiveFFTScaleData() {
  if (!takes(vm, 0)) return;
  if (auto f = receiverAt(0)) scale(f->real, f->imaginary);
}

// The order is fixed: permute, then the butterflies, which expect permuted data, then for the
// inverse the division by n that makes it undo a forward pass, up to rounding.
void primitiveFFTTransformData() {
  if (!takes(vm, 1)) return;
  const int32_t forward = vm->booleanOf(vm->stackAt(0));
  if (vm->hasFailed()) return;
  // Depth 1, because the Boolean lies above the receiver.
  auto f = receiverAt(1);
  if (!f) return;
  if (!permute(f->permutation, f->real, f->imaginary)) return vm->failPrimitive();
  transform(f->nu, f->sine, f->real, f->imaginary, forward != 0);
  if (!forward) scale(f->real, f->imaginary);
  // Drops the argument only, which leaves the receiver as the answer.
  vm->pop(1);
}

namespace {
constexpr modules::ModuleRows rows{"FFTPlugin"};
const modules::ExportRow exports[] = {
    rows.entry("setInterpreter", setInterpreter),
    rows.entry("getModuleName", getModuleName),
    rows.primitive("primitiveFFTPermuteData", primitiveFFTPermuteData),
    rows.primitive("primitiveFFTScaleData", primitiveFFTScaleData),
    rows.primitive("primitiveFFTTransformData", primitiveFFTTransformData),
};
MORROW_EXPORTS(exports);
}  // namespace

}  // namespace fft
