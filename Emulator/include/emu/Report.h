// A run's two renderings: text for people and JSON for tools.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "emu/RunFacts.h"
#include "emu/Text.h"
#include "emu/Verdict.h"

namespace emu {

std::string textReport(const RunFacts& facts, const std::optional<Verdict>& verdict);
nlohmann::json jsonReport(const RunFacts& facts, const std::optional<Verdict>& verdict);

}  // namespace emu
