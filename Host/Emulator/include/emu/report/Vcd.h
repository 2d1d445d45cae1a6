// A Value Change Dump of what a logic analyser on the board would capture: each UART's
// transmit line, bit by bit at the rate its divisor set, and the diagnostic ports as buses.
// Times are the simulated machine's virtual clock; the timescale is 1 ns.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sim/lpc/DiagnosticPorts.h"
#include "sim/lpc/Uart16550.h"

namespace sim {
class Platform;
}

namespace emu {

// One serial transmit line: idle high, start bit low, data bits LSB first, parity, stop bits.
struct VcdSerialLine {
  std::string name;
  std::vector<sim::TransmittedByte> characters;
};

// A port written with codes: the bus holds each value from its write on.
struct VcdBus {
  std::string name;
  unsigned width;  // bits
  std::vector<sim::PortEvent> writes;
};

struct VcdCapture {
  std::vector<VcdSerialLine> lines;
  std::vector<VcdBus> buses;
  uint64_t endNs = 0;  // last time in the dump (the capture runs at least this long)
};

// What the board's UARTs and diagnostic ports did, once the UARTs have drained.
VcdCapture captureBoard(sim::Platform& platform);

void writeVcd(std::ostream& out, const VcdCapture& capture);

// Written whole or not at all, never replacing a device or a link (files::writeOutputFile).
// Throws LoadError naming the path when it cannot be written.
void writeVcdFile(const std::string& path, const VcdCapture& capture);

}  // namespace emu
