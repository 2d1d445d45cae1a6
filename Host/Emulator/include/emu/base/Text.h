// How the reports and messages write numbers, bytes and times (quoted text: text/Printable.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/Hex.h"

namespace emu {

// "0x7f101234": addresses, sizes and offsets (text/Hex.h).
using text::hex;
// "0a 1b 2c", or without the blanks for JSON.
std::string hexBytes(const std::vector<uint8_t>& bytes, const char* separator = " ");
// "1.234 ms"
std::string milliseconds(uint64_t ns);

}  // namespace emu
