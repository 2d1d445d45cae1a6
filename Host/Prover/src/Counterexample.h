// A broken property as a scenario file: the list the solver found, the service outcomes
// of the path, and in `expect` what the reference walk says the module should have done
// on them, so that replaying it with --scenario fails on the image that broke it.
#pragma once

#include <string>

#include "Executor.h"
#include "sim/smm/HobBuilder.h"

namespace prove {

// The list a model describes, as the SMM core is given it.
sim::HobBuilder hobListOf(const std::vector<HobRecords::ConcreteRecord>& records);
std::string counterexampleScenario(Executor& ex, const State& s, const std::string& broken, const z3::model& model);

}  // namespace prove
