// The conditional jumps in the image's functions, found by disassembling each function's
// bytes with LLVM's x86 disassembler: where each is, how long, and where it goes.
#pragma once

#include <cstdint>
#include <vector>

#include "emu/image/PeImage.h"
#include "pdb/SourceLines.h"

namespace emu {

struct ConditionalJump {
  uint32_t rva = 0, size = 0;  // the jump itself; not taken, the guest goes on at rva + size
  uint32_t target = 0;
};

// Sorted by rva. `code` is the image laid out at its preferred base (PeImage::layout).
std::vector<ConditionalJump> conditionalJumps(const std::vector<uint8_t>& code, const pdb::SourceLines& lines);

}  // namespace emu
