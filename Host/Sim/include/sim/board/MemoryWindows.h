// The memory windows the board decodes at this moment, read from the devices' own
// registers: the PCI Express configuration window; the log device's window where its
// BAR 0 places it, while its memory decode is on and both bridges above it forward the
// address; the sideband window where BAR 0 of 0:31.1 places it. A BAR of 0 places no
// window, and neither does one whose window would wrap past the top of the address space.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

class Platform;

struct MemoryWindow {
  uint64_t base, size;
  const char* name;  // for messages
};

std::vector<MemoryWindow> decodedMemoryWindows(Platform& platform);
// The window that decodes `address` now, if any; a page the log bridges forward with
// nothing behind it to answer counts as one.
std::optional<MemoryWindow> decodedWindowAt(Platform& platform, uint64_t address);

}  // namespace sim
