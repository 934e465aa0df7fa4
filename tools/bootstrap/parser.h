// Parser for Smalltalk-80 methods and for the expressions of doit chunks.
#pragma once

#include <vector>

#include "tools/bootstrap/ast.h"
#include "tools/bootstrap/lexer.h"
#include "tools/bootstrap/sourceText.h"

namespace bootstrap {

// Parses a method chunk. Errors go to `diagnostics`; false when any occurred.
bool parseMethod(const Chunk& chunk, Diagnostics& diagnostics, MethodNode& method);

// Parses a chunk of statements (optionally with temporaries).
bool parseStatements(const Chunk& chunk, Diagnostics& diagnostics, std::vector<NodePtr>& statements);

}  // namespace bootstrap
