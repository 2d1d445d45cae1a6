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
// The records of the list a model of the path describes. For a list of any length: the
// records its walks found, in the order found, then the one an iteration in progress runs
// on; each walk then stops where the path's did (an earlier record has another name).
std::vector<HobRecords::ConcreteRecord> listRecords(Executor& ex, const State& s, const z3::model& model);
std::string counterexampleScenario(Executor& ex, const State& s, const std::string& broken, const z3::model& model);

}  // namespace prove
