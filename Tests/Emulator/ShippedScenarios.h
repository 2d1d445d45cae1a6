// The scenario files the emulator ships, read in file name order.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "emu/scenario/Scenario.h"

inline std::vector<emu::Scenario> shippedScenarios() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(SCENARIO_DIR)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  std::vector<emu::Scenario> scenarios;
  scenarios.reserve(files.size());
  for (const auto& file : files) scenarios.push_back(emu::Scenario::fromFile(file));
  return scenarios;
}
