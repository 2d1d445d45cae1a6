// Root port 0:28.4, the PCI-to-PCI bridge below it and the log device below that, plus
// the processor's APIC base MSR (its bootstrap-processor flag). The topology is fixed;
// the bus numbers are whatever software programs.
#include <OrvaliskFacts.h>

#include "sim/board/Platform.h"
#include "sim/pci/LogDevice.h"
#include "sim/pci/PciBridge.h"

namespace sim {
namespace {

constexpr uint8_t kRootPortDevice = 28, kRootPortFunction = 4;
constexpr uint16_t kChipsetVendorId = 0x1D0F;
constexpr uint16_t kRootPortDeviceId = 0x5250;
constexpr uint16_t kBridgeDeviceId = 0x4252;

constexpr uint32_t kApicBaseMsr = 0x1B;
constexpr uint64_t kApicBsp = 1u << 8;      // bootstrap processor
constexpr uint64_t kApicEnable = 1u << 11;  // the local APIC is on

// What earlier firmware leaves when it has set the path up: the values the module
// itself programs (buses 0/1/2, both bridges forwarding the log window, BAR 0 there
// unless the board says otherwise).
constexpr uint32_t kPresetWindow = PciBridge::windowRegister(LOG_WINDOW_BASE, LOG_WINDOW_SIZE);
constexpr uint16_t kDecode = pci_header::kCommandIoSpace | pci_header::kCommandMemorySpace;

void presetPath(PciBridge& rootPort, PciBridge& bridge, LogDeviceFunction* function, uint32_t bar0) {
  rootPort.configWrite(PciBridge::kBusNumbers, 4, 0x00020100);
  rootPort.configWrite(PciBridge::kIoBaseLimit, 2, 0x00F0);
  rootPort.configWrite(PciBridge::kMemoryBaseLimit, 4, kPresetWindow);
  rootPort.configWrite(PciBridge::kPrefetchableBaseLimit, 4, kPresetWindow);
  rootPort.configWrite(pci_header::kCommand, 2, kDecode);
  bridge.configWrite(PciBridge::kBusNumbers, 4, 0x00020201);
  bridge.configWrite(PciBridge::kMemoryBaseLimit, 4, kPresetWindow);
  bridge.configWrite(PciBridge::kPrefetchableBaseLimit, 4, kPresetWindow);
  bridge.configWrite(pci_header::kCommand, 2, kDecode);
  if (!function) return;
  function->configWrite(LogDeviceFunction::kBar0, 4, bar0);
  function->configWrite(LogDeviceFunction::kBar1, 4, 0xFFFFFFFF);
  function->configWrite(LogDeviceFunction::kBar2, 4, 0xFFFFFFFF);
  function->configWrite(pci_header::kCommand, 4, kDecode);
}

}  // namespace

void attachLogPath(Platform& platform) {
  const LogDeviceConfig& config = platform.config().log;
  auto& rootPort = platform.pci().root().add<PciBridge>(kRootPortDevice, kRootPortFunction, "root-port",
                                                        kChipsetVendorId, kRootPortDeviceId);
  auto& bridge = rootPort.downstream().add<PciBridge>(0, 0, "pci-bridge", kChipsetVendorId, kBridgeDeviceId);
  LogDeviceFunction* function = config.present ? &bridge.downstream().add<LogDeviceFunction>(0, 0, config) : nullptr;
  if (config.pathPreset) presetPath(rootPort, bridge, function, config.presetBar0);
  platform.logDevice_ = &platform.machine().add<LogDevice>(rootPort, bridge, function, config);
  const PlatformConfig& board = platform.config();
  platform.machine().setMsr(kApicBaseMsr, board.apicBase | kApicEnable | (board.bsp ? kApicBsp : 0));
}

}  // namespace sim
