// Built by the layer check: foundation reaching up into engine must not
// compile, while the same file in a target that links engine does.
#include "engine/controller/controller.h"

int zolt_layers_probe() {
  return 0;
}
