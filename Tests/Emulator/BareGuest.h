// A guest machine with nothing but a page of code, a page of stack and the `hlt` its calls
// return to: the engine's own tests run their few instructions on it.
#pragma once

#include <cstdint>
#include <vector>

#include "emu/engine/GuestMachine.h"

namespace bare {

constexpr uint64_t kCode = 0x100000, kStack = 0x110000, kSize = 0x1000;
constexpr uint64_t kSentinel = kCode + 0x800;  // `hlt`: where the call returns to

// Arenas and mappings for both pages, the sentinel, and `code` at kCode.
inline void setUp(emu::GuestMachine& guest, const std::vector<uint8_t>& code = {}) {
  guest.addArena(kCode, kSize);
  guest.addArena(kStack, kSize);
  const uint8_t hlt = 0xF4;
  guest.write(kSentinel, &hlt, 1);
  if (!code.empty()) guest.write(kCode, code.data(), code.size());
  guest.mapRam(kCode, kSize, emu::GuestMachine::kRead | emu::GuestMachine::kExec, "code", false);
  guest.mapRam(kStack, kSize, emu::GuestMachine::kRead | emu::GuestMachine::kWrite, "stack", false);
}

}  // namespace bare
