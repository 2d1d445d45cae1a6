#include "sim/pci/PciBridge.h"

namespace sim {
namespace {

// Memory base/limit halves: bits 15:4 are address bits 31:20, bits 3:0 read as 0
// (32-bit decode). The limit covers the whole last megabyte.
constexpr uint32_t kWindowWritable = 0xFFF0FFF0;
constexpr uint64_t kWindowGranule = 0x100000;
// I/O base/limit bytes: bits 7:4 are address bits 15:12 (16-bit I/O decode). Nothing
// below these bridges decodes I/O, so the window is kept as written and never routes.
constexpr uint32_t kIoWindowWritable = 0x0000F0F0;

PciBridge::Window memoryWindowOf(uint32_t reg) {
  uint64_t base = uint64_t(reg & 0xFFF0) << 16;
  uint64_t limit = (uint64_t((reg >> 16) & 0xFFF0) << 16) + kWindowGranule - 1;
  return {base, limit};
}

}  // namespace

PciBridge::PciBridge(std::string name, uint16_t vendorId, uint16_t deviceId) : PciFunction(std::move(name)) {
  using namespace pci_header;
  setReg32(kVendorId, uint32_t(vendorId) | uint32_t(deviceId) << 16);
  setReg32(kRevisionClass, kClassBridgePciToPci << 8);
  setReg8(kHeaderType, kHeaderTypeBridge);
  // Everything not named below is read-only: unimplemented registers read 0.
  clearWriteMask();
  setWriteMask32(kCommand, kCommandWritable);  // status bits are not modelled
  setWriteMask32(kCacheLineSize, 0x000000FF);
  setWriteMask32(kBusNumbers, 0x00FFFFFF);  // the secondary latency timer reads 0 on this link
  setWriteMask32(kIoBaseLimit, kIoWindowWritable);
  setWriteMask32(kMemoryBaseLimit, kWindowWritable);
  setWriteMask32(kPrefetchableBaseLimit, kWindowWritable);
  setWriteMask32(kInterruptLine, 0xFFFF00FF);  // line and bridge control; the pin is fixed
}

PciBridge::Window PciBridge::memoryWindow() const { return memoryWindowOf(reg32(kMemoryBaseLimit)); }

PciBridge::Window PciBridge::prefetchableWindow() const { return memoryWindowOf(reg32(kPrefetchableBaseLimit)); }

bool PciBridge::forwardsMemory(uint64_t address) const {
  return memoryEnabled() && (memoryWindow().contains(address) || prefetchableWindow().contains(address));
}

}  // namespace sim
