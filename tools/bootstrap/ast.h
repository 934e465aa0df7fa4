// Parse trees of methods and expressions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/bootstrap/literals.h"

namespace bootstrap {

struct Node;
using NodePtr = std::unique_ptr<Node>;

enum class NodeKind : uint8_t {
  literal,     // literal
  variable,    // name (also self, super, nil, true, false, thisContext)
  assignment,  // name := children[0]
  message,     // children[0] receiver, children[1..] arguments, selector
  cascade,     // children[0] receiver; children[1..] messages with a null receiver
  block,       // arguments, temporaries, statements = children
  brace,       // { children }
  ret,         // ^ children[0]
};

struct Node {
  NodeKind kind;
  uint32_t pos = 0;  // chunk offset, for error reports
  std::string name;  // variable / assignment target / selector
  Literal literal;
  std::vector<NodePtr> children;
  std::vector<std::string> arguments;  // block
  std::vector<std::string> temporaries;
  std::vector<uint32_t> argumentPositions, temporaryPositions;

  Node(NodeKind k, uint32_t p) : kind(k), pos(p) {}
  size_t argumentCount() const { return children.size() - 1; }  // message
};

struct MethodNode {
  std::string selector;
  uint32_t selectorPos = 0;
  std::vector<std::string> arguments;
  std::vector<uint32_t> argumentPositions;
  std::vector<std::string> temporaries;
  std::vector<uint32_t> temporaryPositions;
  int primitive = 0;
  bool namedPrimitive = false;
  bool hasModule = false;
  std::string primitiveName, moduleName;
  std::vector<NodePtr> statements;
};

}  // namespace bootstrap
