// A fuzz input of the image target written out as the scenario file it stands for, so a
// finding becomes a shipped scenario that the emulator's --all runs and a debugger can
// step through. Every setting is written out, not only those off their defaults, and the
// text is read back and checked to give the same load before it is handed out.
#pragma once

#include <cstdint>
#include <string>

#include "Support/LoadCase.h"

namespace fuzz {

// The scenario's JSON text; `budget` is the instruction budget the target gave the load.
// Throws std::runtime_error naming what a scenario file cannot express (a decoy
// configuration table) or what did not read back the same.
std::string scenarioText(const LoadCase& load, uint64_t budget, const std::string& description);

}  // namespace fuzz
