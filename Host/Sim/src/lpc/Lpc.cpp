#include "sim/lpc/Lpc.h"

#include <array>

namespace sim {

namespace {
constexpr uint16_t kVendorId = 0x1D0F;
// Vendor in the low half, device in the high half: 0x0A00 gives 0x0A001D0F.
constexpr uint32_t identifier(uint16_t deviceId) { return kVendorId | (uint32_t(deviceId) << 16); }
}  // namespace

namespace lpc_decode {

uint16_t comRangeBase(unsigned select) {
  static constexpr std::array<uint16_t, 8> kBases = {0x3F8, 0x2F8, 0x220, 0x228, 0x238, 0x2E8, 0x338, 0x3E8};
  return kBases[select & kComRangeSelectMask];
}

// Either slot can open any base in the table, but only through its own enable bit: select 1 in the
// COM A field opens 0x2F8 when kEnableComA is set.
bool opensSerialRange(uint32_t ranges, uint32_t enables, uint16_t base) {
  auto slotOpens = [&](unsigned shift, uint16_t enable) {
    return (enables & enable) != 0 && comRangeBase((ranges >> shift) & kComRangeSelectMask) == base;
  };
  return slotOpens(kComARangeShift, kEnableComA) || slotOpens(kComBRangeShift, kEnableComB);
}

}  // namespace lpc_decode

HostBridge::HostBridge(uint8_t platformMode) : PciFunction("host-bridge") {
  setReg32(0, identifier(0x0A00));
  setReg8(kPlatformModeOffset, platformMode);
  // Firmware's word to the OS: read-only from here.
  setWriteMask32(kPlatformModeOffset, 0);
}

SidebandBridge::SidebandBridge(uint32_t base) : PciFunction("sideband-bridge") {
  setReg32(0, identifier(0x0A20));
  // The base is rounded down to a multiple of the window size, which leaves the low bits free for
  // the BAR type.
  setReg32(kBar0Offset, (base & ~uint32_t(kWindowSize - 1)) | kBarTypeMem64);
  setReg32(kBar0Offset + 4, 0);
  setWriteMask32(kBar0Offset, ~uint32_t(kWindowSize - 1));
  setWriteMask32(kBar0Offset + 4, 0xFFFFFFFF);
}

uint64_t SidebandBridge::windowBase() const {
  // Joins the two halves of the 64-bit BAR; the low four bits are flags, not address.
  return (uint64_t(reg32(kBar0Offset + 4)) << 32) | (reg32(kBar0Offset) & ~0xFu);
}

SidebandWindow::SidebandWindow(const SidebandBridge& bridge, uint32_t decodeRanges, uint32_t decodeEnables)
    : BuiltState({decodeRanges, decodeEnables}), bridge_(bridge) {}

std::optional<uint64_t> SidebandWindow::offsetOf(uint64_t address, unsigned width) const {
  uint64_t base = bridge_.windowBase();
  // The whole access must lie inside the window, so one that straddles its end is refused. Base 0
  // means the BAR is unassigned.
  if (base == 0 || address < base || address + width > base + SidebandBridge::kWindowSize) return std::nullopt;
  return address - base;
}

uint32_t* SidebandWindow::registerAt(uint64_t offset) {
  // Dropping the low two bits lets any of a register's four bytes find it.
  if ((offset & ~3ull) == kDecodeRangesOffset) return &ranges_;
  if ((offset & ~3ull) == kDecodeEnablesOffset) return &enables_;
  return nullptr;
}

// Byte lanes: an access of any width sees the bytes of the registers it covers.
bool SidebandWindow::mmioRead(uint64_t address, unsigned width, uint64_t& value) {
  auto offset = offsetOf(address, width);
  if (!offset) return false;
  value = 0;
  for (unsigned i = 0; i < width; ++i) {
    uint32_t* reg = registerAt(*offset + i);
    // Byte 2 of a register is fetched with a shift of 16; bytes that belong to no register read as
    // 0.
    uint64_t byte = reg ? (*reg >> (8 * ((*offset + i) & 3))) & 0xFF : 0;
    value |= byte << (8 * i);
  }
  return true;
}

bool SidebandWindow::mmioWrite(uint64_t address, unsigned width, uint64_t value) {
  auto offset = offsetOf(address, width);
  if (!offset) return false;
  for (unsigned i = 0; i < width; ++i) {
    uint32_t* reg = registerAt(*offset + i);
    // Bytes outside both registers are dropped, yet the write still counts as answered.
    if (!reg) continue;
    unsigned shift = 8 * ((*offset + i) & 3);
    *reg = (*reg & ~(0xFFu << shift)) | (uint32_t((value >> (8 * i)) & 0xFF) << shift);
  }
  return true;
}

LpcBridge::LpcBridge(uint32_t ioDecode, const SidebandWindow& sideband)
    : PciFunction("lpc-bridge"), sideband_(sideband) {
  constexpr uint32_t kWritable = lpc_decode::kRangesWritable | (uint32_t(lpc_decode::kEnablesWritable) << 16);
  setReg32(0, identifier(0x0A1F));
  // Masking the initial value like later writes keeps the reserved bits at 0.
  setReg32(kIoDecodeOffset, ioDecode & kWritable);
  setWriteMask32(kIoDecodeOffset, kWritable);
}

bool LpcBridge::serialRangeOpen(uint16_t base) const {
  return lpc_decode::opensSerialRange(decodeRanges(), decodeEnables(), base) &&
         lpc_decode::opensSerialRange(sideband_.decodeRanges(), sideband_.decodeEnables(), base);
}

DecodeState LpcBridge::decodeState() const {
  return {decodeRanges(),         decodeEnables(),        sideband_.decodeRanges(), sideband_.decodeEnables(),
          serialRangeOpen(0x3F8), serialRangeOpen(0x2F8), superIoConfigOpen()};
}

}  // namespace sim
