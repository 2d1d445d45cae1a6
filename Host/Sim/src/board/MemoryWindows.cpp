#include "sim/board/MemoryWindows.h"

#include "sim/board/Platform.h"
#include "sim/lpc/Lpc.h"
#include "sim/pci/LogDevice.h"

namespace sim {

namespace {

constexpr uint8_t kSidebandDevice = 31, kSidebandFunction = 1;

// Base 0 counts as unassigned, and the sum test rejects a range that wraps past the top of the
// 64-bit space.
bool placed(uint64_t base, uint64_t size) { return base != 0 && base + size > base; }

}  // namespace

std::vector<MemoryWindow> decodedMemoryWindows(Platform& platform) {
  std::vector<MemoryWindow> windows;
  windows.push_back({PciConfigSpace::kEcamBase, PciConfigSpace::kEcamSize, "PCI Express configuration window"});

  LogDevice& log = platform.logDevice();
  if (std::optional<uint64_t> base = log.decodedWindowBase(); base && placed(*base, LogDevice::kWindowSize) &&
                                                              log.rootPort().forwardsMemory(*base) &&
                                                              log.bridge().forwardsMemory(*base)) {
    windows.push_back({*base, LogDevice::kWindowSize, "log device window"});
  }

  const auto* sideband =
      dynamic_cast<const SidebandBridge*>(platform.pci().root().at(kSidebandDevice, kSidebandFunction));
  if (sideband && placed(sideband->windowBase(), SidebandBridge::kWindowSize)) {
    windows.push_back({sideband->windowBase(), SidebandBridge::kWindowSize, "sideband register window"});
  }
  return windows;
}

std::optional<MemoryWindow> decodedWindowAt(Platform& platform, uint64_t address) {
  for (const MemoryWindow& window : decodedMemoryWindows(platform)) {
    // Subtracting after the lower-bound test avoids computing base + size, which could overflow.
    if (address >= window.base && address - window.base < window.size) return window;
  }
  // The bridges above the log device claim what their windows forward, even with nothing
  // below to answer (a master abort: all ones); the page is the window here.
  if (platform.logDevice().forwardedUnclaimed(address)) {
    return MemoryWindow{address & ~uint64_t{0xFFF}, 0x1000, "log bridge window (nothing behind it)"};
  }
  return std::nullopt;
}

}  // namespace sim
