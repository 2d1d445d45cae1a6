#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include "emu/base/EfiStatus.h"
#include "emu/base/Text.h"
#include "emu/report/TextReport.h"
#include "text/Printable.h"

namespace emu {

namespace {

constexpr size_t kBytesPerLine = 32;

template <class Range, class Show>
std::string listed(const Range& items, const char* separator, Show show) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : separator) + show(item);
  return out;
}

void writeHeader(std::ostream& out, const RunFacts& f) {
  out << imageName(f) << " load on the emulated board: " << f.scenario;
  if (!f.description.empty()) out << " (" << f.description << ")";
  out << "\n\nimage         " << f.imagePath << ": preferred base " << hex(f.preferredBase) << ", loaded at "
      << hex(f.loadBase) << " (" << hex(f.imageSize) << " bytes), " << f.relocations << " relocations applied, "
      << f.rdmsrSites << " RDMSR site(s)\n";
  if (f.stop.kind == StopKind::Returned) {
    out << "result        returned " << statusName(f.status) << " (" << hex(f.status) << ")\n";
  } else {
    out << "result        STOPPED (" << stopKindName(f.stop.kind) << "): " << f.stop.message << "\n";
  }
}

void writeProtocols(std::ostream& out, const RunFacts& f) {
  out << "\nprotocols     " << (f.handles.empty() ? "none installed" : std::to_string(f.handles.size()) + " handle(s)")
      << "\n";
  for (const auto& handle : f.handles) {
    out << "  handle " << hex(handle.handle) << "\n";
    for (const auto& p : handle.protocols) {
      out << "    " << p.name << " " << p.guid << "\n      interface " << hex(p.interface) << ", " << p.bytes.size()
          << " bytes:\n";
      for (size_t at = 0; at < p.bytes.size(); at += kBytesPerLine) {
        const auto first = p.bytes.begin() + static_cast<std::ptrdiff_t>(at);
        const auto last = p.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(p.bytes.size(), at + kBytesPerLine));
        out << "        " << hexBytes(std::vector<uint8_t>(first, last)) << "\n";
      }
    }
  }
}

void writePool(std::ostream& out, const RunFacts& f) {
  out << "\nSMRAM pool    " << f.livePool.size() << " live allocation(s), " << f.poolFrees.size() << " free(s), "
      << f.violationCount << " violation(s)"
      << (f.violationCount > f.violations.size() ? " (the first " + std::to_string(f.violations.size()) + " shown)"
                                                 : "")
      << (f.uninitialisedReads.empty()
              ? ""
              : ", " + std::to_string(f.uninitialisedReads.size()) + " read(s) of uninitialised pool")
      << "\n";
  for (const auto& block : f.livePool) {
    out << "  live   " << hex(block.address) << " " << block.size << " bytes, pool type " << block.poolType << "\n";
  }
  for (const auto& block : f.poolFrees) out << "  freed  " << hex(block.address) << " " << block.size << " bytes\n";
  for (const auto& v : f.violations) out << "  VIOLATION " << v << "\n";
  for (const auto& read : f.uninitialisedReads) out << "  UNINITIALISED " << read << "\n";
  out << "services      "
      << listed(f.serviceCalls, ", ", [](const auto& call) { return fmt::format("{} x{}", call.first, call.second); })
      << "\n";
}

std::string callerName(const CallFacts& call) {
  return call.caller.symbol.empty() ? call.caller.text() : call.caller.symbol;
}

void writeCalls(std::ostream& out, const RunFacts& f, bool all) {
  const size_t shown = all ? f.calls.size() : std::min(f.calls.size(), kCompactCallsShown);
  out << "calls         " << f.callCount << " service call(s) in order";
  if (f.callCount > f.calls.size()) out << " (the first " << f.calls.size() << " kept)";
  if (!all) out << "; --calls shows each with its arguments decoded and its caller's source line";
  out << "\n";
  for (size_t i = 0; i < shown; ++i) {
    const CallFacts& c = f.calls[i];
    if (!all) {
      out << fmt::format("  #{:<3} {} -> {}  from {}\n", c.number, callSignature(c, true), callResult(c, true),
                         callerName(c));
      continue;
    }
    out << fmt::format("  #{:<3} {:.3f} us  {} {}\n       {}\n       -> {}\n       from {}\n", c.number,
                       static_cast<double>(c.timeNs) / 1e3, c.kind, c.slot, callSignature(c), callResult(c),
                       c.caller.text());
  }
  if (shown < f.calls.size()) out << "  ... " << f.calls.size() - shown << " more\n";
  out << "\n";
}

