// A run's report for people.
#pragma once

#include <optional>
#include <string>

#include "emu/report/RunFacts.h"
#include "emu/report/Verdict.h"

namespace emu {

// The call log is a compact section (its first calls, a line each) unless `allCalls`:
// then every call the core kept, with its slot, arguments decoded and caller's line.
inline constexpr size_t kCompactCallsShown = 24;
std::string textReport(const RunFacts& facts, const std::optional<Verdict>& verdict, bool allCalls = false);

}  // namespace emu
