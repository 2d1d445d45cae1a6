// The report of one firmware run: what the real SMM core did with the driver, side by side
// with the emulator's report of the same scenario, and the checks that make the run's
// verdict.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "fwreport/RunRecord.h"
#include "emu/load/SymbolMap.h"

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

// Prints the report; returns the failed checks' count.
int printReport(const ReportInput& input, std::ostream& out);

}  // namespace fwreport
