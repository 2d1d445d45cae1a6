// One run's reports on several firmware cores as one table: a row per check and per
// compared value, a column per core beside the emulator's expectation, and the differences
// between the cores, each with what it is owed to.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "fwreport/Report.h"
#include "fwreport/RunRecord.h"

namespace fwreport {

struct CoreRun {
  std::string core;
  RunRecord run;
  ReportResult result;
};

struct RunAcrossCores {
  std::string name;
  nlohmann::json emulator;  // orvalisk-emu --json of the run's scenario
  Expect expect = Expect::Success;
  std::vector<CoreRun> cores;
};

// Prints the table and the differences; returns how many differences between cores it
// named (values that only sit elsewhere in each core's memory are not counted).
int printCoreTable(const RunAcrossCores& run, std::ostream& out);

}  // namespace fwreport
