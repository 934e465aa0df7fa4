// The context primitives served by the interpreter: block copy (80), block
// value (81; also 123 and the bytecode paths), block value with an argument
// array (82), and the unwind support (195 find next unwind context, 196
// terminate to, 197 find handler context).
#pragma once

namespace interp {

void primitiveBlockCopy();
void primitiveValue();
void primitiveValueWithArgs();
void primitiveFindNextUnwindContext();
void primitiveTerminateTo();
void primitiveFindHandlerContext();

}  // namespace interp
