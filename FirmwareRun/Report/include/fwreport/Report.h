// The report of one firmware run: what the real SMM core did with the driver, side by side
// with the emulator's report of the same scenario, and the checks that make the run's
// verdict.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "emu/image/SymbolMap.h"
#include "fwreport/RunRecord.h"

namespace fwreport {

enum class Expect { Success, Breakpoint };

struct ReportInput {
  std::string name;
  Expect expect = Expect::Success;
  const RunRecord* run = nullptr;
  const nlohmann::json* emulator = nullptr;  // orvalisk-emu --json for the same scenario
  std::pair<uint64_t, uint64_t> watched;     // the write watch's SMRAM range [first, second)
  const emu::SymbolMap* symbols = nullptr;   // the driver's map (preferred base)
};

// What the report judged: each check with its outcome, and the side-by-side table's rows
// (what, emulator, real SMM core, same?).
struct ReportResult {
  std::vector<std::pair<std::string, bool>> checks;
  std::vector<std::array<std::string, 4>> rows;
  std::optional<std::string> harness;  // the harness failed the run: it says nothing about the driver
};

// Prints the report; returns the failed checks' count (a run the harness failed has its
// checks printed too, and its outcome says it is the harness's). `result`, when given, receives the
// checks and the table as well.
int printReport(const ReportInput& input, std::ostream& out, ReportResult* result = nullptr);

// The report as JSON (docs/report-schema.md, kind "firmware-run").
nlohmann::json reportJson(const ReportInput& input, const ReportResult& result);

}  // namespace fwreport
