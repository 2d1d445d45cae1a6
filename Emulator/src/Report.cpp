/*
 * Gathers what a finished load left behind into RunFacts, checks those facts against a scenario's
 * expectations, and renders them as text or JSON. collectFacts is the one step that reads the
 * emulator, so it has to come after the run. judge, textReport and jsonReport then work from the
 * collected facts alone, apart from the scenario that judge compares them with. UART and log text
 * stays raw in the facts, which lets judge compare exact bytes; escape is applied where text is
 * printed.
 */
#include "emu/Report.h"

#include <MemoryLogReader.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "emu/EfiStatus.h"
#include "sim/DiagnosticPorts.h"
#include "sim/HobBuilder.h"
#include "sim/LogDevice.h"
#include "sim/SuperIo.h"
#include "sim/Uart16550.h"

namespace emu {

namespace {

using Json = nlohmann::json;

// Indexed by the platform's UART number, so the order here has to follow the platform's.
constexpr uint16_t kUartPorts[2] = {0x3F8, 0x2F8};
constexpr uint8_t kUartLogicalDevices[2] = {sim::SuperIo::kSerialALogicalDevice, sim::SuperIo::kSerialBLogicalDevice};
// Bytes shown for an interface that is not the start of a live pool block, where no size is known.
constexpr size_t kUnknownInterfaceBytes = 16;
constexpr size_t kPortCodesShown = 4;
// Bytes each data-block copy must hold, in block order. Scenario.cpp keeps the same table for
// building its typical HOBs, so both have to change together.
constexpr size_t kBlockSizes[3] = {248, 2, 10};

// Sixteen digits, the prefix and the terminator need 19 characters, so any 64-bit value fits.
// There is no zero padding: 0 gives "0x0".
std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// Spaces go between bytes only: {0x0a, 0xff} gives "0a ff", and an empty vector gives an empty
// string.
std::string hexBytes(const std::vector<uint8_t>& bytes) {
  std::string out;
  char text[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(text, sizeof text, "%02x", bytes[i]);
    if (i) out += ' ';
    out += text;
  }
  return out;
}

// Rounds to whole microseconds: 1234567 ns gives "1.235 ms".
std::string milliseconds(uint64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(ns) / 1e6);
  return text;
}

// Eight data bits, parity N and one stop bit give "8N1".
std::string lineFormat(const sim::LineSettings& line) {
  return std::to_string(line.dataBits) + line.parity + std::to_string(line.stopBits);
}

// The first GUID-extension HOB of a name in a HOB list, as the module's lookup walks it.
std::optional<std::vector<uint8_t>> hobData(const std::vector<uint8_t>& list, const sim::Guid& name) {
  size_t at = 0;
  // A record needs its 8-byte header inside the list. A list that lacks an end marker therefore
  // runs out here and counts as holding no match.
  while (at + 8 <= list.size()) {
    // Both header fields are little-endian, so the bytes 04 00 read as type 4.
    const uint16_t type = static_cast<uint16_t>(list[at] | list[at + 1] << 8);
    const uint16_t length = static_cast<uint16_t>(list[at + 2] | list[at + 3] << 8);
    // A length under 8 cannot even cover the header, and a length of 0 would keep the walk on the
    // same record forever.
    if (type == sim::HobBuilder::kEndOfList || length < 8) return std::nullopt;
    // The 24 bytes are the 8-byte header and the 16-byte GUID. The bounds test stands before
    // std::equal so that the name comparison stays inside the list. A record running past the end
    // is not a match, and the step below then ends the loop.
    if (type == sim::HobBuilder::kGuidExtension && length >= 24 && at + length <= list.size() &&
        std::equal(name.bytes.begin(), name.bytes.end(), list.begin() + static_cast<std::ptrdiff_t>(at + 8))) {
      // Only the part after the GUID is returned: a HobLength of 32 gives 8 data bytes, and one of
      // 24 gives an empty vector, which is still a match.
      return std::vector<uint8_t>(list.begin() + static_cast<std::ptrdiff_t>(at + 24),
                                  list.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    at += length;
  }
  return std::nullopt;
}

// The drain comes before anything is read, so that the transcript and the count of lost bytes both
// describe the UART after it. The returned values are positional and must keep the member order of
// UartFacts.
UartFacts uartFacts(sim::Platform& platform, unsigned index) {
  sim::Uart16550& uart = platform.uart(index);
  uart.drain();
  const sim::LineSettings line = uart.lineSettings();
  return {kUartPorts[index], uart.present(), uart.base(), uart.baudRate(), uart.divisor(), lineFormat(line),
          uart.fifoEnabled(), uart.transcript(), static_cast<uint64_t>(uart.lost().size())};
}

// Sets logText only when the log was decoded. In the other cases logNote tells why there is no
// text, and judge quotes that note when an expected text is missing.
void collectLog(sim::Platform& platform, RunFacts& facts) {
  sim::LogDevice& log = platform.logDevice();
  if (log.presenceWord() == sim::LogDevice::kAbsent) {
    facts.logNote = "no log area (presence word all ones)";
    return;
  }
  // An index beyond the data area is cut to its size, so the request below covers at most the
  // bytes before kDataOffset plus the full data area.
  const uint32_t index = std::min<uint32_t>(log.writeIndex(), sim::LogDevice::kDataAreaSize);
  const memlog::DecodeResult decoded = memlog::decodeMemoryLog(log.areaBytes(sim::LogDevice::kDataOffset + index));
  if (!decoded) {
    facts.logNote = "cannot decode: " + decoded.error;
    return;
  }
  facts.logText = decoded.log->text;
  facts.logNote = "presence word " + hex(decoded.log->presenceWord) + ", write index " + hex(decoded.log->writeIndex) +
                  (decoded.log->full ? " (full)" : "");
}

// Writes to the diagnostic ports (post codes, dead-loop markers) in [from, to), the last
// `kPortCodesShown` of them when `last`, else the first.
std::vector<std::string> portCodes(const std::vector<sim::Access>& trace, size_t from, size_t to, bool last) {
  std::vector<std::string> codes;
  // Entries from `from` up to but not including `to` are searched, and the trace's own size bounds
  // the loop as well.
  for (size_t i = from; i < to && i < trace.size(); ++i) {
    const sim::Access& a = trace[i];
    if (a.space == sim::Space::Port && a.isWrite() &&
        (a.address == sim::DiagnosticPorts::kPostCodePort || a.address == sim::DiagnosticPorts::kMarkerPort)) {
      codes.push_back(hex(a.value) + " on " + hex(a.address));
    }
  }
  // Trimming waits until all matches are known. Of six codes, `last` keeps the third to sixth, and
  // otherwise the first to fourth stay; both keep trace order.
  if (codes.size() > kPortCodesShown) {
    if (last) codes.erase(codes.begin(), codes.end() - kPortCodesShown);
    else codes.resize(kPortCodesShown);
  }
  return codes;
}

// Cuts the trace at each breakpoint's traceIndex and looks for port codes on both sides, but no
// further than the neighbouring breakpoints. With breakpoints at 10 and 30 in a trace of 50, the
// first gets [0, 10) and [10, 30), the second [10, 30) and [30, 50). Codes written between two
// breakpoints can thus appear under both.
void collectBreakpoints(SmmLoad& load, RunFacts& facts) {
  const sim::Machine& machine = load.platform().machine();
  const auto& trace = machine.trace().all();
  const auto& breakpoints = machine.breakpoints();
  for (size_t b = 0; b < breakpoints.size(); ++b) {
    const size_t from = b == 0 ? 0 : breakpoints[b - 1].traceIndex;
    const size_t to = b + 1 < breakpoints.size() ? breakpoints[b + 1].traceIndex : trace.size();
    const auto& bp = breakpoints[b];
    facts.breakpoints.push_back({bp.address, load.where(bp.address), bp.timeNs,
                                 portCodes(trace, from, bp.traceIndex, true), portCodes(trace, bp.traceIndex, to, false)});
  }
}

}  // namespace

// Leaves only printable ASCII, so byte 0x1B becomes \x1b and a UTF-8 character is escaped byte by
// byte. The backslash is doubled to keep a real one distinct from an escape. Bytes are read as
// unsigned char because a negative char would be sign-extended when formatted with %02x.
std::string escape(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char text[8];
          std::snprintf(text, sizeof text, "\\x%02x", c);
          out += text;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// Copies everything the reports need, so they can be made without asking the emulator again. The
// trace is filled only when withTrace is set, since it adds one line for each access.
RunFacts collectFacts(SmmLoad& load, const Scenario& scenario, bool withTrace) {
  RunFacts facts{};
  facts.scenario = scenario.name;
  facts.description = scenario.description;
  facts.imagePath = load.options().imagePath;
  facts.preferredBase = load.image().preferredBase();
  facts.loadBase = load.imageBase();
  facts.imageSize = load.image().sizeOfImage();
  facts.relocations = load.image().relocationCount();
  facts.rdmsrSites = load.rdmsrSites();
  facts.stop = load.stop();
  facts.status = load.status();

  const sim::SmmCore& core = load.core();
  // Has to be filled before the handles, because their loop looks up interface sizes in it.
  facts.livePool = core.liveSmramPool();
  facts.poolFrees = core.smramFrees();
  facts.violations = core.violations();
  for (const auto& record : core.handles()) {
    HandleFacts handle{record.handle, {}};
    for (const auto& protocol : record.protocols) {
      // The size is replaced only when the interface is exactly the start of a live block. A
      // pointer into the middle of a block, or to memory outside the pool, keeps the 16-byte
      // default.
      size_t size = kUnknownInterfaceBytes;
      for (const auto& block : facts.livePool) {
        if (block.address == protocol.interface) size = block.size;
      }
      std::vector<uint8_t> bytes;
      // One bad pointer must not cost the whole report: uncaught, the GuestFault would leave
      // collectFacts and lose the facts gathered so far.
      try {
        bytes = load.guestBytes(protocol.interface, size);
      } catch (const GuestFault&) {
        // An interface pointer into unmapped memory: reported without bytes.
      }
      handle.protocols.push_back({sim::guidName(protocol.guid), protocol.guid.str(), protocol.interface, bytes});
    }
    facts.handles.push_back(std::move(handle));
  }
  for (const auto& spec : sim::services()) {
    // Services that were not called are left out. judge depends on this, as it fails a service in
    // servicesNotCalled merely for being listed.
    if (unsigned n = core.callCount(spec.service)) facts.serviceCalls.emplace_back(spec.name, n);
  }

  sim::Platform& platform = load.platform();
  // Both entries are added even for an absent UART, because the next line and judge index the
  // vector directly.
  for (unsigned i = 0; i < 2; ++i) facts.uarts.push_back(uartFacts(platform, i));
  // Compared as raw bytes after both drains. Two UARTs that sent nothing count as identical.
  facts.uartsIdentical = facts.uarts[0].transcript == facts.uarts[1].transcript;
  facts.superIoPresent = platform.config().superIo.present;
  // Collected whether or not the chip is present. Without it textReport leaves these entries out,
  // while jsonReport lists them beside "present": false.
  for (uint8_t ldn : kUartLogicalDevices) {
    const sim::SuperIo& superIo = platform.superIo();
    facts.superIo.push_back({ldn, superIo.active(ldn), superIo.base(ldn), superIo.irq(ldn)});
  }
  collectLog(platform, facts);
  collectBreakpoints(load, facts);

  const sim::Machine& machine = platform.machine();
  for (const auto& [device, count] : machine.accessCounts()) facts.accessCounts.emplace_back(device, count);
  facts.instructions = load.instructions();
  facts.stackHighWater = load.stackHighWater();
  facts.stackSize = layout::kStackSize;
  facts.modeledTimeNs = machine.clock().nowNs();
  if (withTrace) {
    // The device name follows two spaces, and an access with an empty device name ends after its
    // description.
    for (const auto& access : machine.trace().all()) {
      facts.trace.push_back(sim::describe(access) + (access.device.empty() ? "" : "  " + std::string(access.device.name())));
    }
  }
  return facts;
}

// Checks only the expectations that are set and goes on after a mismatch, so one run shows all its
// failures. A failure clears pass; with none, pass keeps the value Verdict starts with.
Verdict judge(const Scenario& scenario, const RunFacts& facts) {
  Verdict verdict;
  const Expectation& e = scenario.expect;
  auto fail = [&](std::string why) {
    verdict.pass = false;
    verdict.failures.push_back(std::move(why));
  };
  const std::string outcome = stopKindName(facts.stop.kind);
  // The stop message goes into the failure text, since the outcome word alone does not tell where
  // or why the run ended.
  if (e.outcome && *e.outcome != outcome) fail("outcome " + outcome + ", expected " + *e.outcome + " (" + facts.stop.message + ")");
  if (e.status) {
    // A status means something only after a normal return. For any other stop the expectation
    // fails outright, and facts.status is not compared.
    if (facts.stop.kind != StopKind::Returned) {
      fail("no status (the run ended " + outcome + "), expected " + statusName(*e.status));
    } else if (facts.status != *e.status) {
      fail("status " + statusName(facts.status) + ", expected " + statusName(*e.status));
    }
  }
  if (e.handles) {
    // Handles and their protocols keep the order in which they were collected, and the comparison
    // is exact: a different order or an additional handle fails. Names can be compared as strings
    // because parseExpect and collectFacts both take them from sim::guidName.
    std::vector<std::vector<std::string>> seen;
    for (const auto& handle : facts.handles) {
      seen.emplace_back();
      for (const auto& protocol : handle.protocols) seen.back().push_back(protocol.name);
    }
    if (seen != *e.handles) {
      // Two handles, the first with two protocols, print as "[a, b][c]".
      auto show = [](const std::vector<std::vector<std::string>>& handles) {
        std::string text;
        for (const auto& h : handles) {
          text += "[";
          for (size_t i = 0; i < h.size(); ++i) text += (i ? ", " : "") + h[i];
          text += "]";
        }
        return text.empty() ? std::string("no handles") : text;
      };
      fail("handles " + show(seen) + ", expected " + show(*e.handles));
    }
  }
  // An explicit false acts like a missing key: the copies are then not compared.
  if (e.copiesMatchHobs.value_or(false)) {
    const sim::Guid hobs[3] = {sim::guids::dataBlock1Hob(), sim::guids::dataBlock2Hob(), sim::guids::dataBlock3Hob()};
    const sim::Guid protocols[3] = {sim::guids::dataBlock1Protocol(), sim::guids::dataBlock2Protocol(),
                                    sim::guids::dataBlock3Protocol()};
    // The index b ties together a HOB name, a protocol and a size, so the three tables must share
    // one order. A block whose protocol is not installed passes here; a missing protocol is caught
    // by the handles expectation.
    for (int b = 0; b < 3; ++b) {
      for (const auto& handle : facts.handles) {
        for (const auto& protocol : handle.protocols) {
          if (protocol.guid != protocols[b].str()) continue;
          const auto data = hobData(scenario.smmCore.hobList, hobs[b]);
          // The HOB may hold more than the block needs but not less. This test also keeps
          // std::equal below from reading past the HOB's data.
          if (!data || data->size() < kBlockSizes[b]) {
            // The copy must have the block's exact size and match the HOB's first bytes: a HOB
            // with 256 data bytes needs a 248-byte interface equal to its first 248. An interface
            // outside the pool carries 16 bytes, or none if unreadable, and fits none of the three
            // sizes.
            fail(protocol.name + " installed without a HOB holding " + std::to_string(kBlockSizes[b]) + " data bytes");
          } else if (protocol.bytes.size() != kBlockSizes[b] ||
                     !std::equal(protocol.bytes.begin(), protocol.bytes.end(), data->begin())) {
            fail(protocol.name + " interface holds " + std::to_string(protocol.bytes.size()) + " bytes [" +
                 hexBytes(protocol.bytes) + "], not the HOB's first " + std::to_string(kBlockSizes[b]));
          }
        }
      }
    }
  }
  if (e.liveSmramAllocations && facts.livePool.size() != *e.liveSmramAllocations) {
    fail(std::to_string(facts.livePool.size()) + " live SMRAM allocations, expected " + std::to_string(*e.liveSmramAllocations));
  }
  if (e.smramFrees && facts.poolFrees.size() != *e.smramFrees) {
    fail(std::to_string(facts.poolFrees.size()) + " SMRAM frees, expected " + std::to_string(*e.smramFrees));
  }
  if (e.breakpoints && facts.breakpoints.size() != *e.breakpoints) {
    fail(std::to_string(facts.breakpoints.size()) + " breakpoints, expected " + std::to_string(*e.breakpoints));
  }
  if (e.uartsIdentical && facts.uartsIdentical != *e.uartsIdentical) {
    fail(std::string("UART transcripts ") + (facts.uartsIdentical ? "identical" : "differ"));
  }
  // Each text has to appear on both UARTs. The search uses the raw transcript; only the message is
  // escaped.
  for (const auto& text : e.uartContains) {
    for (const auto& uart : facts.uarts) {
      if (uart.transcript.find(text) == std::string::npos) fail("UART " + hex(uart.port) + " lacks \"" + escape(text) + "\"");
    }
  }
  // Looks at the first UART alone. Adding uartsIdentical to the scenario holds the second one to
  // the same text.
  if (e.uartEquals && facts.uarts[0].transcript != *e.uartEquals) {
    fail("UART 0x3f8 carries \"" + escape(facts.uarts[0].transcript) + "\", expected \"" + escape(*e.uartEquals) + "\"");
  }
  // A log that is absent or cannot be decoded is compared as empty text.
  const std::string log = facts.logText.value_or("");
  for (const auto& text : e.logContains) {
    if (log.find(text) == std::string::npos) fail("memory log lacks \"" + escape(text) + "\" (" + facts.logNote + ")");
  }
  if (e.logEquals && log != *e.logEquals) fail("memory log holds \"" + escape(log) + "\", expected \"" + escape(*e.logEquals) + "\"");
  for (const auto& name : e.servicesNotCalled) {
    for (const auto& [service, count] : facts.serviceCalls) {
      if (service == name) fail(name + " called " + std::to_string(count) + " times, expected never");
    }
  }
  if (e.unexpectedCalls) {
    // Stays 0 when the service is not listed, which is how collectFacts shows that it had no
    // calls.
    unsigned unexpected = 0;
    for (const auto& [service, count] : facts.serviceCalls) {
      if (service == sim::serviceName(sim::Service::Unexpected)) unexpected = count;
    }
    if (unexpected != *e.unexpectedCalls) fail(std::to_string(unexpected) + " calls through unexpected table slots");
  }
  // Only the first violation is quoted; the full list is in the reports.
  if (e.violations && facts.violations.size() != *e.violations) {
    fail(std::to_string(facts.violations.size()) + " SMM core violations" +
         (facts.violations.empty() ? std::string() : ": " + facts.violations.front()));
  }
  for (const auto& [device, expected] : e.accesses) {
    // A device missing from the counts is taken as having 0 accesses, which meets an expectation
    // of 0.
    uint64_t seen = 0;
    for (const auto& [name, count] : facts.accessCounts) {
      if (name == device) seen = count;
    }
    if (seen != expected) fail(std::to_string(seen) + " accesses to " + device + ", expected " + std::to_string(expected));
  }
  return verdict;
}

// Labels are padded to 14 characters to line up the values. The verdict section appears only when
// a verdict is passed in, so a run can also be printed without being judged.
std::string textReport(const RunFacts& f, const std::optional<Verdict>& verdict) {
  std::ostringstream out;
  out << "Orvalisk load on the emulated board: " << f.scenario;
  if (!f.description.empty()) out << " (" << f.description << ")";
  out << "\n\nimage         " << f.imagePath << ": preferred base " << hex(f.preferredBase) << ", loaded at "
      << hex(f.loadBase) << " (" << hex(f.imageSize) << " bytes), " << f.relocations << " relocations applied, "
      << f.rdmsrSites << " RDMSR site(s)\n";
  // The status is printed only for a run that returned; otherwise the stop kind and its message
  // take its place.
  if (f.stop.kind == StopKind::Returned) {
    out << "result        returned " << statusName(f.status) << " (" << hex(f.status) << ")\n";
  } else {
    out << "result        STOPPED (" << stopKindName(f.stop.kind) << "): " << f.stop.message << "\n";
  }

  out << "\nprotocols     " << (f.handles.empty() ? "none installed" : std::to_string(f.handles.size()) + " handle(s)")
      << "\n";
  for (const auto& handle : f.handles) {
    out << "  handle " << hex(handle.handle) << "\n";
    for (const auto& p : handle.protocols) {
      out << "    " << p.name << " " << p.guid << "\n      interface " << hex(p.interface) << ", " << p.bytes.size()
          << " bytes:\n";
      constexpr size_t kBytesPerLine = 32;
      // A 248-byte block takes seven full lines and one of 24 bytes. The std::min below ends the
      // last slice at the end of the data.
      for (size_t at = 0; at < p.bytes.size(); at += kBytesPerLine) {
        const auto first = p.bytes.begin() + static_cast<std::ptrdiff_t>(at);
        const auto last = p.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(p.bytes.size(), at + kBytesPerLine));
        out << "        " << hexBytes(std::vector<uint8_t>(first, last)) << "\n";
      }
    }
  }
  out << "\nSMRAM pool    " << f.livePool.size() << " live allocation(s), " << f.poolFrees.size() << " free(s), "
      << f.violations.size() << " violation(s)\n";
  for (const auto& block : f.livePool) {
    out << "  live   " << hex(block.address) << " " << block.size << " bytes, pool type " << block.poolType << "\n";
  }
  for (const auto& block : f.poolFrees) out << "  freed  " << hex(block.address) << " " << block.size << " bytes\n";
  for (const auto& v : f.violations) out << "  VIOLATION " << v << "\n";
  out << "services      ";
  for (size_t i = 0; i < f.serviceCalls.size(); ++i) {
    out << (i ? ", " : "") << f.serviceCalls[i].first << " x" << f.serviceCalls[i].second;
  }
  out << "\n\n";

  for (const auto& u : f.uarts) {
    out << "UART " << hex(u.port) << "    ";
    // Baud rate, format and transcript are skipped for an absent UART.
    if (!u.present) {
      out << "absent\n";
      continue;
    }
    out << u.baud << " baud " << u.format << " (divisor " << u.divisor << "), FIFOs " << (u.fifoEnabled ? "on" : "off")
        << ", " << (u.answersAt ? "answering at " + hex(*u.answersAt) : std::string("not reachable")) << ", "
        << u.transcript.size() << " bytes sent" << (u.lost ? ", " + std::to_string(u.lost) + " lost" : "") << "\n"
        << "  \"" << escape(u.transcript) << "\"\n";
  }
  out << "transcripts   " << (f.uartsIdentical ? "identical" : "DIFFER") << "\n";
  out << "Super I/O     ";
  if (!f.superIoPresent) out << "absent";
  // The presence test is part of the loop condition, so with no chip the line ends after "absent".
  for (size_t i = 0; f.superIoPresent && i < f.superIo.size(); ++i) {
    const auto& ld = f.superIo[i];
    // The casts to unsigned make the stream print numbers; a uint8_t would come out as a
    // character.
    out << (i ? "; " : "") << "logical device " << unsigned(ld.number) << " " << (ld.active ? "active" : "inactive")
        << " base " << hex(ld.base) << " IRQ " << unsigned(ld.irq);
  }
  out << "\nmemory log    " << f.logNote << "\n";
  if (f.logText) out << "  \"" << escape(*f.logText) << "\"\n";

  out << "\nbreakpoints   " << f.breakpoints.size() << "\n";
  for (const auto& bp : f.breakpoints) {
    out << "  INT3 at " << bp.where << ", " << milliseconds(bp.timeNs) << "; port codes just before: ";
    for (size_t i = 0; i < bp.portCodesBefore.size(); ++i) out << (i ? ", " : "") << bp.portCodesBefore[i];
    // An explicit "none" tells an empty search from a list that was cut off.
    if (bp.portCodesBefore.empty()) out << "none";
    out << "; after: ";
    for (size_t i = 0; i < bp.portCodesAfter.size(); ++i) out << (i ? ", " : "") << bp.portCodesAfter[i];
    if (bp.portCodesAfter.empty()) out << "none";
    out << "\n";
  }
  out << "accesses      ";
  for (size_t i = 0; i < f.accessCounts.size(); ++i) {
    out << (i ? ", " : "") << f.accessCounts[i].first << " " << f.accessCounts[i].second;
  }
  out << "\ninstructions  " << f.instructions << "\nstack         " << f.stackHighWater << " of " << f.stackSize
      << " bytes used (high-water mark)\nmodeled time  " << milliseconds(f.modeledTimeNs) << "\n";
  // Empty unless the trace was asked for in collectFacts, so ordinary reports have no trace
  // section.
  if (!f.trace.empty()) {
    out << "\naccess trace (" << f.trace.size() << ")\n";
    for (const auto& line : f.trace) out << "  " << line << "\n";
  }
  if (verdict) {
    out << "\nverdict       " << (verdict->pass ? "PASS" : "FAIL") << "\n";
    for (const auto& why : verdict->failures) out << "  " << why << "\n";
  }
  return out.str();
}

// Carries the facts as JSON for other programs. Addresses and counts stay plain numbers instead of
// hex text. A value that may be missing, such as answersAt or the log text, becomes null, whereas
// an empty trace and a missing verdict leave their keys out.
Json jsonReport(const RunFacts& f, const std::optional<Verdict>& verdict) {
  Json j;
  j["scenario"] = f.scenario;
  j["description"] = f.description;
  j["image"] = {{"path", f.imagePath}, {"preferredBase", f.preferredBase}, {"loadBase", f.loadBase},
                {"size", f.imageSize}, {"relocations", f.relocations}, {"rdmsrSites", f.rdmsrSites}};
  j["outcome"] = stopKindName(f.stop.kind);
  j["message"] = f.stop.message;
  if (f.stop.kind == StopKind::Returned) {
    j["status"] = {{"name", statusName(f.status)}, {"value", f.status}};
  } else {
    // The status key is present in either case, so readers can test it for null; stoppedAt is
    // added only for a run that did not return.
    j["status"] = nullptr;
    j["stoppedAt"] = f.stop.rip;
  }
  j["handles"] = Json::array();
  for (const auto& handle : f.handles) {
    Json protocols = Json::array();
    for (const auto& p : handle.protocols) {
      std::string bytes;
      // Joined without spaces, unlike in hexBytes: {0x0a, 0xff} gives "0aff".
      for (uint8_t b : p.bytes) {
        char text[4];
        std::snprintf(text, sizeof text, "%02x", b);
        bytes += text;
      }
      protocols.push_back({{"name", p.name}, {"guid", p.guid}, {"interface", p.interface}, {"bytes", bytes}});
    }
    j["handles"].push_back({{"handle", handle.handle}, {"protocols", protocols}});
  }
  Json pool = {{"live", Json::array()}, {"frees", Json::array()}, {"violations", f.violations}};
  for (const auto& b : f.livePool) pool["live"].push_back({{"address", b.address}, {"size", b.size}, {"poolType", b.poolType}});
  for (const auto& b : f.poolFrees) pool["frees"].push_back({{"address", b.address}, {"size", b.size}});
  j["smramPool"] = pool;
  // Created as an object first, so that a run without calls gives {} and not a missing key.
  j["serviceCalls"] = Json::object();
  for (const auto& [name, count] : f.serviceCalls) j["serviceCalls"][name] = count;
  j["uarts"] = Json::array();
  for (const auto& u : f.uarts) {
    // The transcript is escaped before it enters the JSON, because a UART can send any byte and
    // nlohmann's dump throws by default on text that is not valid UTF-8. Serializing doubles the
    // backslashes again, so a line feed appears as \\n in the output.
    j["uarts"].push_back({{"port", u.port}, {"present", u.present}, {"baud", u.baud}, {"divisor", u.divisor},
                          {"format", u.format}, {"fifoEnabled", u.fifoEnabled}, {"transcript", escape(u.transcript)},
                          {"answersAt", u.answersAt ? Json(*u.answersAt) : Json(nullptr)}, {"lost", u.lost}});
  }
  j["uartsIdentical"] = f.uartsIdentical;
  j["superIo"] = {{"present", f.superIoPresent}, {"logicalDevices", Json::array()}};
  for (const auto& ld : f.superIo) {
    j["superIo"]["logicalDevices"].push_back({{"number", ld.number}, {"active", ld.active}, {"base", ld.base}, {"irq", ld.irq}});
  }
  // Escaped for the same reason as the UART transcripts; null tells a log without text from an
  // empty one.
  j["memoryLog"] = {{"note", f.logNote}, {"text", f.logText ? Json(escape(*f.logText)) : Json(nullptr)}};
  j["breakpoints"] = Json::array();
  for (const auto& bp : f.breakpoints) {
    j["breakpoints"].push_back({{"address", bp.address}, {"where", bp.where}, {"timeNs", bp.timeNs},
                                {"portCodesBefore", bp.portCodesBefore}, {"portCodesAfter", bp.portCodesAfter}});
  }
  j["accessCounts"] = Json::object();
  for (const auto& [device, count] : f.accessCounts) j["accessCounts"][device] = count;
  j["instructions"] = f.instructions;
  j["stackHighWater"] = f.stackHighWater;
  j["stackSize"] = f.stackSize;
  j["modeledTimeNs"] = f.modeledTimeNs;
  if (!f.trace.empty()) j["trace"] = f.trace;
  if (verdict) j["verdict"] = {{"pass", verdict->pass}, {"failures", verdict->failures}};
  return j;
}

}  // namespace emu
