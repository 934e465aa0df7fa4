// The plugin machinery's steps of an image load, as the loader calls them.
#include "vm/interpreter/interpreter.h"
#include "vm/modules/interpreterProxy.h"
#include "vm/modules/namedPrimitives.h"

namespace interp {

void buildInterpreterProxy() { modules::buildInterpreterProxy(); }
// Images saved with slot numbers in their literals work because of this.
void flushExternalPrimitives() { modules::flushExternalPrimitives(); }

}  // namespace interp
