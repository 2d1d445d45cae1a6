#include "sim/lpc/DiagnosticPorts.h"

namespace sim {

bool DiagnosticPorts::portRead(uint16_t port, unsigned /*width*/, uint64_t& value) {
  if (port != kDelayPort) return false;
  value = kDelayPortValue;
  delayReads_++;
  return true;
}

bool DiagnosticPorts::portWrite(uint16_t port, unsigned width, uint64_t value) {
  if (port == kPostCodePort) {
    postCodes_.push_back({port, width, value, clock_.nowNs()});
    return true;
  }
  if (port == kMarkerPort) {
    markers_.push_back({port, width, value, clock_.nowNs()});
    return true;
  }
  return false;
}

std::vector<uint8_t> DiagnosticPorts::postCodeValues() const {
  std::vector<uint8_t> values;
  // Events hold the value as written; the cast keeps its low byte, so 0x1234 gives 0x34.
  for (const auto& event : postCodes_) values.push_back(static_cast<uint8_t>(event.value));
  return values;
}

}  // namespace sim
