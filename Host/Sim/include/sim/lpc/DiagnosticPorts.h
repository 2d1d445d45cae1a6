// Diagnostic I/O ports as a bus analyser sees them: 8-bit post codes on 0xCB0, 32-bit
// markers on 0xE8, each recorded with its value and time, and the number of delay reads of 0x84.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/BuiltState.h"
#include "sim/Device.h"
#include "sim/Machine.h"

namespace sim {

struct PortEvent {
  uint16_t port;
  unsigned width;
  uint64_t value;
  uint64_t timeNs;
};

struct DiagnosticPortsState {
  std::vector<PortEvent> postCodes_;
  std::vector<PortEvent> markers_;
  uint64_t delayReads_ = 0;
};

class DiagnosticPorts : public Device, private BuiltState<DiagnosticPortsState> {
 public:
  static constexpr uint16_t kPostCodePort = 0xCB0;
  static constexpr uint16_t kMarkerPort = 0xE8;
  static constexpr uint16_t kDelayPort = 0x84;
  // What an unused port reads on the bus: nothing drives it.
  static constexpr uint8_t kDelayPortValue = 0xFF;

  explicit DiagnosticPorts(const Clock& clock) : clock_(clock) {}

  std::string name() const override { return "diagnostics"; }
  bool portRead(uint16_t port, unsigned width, uint64_t& value) override;
  bool portWrite(uint16_t port, unsigned width, uint64_t value) override;
  bool writesMoveDecode() const override { return false; }
  void keepAsBuilt() override { keepState(); }
  void resetToBuilt() override { resetState(); }

  const std::vector<PortEvent>& postCodes() const { return postCodes_; }
  const std::vector<PortEvent>& markers() const { return markers_; }
  // Delay reads are many and all read kDelayPortValue: only their number is kept.
  uint64_t delayReads() const { return delayReads_; }

  // The post codes' values, in order (the common question in tests).
  std::vector<uint8_t> postCodeValues() const;

 private:
  const Clock& clock_;
};

}  // namespace sim
