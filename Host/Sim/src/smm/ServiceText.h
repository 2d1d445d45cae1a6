// Numbers in the text of a refusal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sim {

inline std::string hexText(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace sim
