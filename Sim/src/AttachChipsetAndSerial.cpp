#include "sim/Platform.h"

namespace sim {

// Placeholder until this group of devices is modelled.
void attachChipsetAndSerial(Platform& /*platform*/) {}

}  // namespace sim
