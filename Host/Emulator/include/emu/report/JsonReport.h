// A run's report for tools, in the shape docs/report-schema.md gives.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "emu/report/RunFacts.h"
#include "emu/report/Verdict.h"

namespace emu {

// The document: {"schemaVersion", "kind": "run", ...}.
nlohmann::json jsonReport(const RunFacts& facts, const std::optional<Verdict>& verdict);
// The same run without the document's keys, as suites and fault matrices carry it.
nlohmann::json runJson(const RunFacts& facts, const std::optional<Verdict>& verdict);

}  // namespace emu
