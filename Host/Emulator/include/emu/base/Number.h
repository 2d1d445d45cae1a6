// Whole numbers as people write them in scenario files, status names and on the command
// line: decimal ("122") or hexadecimal after 0x ("0x7A"). No sign, no blanks, no octal:
// " -5" or "010" would otherwise read as something nobody meant.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace emu {

std::optional<uint64_t> parseUnsigned(std::string_view text);

}  // namespace emu
