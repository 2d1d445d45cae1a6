// One path through the image: the processor, the path's memory and SMM core, the board
// accesses made so far (the board is one shared instance, brought to a path's state by
// replaying them), the service outcomes chosen and the path condition.
#pragma once

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DeviceAnswers.h"
#include "SymMemory.h"
#include "Value.h"
#include "sim/smm/SmmCore.h"

namespace prove {

// A board access, as the path made it, so another path's board can be rebuilt.
struct BoardEvent {
  enum Kind : uint8_t { PortRead, PortWrite, MmioRead, MmioWrite, MsrRead, Breakpoint } kind;
  unsigned width;
  uint64_t address, value;
};

// A served call whose status is left free among success and the warnings (--services
// symbolic): a counterexample's model says which.
struct FreeStatus {
  sim::Service service;
  unsigned call;
  z3::expr status;  // 64 bits
};

// A service call answered otherwise than by serving it, as a fault of the SMM core model.
struct ChosenOutcome {
  sim::Fault fault;
  std::string text;  // "SmmAllocatePool call 2: EFI_OUT_OF_RESOURCES, stale pointer"
};

// A GUID-HOB walk the path went through by its summary: the block whose name it looked
// for, and the walked record it stopped at (named so when found; else one ending the walk).
struct Walk {
  unsigned block, record;
  bool found;
  bool operator==(const Walk&) const = default;
};

struct State {
  std::array<Val, 16> gpr;                 // RAX..R15 in encoding order
  std::array<std::array<Val, 2>, 16> xmm;  // low and high quadword
  Val cf, zf, sf, of;                      // 1 bit each
  bool df = false;
  uint32_t mxcsr = 0x1F80;
  uint64_t rip = 0;
  SymMemory memory;
  std::shared_ptr<sim::SmmCore> core;  // copied on fork
  std::vector<BoardEvent> board;
  std::vector<ChosenOutcome> outcomes;
  std::vector<FreeStatus> freeStatuses;
  DeviceState devices;                         // what the path made of the free device answers
  std::vector<z3::expr> condition;             // the path condition, a conjunction
  std::map<unsigned, uint64_t> lengthAtLeast;  // record -> bytes its length is proven to hold
  uint64_t instructions = 0;
  std::vector<uint64_t> frames;  // entry of each function called and not yet returned from
  uint64_t merged = 1;           // paths this state stands for
  std::vector<Walk> walks;
  // While one iteration of a walk is run: the walked record it runs on, and the RSP at the
  // loop head (the stack below it is the iteration's scratch) with the bytes written there.
  int walking = -1;
  uint64_t scratchTop = 0;
  std::set<uint64_t> scratchWritten;
  // Where the search last resumed it from a merge point: it does not wait there again.
  uint64_t resumedAt = 0, resumedAfter = ~uint64_t{0};

  State fork() const {
    State copy = *this;
    copy.core = std::make_shared<sim::SmmCore>(*core);
    return copy;
  }
};

}  // namespace prove
