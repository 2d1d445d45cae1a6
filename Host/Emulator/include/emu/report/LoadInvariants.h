// What every load of the image must leave behind, whatever its scenario and faults: it
// returns (a stuck transmitter may instead wait without end, as the module is built to),
// the guard refused nothing, the module read no pool bytes that nothing wrote, and the SMM
// core's state passes sim::checkLoad. The fault
// matrix judges each of its rows by these, as the fuzz targets judge each input.
#pragma once

#include <string>
#include <vector>

#include "emu/load/SmmLoad.h"

namespace emu {

// One line per broken invariant; none when the load was sound.
std::vector<std::string> brokenLoadInvariants(const SmmLoad& load);
// The reads of uninitialised pool a load answers for: all of them, unless an injected
// success served nothing (the module then reads what it was told was written).
std::vector<std::string> uninitialisedReadsJudged(const SmmLoad& load);

}  // namespace emu
