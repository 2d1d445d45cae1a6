// The device answers a proof may leave free (--symbolic): the print-level mask's CMOS
// bytes, the log device's BAR 0 on a path earlier firmware set up, the log area's write
// index, and a UART line status that stays not ready for some polls before it turns ready.
// The board stays the one concrete model; a free answer is a term in its place, and the
// path's own copy of what the module stored back (the write index) lives here.
#pragma once

#include <z3++.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SymMemory.h"
#include "Value.h"
#include "prove/Prove.h"

namespace prove {

struct State;

// The free answers of one proof: terms every path shares.
struct DeviceTerms {
  explicit DeviceTerms(z3::context& ctx);
  std::array<z3::expr, 4> cmos;  // CMOS 0x7A..0x7D, 8 bits each
  z3::expr logIndex;             // the write index the area holds at the start, 32 bits
  z3::expr bar0;                 // BAR 0 as earlier firmware left it, 32 bits
};

// A path as it was at an LSR poll, in all that decides where it may go from there (its
// board accesses, calls and outcomes only grow, so their counts stand for them).
struct PollMark {
  std::array<Val, 16> gpr;
  std::array<std::array<Val, 2>, 16> xmm;
  Val cf, zf, sf, of;
  bool df = false;
  uint32_t mxcsr = 0;
  std::vector<uint64_t> frames;
  SymMemory memory;
  size_t boardEvents = 0, outcomes = 0, calls = 0;
  bool bar0Written = false;
  std::optional<Val> logIndex;
};

// What one path has made of them.
struct DeviceState {
  std::optional<Val> logIndex;  // the write index as the path last stored it (unset: the free one)
  bool bar0Written = false;     // the path programmed BAR 0 itself: the board decodes from then on
  // The LSR wait the path is in: the poll instruction and port, how many polls were
  // answered not ready, and the path as it was at the last of them.
  uint64_t pollAt = 0;
  uint16_t pollPort = 0;
  unsigned notReady = 0;
  std::shared_ptr<const PollMark> pollStart;
  unsigned slowUarts = 0;  // bit i: UART i answered not ready at least once
  bool subsumed = false;   // back at the poll as it was: every way on is already explored
};

// "free device answers: cmos, lsr (...)" for the report; "" when none is free.
std::string symbolicDevicesText(const SymbolicDevices& devices);
// Paths merge only where they made the same of the free answers (the write index aside,
// which becomes a choice).
bool sameDeviceHistory(const DeviceState& a, const DeviceState& b);
void mergeDevices(const Terms& t, const Val& chooseA, DeviceState& a, const DeviceState& b);

}  // namespace prove
