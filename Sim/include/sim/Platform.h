// The whole simulated board: one Machine with the PCI configuration space and every
// device the module talks to, built from a PlatformConfig (cold machine by default).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/Machine.h"
#include "sim/pci/ConfigSpace.h"

namespace sim {

struct UartConfig {
  bool present = true;
  // Left by earlier firmware at line control 0x03 and divisor 1 with FIFOs on.
  bool preInitialized = false;
  std::optional<uint16_t> divisor;  // preset divisor latch (power-on value otherwise)
  std::optional<uint8_t> lineControl;  // preset LCR
  // The transmitter shifts this many times slower than the divisor says (1 = on time).
  uint32_t slowdown = 1;
  // The transmitter never drains: THRE/TEMT never set once a byte is written (a hang).
  bool stuck = false;
  // IIR bits 7:6 as this part reports them when FIFOs are enabled (0xC0 for a 16550A,
  // 0x80 for the early 16550 with broken FIFOs, 0x00 for a 16450 without FIFOs).
  uint8_t fifoIdBits = 0xC0;
};

struct SuperIoConfig {
  bool present = true;
  // Preset by earlier firmware: logical device active (activate register 0x30 value).
  uint8_t ldn3Activate = 0x00;
  uint8_t ldn2Activate = 0x00;
  uint16_t ldn3Base = 0, ldn2Base = 0;
  uint8_t ldn3Irq = 0, ldn2Irq = 0;
};

// What 0:31.1 looks like once earlier firmware is done with it.
enum class SidebandBridgeState {
  Present,     // answers configuration cycles, BAR 0 as sidebandBar says
  Hidden,      // hidden after start-up: configuration reads all ones, the window still decodes
  Unassigned,  // answers, but BAR 0 was never programmed (reads 0): no window anywhere
};

struct ChipsetConfig {
  SidebandBridgeState sidebandBridge = SidebandBridgeState::Present;
  uint32_t sidebandBar = 0xFD000000;  // BAR 0 of 0:31.1, the sideband window
  uint32_t sidebandDecodeRanges = 0;  // window + 0xEF2770 at power-on
  uint32_t sidebandDecodeEnables = 0;  // window + 0xEF2774 at power-on
  uint32_t lpcDecode = 0;  // 0:31.0 register 0x80 (ranges) / 0x82 (enables)
  uint8_t platformMode = 0;  // ECAM 0:0.0 offset 0xFC
};

struct LogDeviceConfig {
  bool present = true;       // the device at (S+1):0.0 answers
  uint16_t vendorId = 0x1D0F, deviceId = 0x4C47;
  bool areaPresent = true;   // a log area answers behind BAR 0 (presence word set)
  uint32_t presenceWord = 0x474F4C4D;
  uint32_t writeIndex = 0;
  // Earlier firmware has set the path up: root port bus numbers 0/1/2, windows, the
  // bridge, the device BAR and memory decode, all as the module's own set-up would.
  bool pathPreset = false;
};

struct PlatformConfig {
  std::array<uint8_t, 128> cmos{};  // standard bank; 0x7A..0x7D hold the print-level mask
  bool bsp = true;                  // MSR 0x1B bit 8
  ChipsetConfig chipset;
  SuperIoConfig superIo;
  std::array<UartConfig, 2> uarts;  // [0] at 0x3F8 (logical device 3), [1] at 0x2F8 (2)
  LogDeviceConfig log;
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

  // Filled in by the attach functions (one per group of devices).
  std::array<Uart16550*, 2> uarts_{};
  SuperIo* superIo_ = nullptr;
  LpcBridge* lpc_ = nullptr;
  SidebandWindow* sideband_ = nullptr;
  LogDevice* logDevice_ = nullptr;
  Cmos* cmos_ = nullptr;
  DiagnosticPorts* diagnostics_ = nullptr;
  DebuggerAgent* debugger_ = nullptr;

 private:
  PlatformConfig config_;
  Machine machine_;
  PciConfigSpace* pci_ = nullptr;
};

// One per group of devices, each in its own source file.
void attachChipsetAndSerial(Platform& platform);  // 0:0.0, LPC, sideband, Super I/O, UARTs
void attachLogPath(Platform& platform);           // root port, bridge, log device, MSR 0x1B
void attachLegacyAndDebug(Platform& platform);    // CMOS, diagnostic ports, debugger agent

}  // namespace sim
