// Numbers as every host program writes them in messages and reports: "0x7f101234".
// The emulator, the simulated core and the fuzz tools write lowercase digits (the JSON
// report's words, docs/report-schema.md); the firmware-volume tool and the firmware-run
// report write uppercase ones, as the firmware's own messages and listings do ("0x1A2B").
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace text {

inline std::string hex(uint64_t value) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "0x%llx", static_cast<unsigned long long>(value));
  return digits;
}

inline std::string hexUpper(uint64_t value) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "0x%llX", static_cast<unsigned long long>(value));
  return digits;
}

}  // namespace text
