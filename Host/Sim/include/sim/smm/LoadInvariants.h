// What every load must leave behind, whatever the board, the HOB list and the faults:
// no misuse of the SMM core, a status the module can return, and a protocol database
// that holds only true copies of the HOBs' blocks, in the module's order and on its
// handles. With no fault injected the outcome is known exactly (status, which blocks,
// what stays allocated) and is checked exactly; with faults, a failed load has freed what
// it allocated unless a failed free kept it. The fuzz targets and the emulator's fault
// matrix judge every load by these.
#pragma once

#include <cstdint>
#include <string>

#include "sim/Memory.h"
#include "sim/smm/SmmCore.h"

namespace sim {

// The first broken invariant as one line, or "" when the load was sound. `given` is what
// the SMM core was set up with (its HOB list and faults); `memory` reads the module's.
std::string checkLoad(const SmmCoreConfig& given, const SmmCore& core, const Memory& memory, uint64_t status);

}  // namespace sim
