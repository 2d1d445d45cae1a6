// The instruction budget the image target gives a load: far above the longest load that
// ends (every service failing, every message printed on the slowest UART); a stuck
// transmitter hangs at its first byte, so less does there.
#pragma once

#include <cstdint>

#include "Support/LoadCase.h"

namespace fuzz {

constexpr uint64_t kImageBudget = 5'000'000;
constexpr uint64_t kStuckUartBudget = 50'000;

inline uint64_t imageBudget(const LoadCase& load) { return load.anyUartStuck() ? kStuckUartBudget : kImageBudget; }

}  // namespace fuzz
