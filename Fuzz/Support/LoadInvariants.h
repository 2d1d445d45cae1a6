// What every load must leave behind, whatever the board, the HOB list and the faults:
// no misuse of the SMM core, a status the module can return, and a protocol database
// that holds only true copies of the HOBs' blocks, in the module's order and on its
// handles. With no fault injected the outcome is known exactly (status, which blocks,
// what stays allocated) and is checked exactly.
#pragma once

#include <cstdint>
#include <string>

#include "LoadCase.h"
#include "sim/Memory.h"
#include "sim/smm/SmmCore.h"

namespace fuzz {

// The first broken invariant as one line, or "" when the load was sound.
std::string checkLoad(const LoadCase& load, const sim::SmmCore& core, const sim::Memory& memory, uint64_t status);

// Prints "fuzz invariant broken: <reason> (<case summary>)" and aborts: the fuzzer
// records the input as a crash.
[[noreturn]] void failInvariant(const std::string& reason, const LoadCase& load);

}  // namespace fuzz
