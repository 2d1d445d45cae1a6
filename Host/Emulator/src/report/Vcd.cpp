#include "emu/report/Vcd.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "emu/base/OutputFile.h"
#include "emu/image/PeImage.h"
#include "sim/board/Platform.h"

namespace emu {

namespace {

struct Change {
  uint64_t timeNs;
  size_t signal;  // index into the dump's signals
  uint64_t value;
};

// Where each bit of one character starts: the model gives the character's start and end on
// the wire, so the bit edges are spread evenly between them (1.5 stop bits included).
void serialChanges(const sim::TransmittedByte& character, size_t signal, std::vector<Change>& changes) {
  const sim::LineSettings& line = character.line;
  std::vector<unsigned> bits;  // levels, in half-bit units for the stop bits' sake
  auto put = [&](unsigned level, unsigned halves) { bits.insert(bits.end(), halves, level); };
  put(0, 2);  // start bit
  unsigned ones = 0;
  for (unsigned i = 0; i < line.dataBits; ++i) {
    const unsigned bit = (character.value >> i) & 1u;
    ones += bit;
    put(bit, 2);
  }
  switch (line.parity) {
    case 'O':
      put((ones & 1u) ? 0 : 1, 2);
      break;
    case 'E':
      put(ones & 1u, 2);
      break;
    case 'M':
      put(1, 2);
      break;
    case 'S':
      put(0, 2);
      break;
    default:
      break;
  }
  const unsigned stopHalves = line.stopBits == 1 ? 2 : (line.dataBits == 5 ? 3 : 4);
  put(1, stopHalves);
  const uint64_t span = character.endNs - character.startNs;
  for (size_t i = 0; i < bits.size(); ++i) {
    if (i > 0 && bits[i] == bits[i - 1]) continue;
    changes.push_back({character.startNs + span * i / bits.size(), signal, bits[i]});
  }
}

// VCD identifiers: printable characters from '!' on.
std::string identifier(size_t index) {
  std::string id;
  do {
    id.push_back(static_cast<char>('!' + index % 94));
    index /= 94;
  } while (index != 0);
  return id;
}

}  // namespace

VcdCapture captureBoard(sim::Platform& platform) {
  VcdCapture capture;
  capture.endNs = platform.machine().clock().nowNs();
  static const char* const kLineNames[2] = {"uart_3f8_tx", "uart_2f8_tx"};
  for (unsigned index = 0; index < 2; ++index) {
    sim::Uart16550& uart = platform.uart(index);
    uart.drain();
    capture.lines.push_back({kLineNames[index], uart.transmitted()});
    if (!uart.transmitted().empty()) capture.endNs = std::max(capture.endNs, uart.transmitted().back().endNs);
  }
  const sim::DiagnosticPorts& diagnostics = platform.diagnostics();
  capture.buses.push_back({"post_code_cb0", 8, diagnostics.postCodes()});
  capture.buses.push_back({"marker_e8", 32, diagnostics.markers()});
  for (const auto& bus : capture.buses) {
    if (!bus.writes.empty()) capture.endNs = std::max(capture.endNs, bus.writes.back().timeNs);
  }
  return capture;
}

// The buses go out bit by bit ("post_code_cb0 [7]" and so on, a form every viewer groups
// back into a bus): Debian 12's logic-analyser importer stops reading a dump at the first
// change of a multi-bit vector, and with it every later UART character.
void writeVcd(std::ostream& out, const VcdCapture& capture) {
  const size_t lineCount = capture.lines.size();
  std::vector<size_t> busFirst;  // the signal index of each bus's bit 0
  size_t signals = lineCount;
  for (const auto& bus : capture.buses) {
    busFirst.push_back(signals);
    signals += bus.width;
  }

  out << "$version orvalisk-emu $end\n$timescale 1ns $end\n$scope module board $end\n";
  for (size_t i = 0; i < lineCount; ++i)
    out << "$var wire 1 " << identifier(i) << " " << capture.lines[i].name << " $end\n";
  for (size_t b = 0; b < capture.buses.size(); ++b) {
    for (unsigned bit = capture.buses[b].width; bit-- > 0;) {
      out << "$var wire 1 " << identifier(busFirst[b] + bit) << " " << capture.buses[b].name << " [" << bit
          << "] $end\n";
    }
  }
  out << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (size_t i = 0; i < signals; ++i) out << (i < lineCount ? "1" : "0") << identifier(i) << "\n";
  out << "$end\n";

  std::vector<Change> changes;
  for (size_t i = 0; i < lineCount; ++i) {
    for (const auto& character : capture.lines[i].characters) serialChanges(character, i, changes);
  }
  for (size_t b = 0; b < capture.buses.size(); ++b) {
    uint64_t previous = 0;
    for (const auto& write : capture.buses[b].writes) {
      for (unsigned bit = 0; bit < capture.buses[b].width; ++bit) {
        const uint64_t level = (write.value >> bit) & 1u;
        if (level != ((previous >> bit) & 1u)) changes.push_back({write.timeNs, busFirst[b] + bit, level});
      }
      previous = write.value;
    }
  }
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& a, const Change& b) { return a.timeNs < b.timeNs; });

  uint64_t now = 0;
  for (const auto& change : changes) {
    if (change.timeNs != now) {
      now = change.timeNs;
      out << "#" << now << "\n";
    }
    out << change.value << identifier(change.signal) << "\n";
  }
  // A closing time stamp so a viewer shows the last stop bit and the idle line after it.
  if (capture.endNs > now) out << "#" << capture.endNs << "\n";
}

void writeVcdFile(const std::string& path, const VcdCapture& capture) {
  writeOutputFile(path, "--vcd", [&](std::ostream& out) { writeVcd(out, capture); });
}

}  // namespace emu