void writeDevices(std::ostream& out, const RunFacts& f) {
  for (const auto& u : f.uarts) {
    out << "UART " << hex(u.port) << "    ";
    if (!u.present) {
      out << "absent\n";
      continue;
    }
    out << u.baud << " baud " << u.format << " (divisor " << u.divisor << "), FIFOs " << (u.fifoEnabled ? "on" : "off")
        << ", " << (u.answersAt ? "answering at " + hex(*u.answersAt) : std::string("not reachable")) << ", "
        << u.transcript.size() << " bytes sent" << (u.lost ? ", " + std::to_string(u.lost) + " lost" : "") << "\n"
        << "  \"" << text::printable(u.transcript) << "\"\n";
  }
  out << "transcripts   " << (f.uartsIdentical ? "identical" : "DIFFER") << "\n";
  out << "Super I/O     ";
  if (!f.superIoPresent)
    out << "absent";
  else
    out << listed(f.superIo, "; ", [](const LogicalDeviceFacts& ld) {
      return fmt::format("logical device {} {} base {:#x} IRQ {}", ld.number, ld.active ? "active" : "inactive",
                         ld.base, ld.irq);
    });
  out << "\nmemory log    " << f.logNote << "\n";
  if (f.logText) out << "  \"" << text::printable(f.logShown) << "\"\n";
}

void writeBreakpoints(std::ostream& out, const RunFacts& f) {
  auto codes = [](const std::vector<PortWrite>& list) {
    return list.empty()
               ? std::string("none")
               : listed(list, ", ", [](const PortWrite& w) { return fmt::format("{:#x} on {:#x}", w.value, w.port); });
  };
  out << "\nbreakpoints   " << f.breakpointCount;
  if (f.breakpointCount > f.breakpoints.size()) out << " (the first " << f.breakpoints.size() << " shown)";
  out << "\n";
  for (const auto& bp : f.breakpoints) {
    out << "  INT3 at " << bp.place.text() << ", " << milliseconds(bp.timeNs)
        << "; port codes just before: " << codes(bp.portCodesBefore) << "; after: " << codes(bp.portCodesAfter) << "\n";
  }
}

void writeRun(std::ostream& out, const RunFacts& f) {
  // The calls sit among the accesses by how many accesses came before each.
  size_t nextCall = 0;
  auto callsBefore = [&](uint64_t access) {
    for (; nextCall < f.calls.size() && f.calls[nextCall].accessIndex <= access; ++nextCall) {
      const CallFacts& c = f.calls[nextCall];
      if (c.accessIndex < f.traceDropped) continue;
      out << fmt::format("  {:>10.3f} us  CALL #{} {} -> {}  from {}\n", static_cast<double>(c.timeNs) / 1e3, c.number,
                         callSignature(c, true), callResult(c, true), c.caller.text());
    }
  };
  out << "accesses      " << listed(f.accessCounts, ", ", [](const auto& count) {
    return fmt::format("{} {}", count.first, count.second);
  });
  out << "\ninstructions  " << f.instructions << "\nstack         " << f.stackHighWater << " of " << f.stackSize
      << " bytes used (high-water mark)\nmodeled time  " << milliseconds(f.modeledTimeNs) << "\n";
  if (!f.trace.empty()) {
    out << "\naccess trace (" << f.trace.size();
    if (f.traceDropped) out << ", the most recent; " << f.traceDropped << " earlier accesses not kept";
    out << ")\n";
    // Virtual time, the access, the device that took it, the instruction that made it; the
    // service calls in between.
    for (size_t i = 0; i < f.trace.size(); ++i) {
      const TraceRow& row = f.trace[i];
      callsBefore(f.traceDropped + i);
      out << fmt::format("  {:>10.3f} us  {:<34} {:<12} {}", static_cast<double>(row.timeNs) / 1e3, row.access,
                         row.device.empty() ? "-" : row.device, row.place ? row.place->text() : "")
          << "\n";
    }
    callsBefore(~uint64_t{0});
  }
}

}  // namespace

std::string textReport(const RunFacts& f, const std::optional<Verdict>& verdict, bool allCalls) {
  std::ostringstream out;
  writeHeader(out, f);
  writeProtocols(out, f);
  writePool(out, f);
  writeCalls(out, f, allCalls);
  writeDevices(out, f);
  writeBreakpoints(out, f);
  writeRun(out, f);
  if (verdict) {
    out << "\nverdict       " << (verdict->pass ? "PASS" : "FAIL") << "\n";
    for (const auto& why : verdict->failures) out << "  " << why << "\n";
  }
  return out.str();
}

}  // namespace emu
