// The x86-64 registers a GDB remote client sees, in the order of its 'g' packet and of the
// target description: the general registers, RIP, RFLAGS and the segments, the x87 and SSE
// state, then the FS and GS bases (the layout gdb's amd64 target expects).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace emu {

struct GdbRegister {
  const char* name;
  unsigned bits;
  int unicornId;
  const char* type;     // a target description type
  const char* feature;  // the target description feature it belongs to
};

std::span<const GdbRegister> gdbRegisters();
// The register number of RIP, RSP and RBP (expedited in stop replies).
unsigned gdbRipRegister();
unsigned gdbRspRegister();
unsigned gdbRbpRegister();
// target.xml for qXfer:features:read.
const std::string& gdbTargetXml();

}  // namespace emu
