// A run's report for people.
#pragma once

#include <optional>
#include <string>

#include "emu/report/RunFacts.h"
#include "emu/report/Verdict.h"

namespace emu {

std::string textReport(const RunFacts& facts, const std::optional<Verdict>& verdict);

}  // namespace emu
