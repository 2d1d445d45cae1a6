// A run's facts judged against a scenario's expectation. What the expectation leaves out
// is not checked, except that the run must return (a hang, a crash, a guard stop or a
// stack overflow fails unless expect.outcome names it) and leave no SMM core violation
// (unless expect.violations counts them).
#pragma once

#include <string>
#include <vector>

#include "emu/report/RunFacts.h"
#include "emu/scenario/Scenario.h"

namespace emu {

struct Verdict {
  bool pass = true;
  std::vector<std::string> failures;
};

Verdict judge(const Scenario& scenario, const RunFacts& facts);

}  // namespace emu
