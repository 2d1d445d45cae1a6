// Reading the files a user names (image, map, scenario): a missing path, a directory or
// anything else that is not a regular file, and a file too big to be what it claims,
// are refused in one line before anything is allocated for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace emu {

// Throws LoadError "cannot open <what> <path>" or "cannot read <what> <path>: <why>".
std::vector<uint8_t> readInputFile(const std::string& path, std::string_view what, uint64_t maxSize);

}  // namespace emu
