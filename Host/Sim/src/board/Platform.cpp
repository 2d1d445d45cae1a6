#include "sim/board/Platform.h"

#include <algorithm>

namespace sim {

Platform::Platform(const PlatformConfig& config) : config_(config) {
  // Configuration space first: CF8/CFC and the ECAM window take precedence on the buses.
  pci_ = &machine_.add<PciConfigSpace>();
  attachChipsetAndSerial(*this);
  attachLogPath(*this);
  attachLegacyAndDebug(*this);
  // The set-up wrote some registers behind the machine's back.
  machine_.decodeMoved();
  machine_.keepAsBuilt();
}

Platform::~Platform() = default;

const std::vector<std::string>& Platform::deviceNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all = Platform().machine().deviceNames();
    std::sort(all.begin(), all.end());
    return all;
  }();
  return names;
}

}  // namespace sim
