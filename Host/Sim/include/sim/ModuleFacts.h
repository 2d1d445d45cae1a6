// The module's facts (OrvaliskFacts.h) in the host's terms: its data blocks as GUIDs and
// sizes, and where its print-level mask sits in CMOS.
#pragma once

#include <OrvaliskFacts.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/lpc/Cmos.h"
#include "uefi/Guid.h"

namespace sim {

struct DataBlock {
  uefi::Guid hob;       // the GUID HOB it arrives in
  uefi::Guid protocol;  // the SMM protocol its copy is installed under
  size_t size;          // bytes copied: the first of the HOB's data
};
inline constexpr std::array<DataBlock, 3> kDataBlocks = {{
    {uefi::Guid::of(DATA_BLOCK1_HOB_GUID), uefi::Guid::of(DATA_BLOCK1_PROTOCOL_GUID), DATA_BLOCK1_SIZE},
    {uefi::Guid::of(DATA_BLOCK2_HOB_GUID), uefi::Guid::of(DATA_BLOCK2_PROTOCOL_GUID), DATA_BLOCK2_SIZE},
    {uefi::Guid::of(DATA_BLOCK3_HOB_GUID), uefi::Guid::of(DATA_BLOCK3_PROTOCOL_GUID), DATA_BLOCK3_SIZE},
}};

// Where the module addresses its two UARTs.
inline constexpr std::array<uint16_t, 2> kSerialPorts = {SERIAL_PORT_A_BASE, SERIAL_PORT_B_BASE};

// The print-level mask as the debug library reads it: CMOS bytes at
// CMOS_PRINT_LEVEL_MASK_OFFSET, least significant first.
inline void setPrintLevelMask(std::array<uint8_t, Cmos::kBankSize>& bank, uint32_t mask) {
  for (size_t i = 0; i < CMOS_PRINT_LEVEL_MASK_SIZE; ++i) {
    bank[CMOS_PRINT_LEVEL_MASK_OFFSET + i] = static_cast<uint8_t>(mask >> (8 * i));
  }
}
inline void setPrintLevelMask(Cmos& cmos, uint32_t mask) {
  for (size_t i = 0; i < CMOS_PRINT_LEVEL_MASK_SIZE; ++i) {
    cmos.setByte(static_cast<uint8_t>(CMOS_PRINT_LEVEL_MASK_OFFSET + i), static_cast<uint8_t>(mask >> (8 * i)));
  }
}

}  // namespace sim
