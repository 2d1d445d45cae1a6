// What a debugger attached to a GuestMachine hears of a run. The machine calls these from
// inside the engine, where the processor's registers and memory can be read and written
// through it; each call may block while a client looks around.
#pragma once

#include <cstdint>

namespace emu {

struct Stop;

class DebugHook {
 public:
  virtual ~DebugHook() = default;
  // Before the instruction at `rip` runs. false ends the run there.
  virtual bool beforeInstruction(uint64_t rip) = 0;
  // The INT3 at `rip` has run: the processor's RIP is past it.
  virtual void breakpointInstruction(uint64_t rip) = 0;
  // A guest data access at `address`, before it happens.
  virtual void dataAccess(bool write, uint64_t address, unsigned size) = 0;
  // The run stops with `stop` (a guard, the budget, an exception): the last look at it.
  virtual void stopping(const Stop& stop) = 0;
};

}  // namespace emu
