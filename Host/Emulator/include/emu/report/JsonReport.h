// A run's report for tools.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "emu/report/RunFacts.h"
#include "emu/report/Verdict.h"

namespace emu {

nlohmann::json jsonReport(const RunFacts& facts, const std::optional<Verdict>& verdict);

}  // namespace emu
