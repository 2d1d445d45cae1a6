// Every scenario of a folder, run one after another: a file that cannot be read or run
// is a failed entry of its own, and the rest still run.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "emu/Runner.h"

namespace emu {

struct SuiteEntry {
  std::string scenario;              // the file's stem
  std::optional<std::string> error;  // why it could not run
  std::optional<RunOutcome> outcome;
  bool pass() const { return !error && outcome->verdict.pass; }
};

// The *.json files of a folder, sorted; throws LoadError when there are none.
std::vector<std::string> scenarioFiles(const std::string& dir);
std::vector<SuiteEntry> runSuite(const RunSettings& settings, const std::vector<std::string>& files);

// One verdict line per scenario with its console and log, then "N passed, M failed".
std::string suiteText(const std::vector<SuiteEntry>& entries);
nlohmann::json suiteJson(const std::vector<SuiteEntry>& entries);

}  // namespace emu
