// A run's report for tools, in the shape docs/report-schema.md gives.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "emu/report/RunFacts.h"
#include "emu/report/Verdict.h"

namespace emu {

// The document: {"schemaVersion", "kind": "run", ...}.
nlohmann::json jsonReport(const RunFacts& facts, const std::optional<Verdict>& verdict);
// The same run without the document's keys, as suites and fault matrices carry it.
nlohmann::json runJson(const RunFacts& facts, const std::optional<Verdict>& verdict);

// Indented by two, as every JSON the emulator prints. A path or file name need not be
// UTF-8; such bytes become U+FFFD instead of failing the dump.
std::string jsonText(const nlohmann::json& json);

}  // namespace emu
