#include "sim/Platform.h"

namespace sim {

Platform::Platform(const PlatformConfig& config) : config_(config) {
  // Configuration space first: CF8/CFC and the ECAM window take precedence on the buses.
  pci_ = &machine_.add<PciConfigSpace>();
  attachChipsetAndSerial(*this);
  attachLogPath(*this);
  attachLegacyAndDebug(*this);
}

Platform::~Platform() = default;

}  // namespace sim
