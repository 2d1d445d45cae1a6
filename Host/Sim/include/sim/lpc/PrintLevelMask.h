// The module's print-level mask put where its debug library reads it: CMOS bytes at
// CMOS_PRINT_LEVEL_MASK_OFFSET (OrvaliskFacts.h), least significant first.
#pragma once

#include <OrvaliskFacts.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/lpc/Cmos.h"

namespace sim {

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
