// One load of the module chosen by a fuzz input: the board (print-level mask in CMOS,
// 0:31.1, Super I/O, both UARTs, the log path), the SMM core (which protocols exist,
// where the HOB list is, which service call fails or warns) and the HOB list itself.
// The image target and the host target decode the same bytes the same way, so an input
// found by one replays on the other.
//
// Layout (every field optional: a short input reads zeros for what is missing):
//   u8   board      bit 0 an AP (not the BSP); bits 1-2 0:31.1 present / hidden /
//                   unassigned / present at a BAR read below; bit 3 no Super I/O;
//                   bit 4 no log device; bit 5 no log area; bit 6 log path preset;
//                   bit 7 chipset registers preset (read below)
//   u32  print-level mask (CMOS 0x7A..0x7D)
//   [u32 sideband BAR]                                    when bits 1-2 are 3
//   [u32 LPC decode, u32 sideband ranges, u32 enables, u8 platform mode]  when bit 7
//   u8   Super I/O  bit 0 preset: u8 ldn3 activate, u8 ldn2 activate, u16 ldn3 base,
//                   u16 ldn2 base, u8 ldn3 irq, u8 ldn2 irq follow
//   u8 x2 UARTs     bit 0 absent; bit 1 left initialised; bit 2 stuck; bits 3-4 FIFO id
//                   (16550A, early 16550, 16450, reserved); bits 5-6 slowdown - 1;
//                   bit 7 preset divisor (u16) and line control (u8) follow
//   u8   log area   bit 0 presence word reads all ones; bit 1 a presence word (u32)
//                   follows; bit 2 a write index (u32) follows
//   u8   SMM core   bit 0 no SMM Base2; bit 1 no SMM Access2; bit 2 HOB list not in the
//                   configuration table; bit 3 system table revision 0; bit 4 a decoy
//                   configuration table before the HOB list's
//   u8   faults     count (mod 4), then per fault: u8 service, u8 call (1 + mod 6),
//                   u8 status: one of the errors firmware answers that service with,
//                   then the four warnings, then a u64 status that follows
//   HOB records until the input ends (at most kMaxHobs):
//        u8 kind    bits 0-2: 0-2 data block 1-3's HOB GUID, 3 a block GUID off by one
//                   byte (u8 which, then u8 where), 4 a GUID from 16 bytes, 5 a block's
//                   protocol GUID, 6 another HOB type (u16 type), 7 an end-of-list
//                   record; bit 3: data length near the block's size (u8 offset)
//                   instead of a u16 length
//        data       that many bytes (fewer when the input ends)
// The list always gets its end-of-list record, so it ends inside the buffer whatever
// the input says: the SMM core hands the module a well-formed list.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/board/Platform.h"
#include "sim/smm/SmmCore.h"
#include "uefi/Guid.h"

namespace fuzz {

// One record of the HOB list as built, for the checks.
struct HobRecord {
  uint16_t type;
  uint16_t length;                 // HobLength
  std::optional<uefi::Guid> name;  // GUID-extension records
  std::vector<uint8_t> data;       // what follows the header (GUID HOBs: after the name), padding included
};

struct LoadCase {
  sim::PlatformConfig platform;
  sim::SmmCoreConfig smmCore;  // with the HOB list bytes and the fault schedule
  std::vector<HobRecord> hobs;

  bool anyUartStuck() const;
  // One line for a crash report: the knobs that are not at their defaults.
  std::string summary() const;
};

constexpr size_t kMaxHobs = 64;

// `allowStuckUart`: a stuck transmitter is a wait without end by design; the host build
// cannot be stopped from inside such a wait, so its target asks for none.
LoadCase decodeLoadCase(std::span<const uint8_t> input, bool allowStuckUart);

// Prints "fuzz invariant broken: <reason> (<case summary>)" and aborts: the fuzzer
// records the input as a crash. The invariants are sim::checkLoad's.
[[noreturn]] void failInvariant(const std::string& reason, const LoadCase& load);

}  // namespace fuzz
