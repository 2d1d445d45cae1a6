// The chipset side of the legacy serial path: the host bridge (0:0.0, platform mode byte),
// the LPC bridge (0:31.0, I/O decode register pair at 0x80/0x82), the function that
// exposes the sideband register window (0:31.1, BAR 0) and the window itself with its
// two I/O decode registers.
//
// Decode model. A legacy serial range (eight ports at a base) reaches the LPC bus only
// when BOTH the LPC bridge and the sideband decode registers open it in the same slot
// (first or second serial range): the slot's enable bit is set and its range select
// names that base, in both places. The Super I/O configuration ports 0x4E/0x4F need only
// LPC enable bit 13. A cold machine has every decode off, so nothing behind the LPC bus
// answers (reads all ones) until the hook has run.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/BuiltState.h"
#include "sim/Device.h"
#include "sim/pci/ConfigSpace.h"

namespace sim {

// Field layout shared by LPC register 0x80 (ranges, bits 15:0 of the dword), 0x82
// (enables, bits 31:16) and the two sideband decode registers.
namespace lpc_decode {
constexpr unsigned kComARangeShift = 0;  // bits 2:0
constexpr unsigned kComBRangeShift = 4;  // bits 6:4
constexpr uint16_t kComRangeSelectMask = 0x7;
constexpr uint16_t kEnableComA = 1u << 0;
constexpr uint16_t kEnableComB = 1u << 1;
constexpr uint16_t kEnableLpt = 1u << 2;
constexpr uint16_t kEnableFdd = 1u << 3;
constexpr uint16_t kEnableKbc = 1u << 10;  // 0x60/0x64
constexpr uint16_t kEnable2E2F = 1u << 12;
constexpr uint16_t kEnable4E4F = 1u << 13;
// The bits the hardware implements (others read 0 and ignore writes).
constexpr uint16_t kRangesWritable = 0x1377;
constexpr uint16_t kEnablesWritable = 0x3C0F;

// I/O base a serial range select value stands for.
uint16_t comRangeBase(unsigned select);
// Whether the (ranges, enables) pair opens the eight ports at base in either serial slot.
bool opensSerialRange(uint32_t ranges, uint32_t enables, uint16_t base);
}  // namespace lpc_decode

// What 0:31.1 looks like once earlier firmware is done with it.
enum class SidebandBridgeState {
  Present,     // answers configuration cycles, BAR 0 as sidebandBar says
  Hidden,      // hidden after start-up: configuration reads all ones, the window still decodes
  Unassigned,  // answers, but BAR 0 was never programmed (reads 0): no window anywhere
};

struct ChipsetConfig {
  SidebandBridgeState sidebandBridge = SidebandBridgeState::Present;
  uint32_t sidebandBar = 0xFD000000;   // BAR 0 of 0:31.1, the sideband window
  uint32_t sidebandDecodeRanges = 0;   // window + 0xEF2770 at power-on
  uint32_t sidebandDecodeEnables = 0;  // window + 0xEF2774 at power-on
  uint32_t lpcDecode = 0;              // 0:31.0 register 0x80 (ranges) / 0x82 (enables)
  uint8_t platformMode = 0;            // ECAM 0:0.0 offset 0xFC
  bool operator==(const ChipsetConfig&) const = default;
};

class HostBridge : public PciFunction {
 public:
  static constexpr uint16_t kPlatformModeOffset = 0xFC;
  explicit HostBridge(uint8_t platformMode);
  uint8_t platformMode() const { return reg8(kPlatformModeOffset); }
};

// 0:31.1: BAR 0 is a 64-bit memory BAR (type bits 0x4 in the low dword) for a 16 MiB window.
class SidebandBridge : public PciFunction {
 public:
  static constexpr uint16_t kBar0Offset = 0x10;
  static constexpr uint32_t kBarTypeMem64 = 0x4;
  static constexpr uint64_t kWindowSize = 0x1000000;
  // base 0: BAR unassigned, the window answers nowhere.
  explicit SidebandBridge(uint32_t base);
  uint64_t windowBase() const;
};

struct SidebandWindowState {
  uint32_t ranges_;
  uint32_t enables_;
};

// Memory-mapped sideband window. Only the two decode registers are modelled; the rest of
// the window reads 0 and ignores writes.
class SidebandWindow : public Device, private BuiltState<SidebandWindowState> {
 public:
  static constexpr uint64_t kDecodeRangesOffset = 0xEF2770;
  static constexpr uint64_t kDecodeEnablesOffset = 0xEF2774;

  SidebandWindow(const SidebandBridge& bridge, uint32_t decodeRanges, uint32_t decodeEnables);
  std::string name() const override { return "sideband"; }
  bool mmioRead(uint64_t address, unsigned width, uint64_t& value) override;
  bool mmioWrite(uint64_t address, unsigned width, uint64_t value) override;
  void keepAsBuilt() override { keepState(); }
  void resetToBuilt() override { resetState(); }

  uint32_t decodeRanges() const { return ranges_; }
  uint32_t decodeEnables() const { return enables_; }

 private:
  // The register holding the byte at window offset, or nullptr.
  uint32_t* registerAt(uint64_t offset);
  std::optional<uint64_t> offsetOf(uint64_t address, unsigned width) const;

  const SidebandBridge& bridge_;
};

struct DecodeState {
  uint16_t lpcRanges, lpcEnables;
  uint32_t sidebandRanges, sidebandEnables;
  bool serial3F8Open, serial2F8Open, superIoConfigOpen;
};

class LpcBridge : public PciFunction {
 public:
  static constexpr uint16_t kIoDecodeOffset = 0x80;  // ranges; enables at 0x82

  LpcBridge(uint32_t ioDecode, const SidebandWindow& sideband);
  uint16_t decodeRanges() const { return reg16(kIoDecodeOffset); }
  uint16_t decodeEnables() const { return reg16(kIoDecodeOffset + 2); }

  bool serialRangeOpen(uint16_t base) const;
  bool superIoConfigOpen() const { return (decodeEnables() & lpc_decode::kEnable4E4F) != 0; }
  DecodeState decodeState() const;

 private:
  const SidebandWindow& sideband_;
};

}  // namespace sim
