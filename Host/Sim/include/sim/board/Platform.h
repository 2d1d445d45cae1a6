// The whole simulated board: one Machine with the PCI configuration space and every
// device the module talks to, built from a PlatformConfig (cold machine by default).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/Machine.h"
#include "sim/lpc/Lpc.h"
#include "sim/lpc/SuperIo.h"
#include "sim/lpc/Uart16550.h"
#include "sim/pci/ConfigSpace.h"
#include "sim/pci/LogDevice.h"

namespace sim {

struct PlatformConfig {
  std::array<uint8_t, 128> cmos{};  // standard bank; 0x7A..0x7D hold the print-level mask
  bool bsp = true;                  // MSR 0x1B bit 8
  // MSR 0x1B's base address (bits 12 and up, above 4 GiB on a relocated APIC too); the
  // enable bit and the bootstrap flag are added to it.
  uint64_t apicBase = 0xFEE00000;
  ChipsetConfig chipset;
  SuperIoConfig superIo;
  std::array<UartConfig, 2> uarts;  // [0] at 0x3F8 (logical device 3), [1] at 0x2F8 (2)
  LogDeviceConfig log;
  bool operator==(const PlatformConfig&) const = default;
};

class Uart16550;
class SuperIo;
class LpcBridge;
class SidebandWindow;
class LogDevice;
class Cmos;
class DiagnosticPorts;
class DebuggerAgent;

class Platform {
 public:
  explicit Platform(const PlatformConfig& config = {});
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // The names the board's accesses are counted under (Machine::deviceNames() of a board
  // of the default configuration: every configuration has the same devices), sorted.
  static const std::vector<std::string>& deviceNames();

  // Back to the board as it was built: every device's registers and records, the clock,
  // the trace (its records' memory kept), the counts, breakpoints and observers. The same
  // board as a new one of config(), for less than building it.
  void reset() { machine_.reset(); }

  Machine& machine() { return machine_; }
  PciConfigSpace& pci() { return *pci_; }
  const PlatformConfig& config() const { return config_; }

  // Devices, for tests and the report. Set by the attach functions below.
  Uart16550& uart(unsigned index) { return *uarts_[index]; }
  SuperIo& superIo() { return *superIo_; }
  LpcBridge& lpc() { return *lpc_; }
  SidebandWindow& sideband() { return *sideband_; }
  LogDevice& logDevice() { return *logDevice_; }
  Cmos& cmos() { return *cmos_; }
  DiagnosticPorts& diagnostics() { return *diagnostics_; }
  DebuggerAgent& debugger() { return *debugger_; }

 private:
  // Filled in by the attach functions (one per group of devices).
  friend void attachChipsetAndSerial(Platform& platform);
  friend void attachLogPath(Platform& platform);
  friend void attachLegacyAndDebug(Platform& platform);
  std::array<Uart16550*, 2> uarts_{};
  SuperIo* superIo_ = nullptr;
  LpcBridge* lpc_ = nullptr;
  SidebandWindow* sideband_ = nullptr;
  LogDevice* logDevice_ = nullptr;
  Cmos* cmos_ = nullptr;
  DiagnosticPorts* diagnostics_ = nullptr;
  DebuggerAgent* debugger_ = nullptr;
  PlatformConfig config_;
  Machine machine_;
  PciConfigSpace* pci_ = nullptr;
};

// One per group of devices, each in its own source file.
void attachChipsetAndSerial(Platform& platform);  // 0:0.0, LPC, sideband, Super I/O, UARTs
void attachLogPath(Platform& platform);           // root port, bridge, log device, MSR 0x1B
void attachLegacyAndDebug(Platform& platform);    // CMOS, diagnostic ports, debugger agent

}  // namespace sim
