// The legacy serial path: host bridge, LPC bridge and sideband window, the Super I/O and
// the two UARTs behind its serial logical devices.
#include "sim/board/Platform.h"
#include "sim/lpc/Lpc.h"
#include "sim/lpc/SuperIo.h"
#include "sim/lpc/Uart16550.h"

namespace sim {

namespace {

constexpr uint8_t kLpcDevice = 31;
constexpr uint8_t kLpcFunction = 0;
constexpr uint8_t kSidebandFunction = 1;

// A UART answers where its logical device is active, if the chipset forwards that range.
Uart16550::Locator locateBehind(const SuperIo& superIo, const LpcBridge& lpc, uint8_t logicalDevice) {
  return [&superIo, &lpc, logicalDevice]() -> std::optional<uint16_t> {
    if (!superIo.active(logicalDevice)) return std::nullopt;
    uint16_t base = superIo.base(logicalDevice);
    if (!lpc.serialRangeOpen(base)) return std::nullopt;
    return base;
  };
}

}  // namespace

void attachChipsetAndSerial(Platform& platform) {
  const PlatformConfig& config = platform.config();
  Machine& machine = platform.machine();
  PciBus& root = platform.pci().root();

  root.add<HostBridge>(0, 0, config.chipset.platformMode);
  const bool unassigned = config.chipset.sidebandBridge == SidebandBridgeState::Unassigned;
  auto& sidebandBridge =
      root.add<SidebandBridge>(kLpcDevice, kSidebandFunction, unassigned ? 0u : config.chipset.sidebandBar);
  sidebandBridge.setHidden(config.chipset.sidebandBridge == SidebandBridgeState::Hidden);
  auto& sideband = machine.add<SidebandWindow>(sidebandBridge, config.chipset.sidebandDecodeRanges,
                                               config.chipset.sidebandDecodeEnables);
  auto& lpc = root.add<LpcBridge>(kLpcDevice, kLpcFunction, config.chipset.lpcDecode, sideband);
  auto& superIo = machine.add<SuperIo>(config.superIo, [&lpc] { return lpc.superIoConfigOpen(); });

  static constexpr uint8_t kLogicalDevices[2] = {SuperIo::kSerialALogicalDevice, SuperIo::kSerialBLogicalDevice};
  for (unsigned index = 0; index < 2; ++index) {
    auto& uart = machine.add<Uart16550>("uart" + std::to_string(index), config.uarts[index], machine.clock());
    uart.setLocator(locateBehind(superIo, lpc, kLogicalDevices[index]));
    platform.uarts_[index] = &uart;
  }
  platform.superIo_ = &superIo;
  platform.lpc_ = &lpc;
  platform.sideband_ = &sideband;
}

}  // namespace sim
