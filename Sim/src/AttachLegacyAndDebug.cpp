#include "sim/Platform.h"

namespace sim {

// Placeholder until this group of devices is modelled.
void attachLegacyAndDebug(Platform& /*platform*/) {}

}  // namespace sim
