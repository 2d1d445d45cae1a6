// Standard CMOS bank behind the RTC index/data port pair.
#pragma once

#define R_CMOS_INDEX 0x70              // 8-bit write: bits 6:0 select a byte of the standard bank
#define B_CMOS_INDEX_NMI_DISABLE BIT7  // set: NMI masked while the index is latched
#define R_CMOS_DATA 0x71               // 8-bit: the byte the index selects

// The print-level mask's bytes in the bank: CMOS_PRINT_LEVEL_MASK_OFFSET and _SIZE.
#include <OrvaliskFacts.h>
