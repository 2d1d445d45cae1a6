#include "emu/base/Text.h"

#include <fmt/format.h>

namespace emu {

std::string hexBytes(const std::vector<uint8_t>& bytes, const char* separator) {
  return fmt::format("{:02x}", fmt::join(bytes, separator));
}

std::string milliseconds(uint64_t ns) { return fmt::format("{:.3f} ms", static_cast<double>(ns) / 1e6); }

}  // namespace emu
