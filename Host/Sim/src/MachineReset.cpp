// Putting a board back as it was built, for the next load on the same configuration.
#include "sim/Machine.h"

namespace sim {

void Machine::keepAsBuilt() {
  keepState();
  for (const auto& device : devices_) device->keepAsBuilt();
}

// Whatever moved during the run is looked up again: the devices' decodes are as built.
void Machine::reset() {
  resetState();
  for (const auto& device : devices_) device->resetToBuilt();
  ++decodeEpoch_;
}

}  // namespace sim
