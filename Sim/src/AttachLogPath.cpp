#include "sim/Platform.h"

namespace sim {

// Placeholder until this group of devices is modelled.
void attachLogPath(Platform& /*platform*/) {}

}  // namespace sim
