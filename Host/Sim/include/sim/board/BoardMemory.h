// Where the emulated board has RAM, and what the SMM core keeps where: SMRAM (a guard
// page, the stack, the slot the image is loaded into, the SMM system table, the pool),
// the boot-services memory the DXE tables, protocols and HOB list are carved from, and
// the page of service entry points. Host tests use host memory instead; the emulator maps
// exactly this.
#pragma once

#include <cstdint>

#include "sim/smm/SmmCore.h"

namespace sim::board_memory {

constexpr uint64_t kSmramBase = 0x7F000000, kSmramSize = 0x00800000;
constexpr uint64_t kGuardPage = kSmramBase, kGuardSize = 0x1000;  // never mapped: below the stack
constexpr uint64_t kStackBase = kGuardPage + kGuardSize, kStackSize = 0x10000;
constexpr uint64_t kImageBase = 0x7F100000, kImageMaxSize = 0x00100000;
constexpr uint64_t kSmstBase = 0x7F200000;
constexpr uint64_t kPoolBase = 0x7F300000, kPoolSize = kSmramBase + kSmramSize - kPoolBase;
constexpr uint64_t kBootBase = 0x10000000, kBootSize = 0x00400000;  // read-only for the module
constexpr uint64_t kStubBase = 0x0E000000, kStubSize = 0x1000;
constexpr uint8_t kStackFill = 0xA5;  // what an untouched stack byte holds

constexpr SmmLayout kSmmLayout{kBootBase, kBootSize, kSmramBase, kSmramSize, kPoolBase, kPoolSize, kSmstBase};

}  // namespace sim::board_memory
