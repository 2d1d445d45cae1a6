// The module's facts (OrvaliskFacts.h) in the host's terms: its data blocks as GUIDs and
// sizes, and its UARTs (where its print-level mask sits in CMOS: sim/lpc/PrintLevelMask.h).
#pragma once

#include <OrvaliskFacts.h>

#include <array>
#include <cstddef>
#include <cstdint>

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

// The module's base name: its image's and its PDB's file name (Orvalisk.efi, Orvalisk.pdb).
inline constexpr const char* kModuleName = "Orvalisk";

// Where the module addresses its two UARTs.
inline constexpr std::array<uint16_t, 2> kSerialPorts = {SERIAL_PORT_A_BASE, SERIAL_PORT_B_BASE};

}  // namespace sim
