// A PCI-to-PCI bridge (type-1 configuration header): bus numbers, the I/O, memory and
// prefetchable memory windows and the command register. Configuration requests reach its
// downstream bus through PciConfigSpace's routing; memory requests pass when
// forwardsMemory() says so.
#pragma once

#include <cstdint>
#include <string>

#include "sim/pci/ConfigSpace.h"

namespace sim {

// Registers common to both header types.
namespace pci_header {
inline constexpr uint16_t kVendorId = 0x00;  // vendor ID (15:0), device ID (31:16)
inline constexpr uint16_t kCommand = 0x04;   // command (15:0), status (31:16)
inline constexpr uint16_t kCommandIoSpace = 1u << 0;
inline constexpr uint16_t kCommandMemorySpace = 1u << 1;
inline constexpr uint16_t kCommandBusMaster = 1u << 2;
inline constexpr uint16_t kCommandParityErrorResponse = 1u << 6;
inline constexpr uint16_t kCommandSerrEnable = 1u << 8;
inline constexpr uint16_t kCommandInterruptDisable = 1u << 10;
inline constexpr uint16_t kCommandWritable = kCommandIoSpace | kCommandMemorySpace | kCommandBusMaster |
                                             kCommandParityErrorResponse | kCommandSerrEnable |
                                             kCommandInterruptDisable;
inline constexpr uint16_t kRevisionClass = 0x08;  // revision (7:0), class code (31:8)
inline constexpr uint16_t kCacheLineSize = 0x0C;  // cache line (7:0), latency, header type, BIST
inline constexpr uint16_t kHeaderType = 0x0E;
inline constexpr uint16_t kInterruptLine = 0x3C;  // interrupt line (7:0), pin (15:8), 31:16 per type
inline constexpr uint16_t kStandardHeaderEnd = 0x40;
}  // namespace pci_header

class PciBridge : public PciFunction {
 public:
  static constexpr uint16_t kBusNumbers = 0x18;             // primary, secondary, subordinate, sec. latency
  static constexpr uint16_t kIoBaseLimit = 0x1C;            // I/O base (7:0), I/O limit (15:8), sec. status
  static constexpr uint16_t kMemoryBaseLimit = 0x20;        // base (15:0), limit (31:16); bits 15:4 = A31:20
  static constexpr uint16_t kPrefetchableBaseLimit = 0x24;  // as the memory window, 32-bit only here
  static constexpr uint16_t kBridgeControl = 0x3E;
  static constexpr uint8_t kHeaderTypeBridge = 0x01;
  static constexpr uint32_t kClassBridgePciToPci = 0x060400;

  // A window as the bridge decodes it; base > limit means it forwards nothing.
  struct Window {
    uint64_t base = 0;
    uint64_t limit = 0;
    bool contains(uint64_t address) const { return base <= limit && address >= base && address <= limit; }
  };

  PciBridge(std::string name, uint16_t vendorId, uint16_t deviceId);

  // The memory base/limit register value for a window of whole megabytes: base and limit
  // as address bits 31:20 in bits 15:4 of each half.
  static constexpr uint32_t windowRegister(uint32_t base, uint32_t size) {
    return ((base >> 16) & 0xFFF0) | ((((base + size - 1) >> 16) & 0xFFF0) << 16);
  }

  PciBus* secondary() override { return &downstream_; }
  PciBus& downstream() { return downstream_; }

  BridgeBusNumbers busNumbers() const { return bridgeBusNumbers(*this); }
  uint16_t command() const { return reg16(pci_header::kCommand); }
  bool memoryEnabled() const { return (command() & pci_header::kCommandMemorySpace) != 0; }
  Window memoryWindow() const;
  Window prefetchableWindow() const;

  // A memory request passes downstream when memory space is enabled and the address lies
  // in the memory or the prefetchable window.
  bool forwardsMemory(uint64_t address) const;

 private:
  PciBus downstream_;
};

}  // namespace sim
