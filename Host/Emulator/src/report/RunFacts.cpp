#include <fmt/format.h>
#include "memlog/MemoryLogReader.h"

#include <algorithm>
#include <unordered_map>

#include "emu/report/RunFacts.h"
#include "sim/ModuleFacts.h"
#include "sim/lpc/DiagnosticPorts.h"
#include "sim/lpc/SuperIo.h"
#include "sim/lpc/Uart16550.h"
#include "sim/pci/LogDevice.h"
#include "uefi/KnownGuids.h"

namespace emu {

namespace {

constexpr uint8_t kUartLogicalDevices[2] = {sim::SuperIo::kSerialALogicalDevice, sim::SuperIo::kSerialBLogicalDevice};
constexpr size_t kUnknownInterfaceBytes = 16;
constexpr size_t kPortCodesShown = 4;

UartFacts uartFacts(sim::Platform& platform, unsigned index) {
  sim::Uart16550& uart = platform.uart(index);
  uart.drain();
  const sim::LineSettings line = uart.lineSettings();
  const std::string format = fmt::format("{}{}{}", line.dataBits, line.parity, line.stopBits);
  return {sim::kSerialPorts[index], uart.present(),    uart.base(),
          uart.baudRate(),          uart.divisor(),    format,
          uart.fifoEnabled(),       uart.transcript(), static_cast<uint64_t>(uart.lost().size())};
}

// Sets logNote on every path, but logText and the excerpt only after a successful decode, so an
// empty logText means there is nothing to show and the note says why.
void collectLog(sim::Platform& platform, RunFacts& facts) {
  sim::LogDevice& log = platform.logDevice();
  if (log.presenceWord() == sim::LogDevice::kAbsent) {
    facts.logNote = "no log area (presence word all ones)";
    return;
  }
  // The write index comes from the log device and may exceed the data area; the clamp keeps the
  // length asked of areaBytes() within it. Only the part up to the index is decoded.
  const uint32_t index = std::min<uint32_t>(log.writeIndex(), sim::LogDevice::kDataAreaSize);
  const memlog::DecodeResult decoded = memlog::decodeMemoryLog(log.areaBytes(sim::LogDevice::kDataOffset + index));
  if (!decoded) {
    facts.logNote = "cannot decode: " + decoded.error;
    return;
  }
  const memlog::Excerpt shown = memlog::excerpt(*decoded.log);
  facts.logText = decoded.log->text;
  facts.logShown = shown.text;
  facts.logShownNote = shown.note;
  facts.logNote = fmt::format("presence word {:#x}, write index {:#x}{}", decoded.log->presenceWord,
                              decoded.log->writeIndex, shown.note.empty() ? "" : ": " + shown.note);
}

// Writes to the diagnostic ports (post codes, dead-loop markers) among the accesses
// numbered [from, to) that the trace still holds, the last `kPortCodesShown` of them when
// `last`, else the first.
std::vector<PortWrite> portCodes(const sim::Trace& trace, size_t from, size_t to, bool last) {
  const auto& kept = trace.all();
  std::vector<PortWrite> codes;
  for (size_t i = std::max(from, trace.dropped()); i < to && i < trace.size(); ++i) {
    const sim::Access& a = kept[i - trace.dropped()];
    if (a.space == sim::Space::Port && a.isWrite() &&
        (a.address == sim::DiagnosticPorts::kPostCodePort || a.address == sim::DiagnosticPorts::kMarkerPort)) {
      codes.push_back({static_cast<uint16_t>(a.address), a.value});
    }
  }
  if (codes.size() > kPortCodesShown) {
    if (last)
      codes.erase(codes.begin(), codes.end() - kPortCodesShown);
    else
      codes.resize(kPortCodesShown);
  }
  return codes;
}

void collectBreakpoints(SmmLoad& load, RunFacts& facts) {
  const sim::Machine& machine = load.platform().machine();
  const sim::Trace& trace = machine.trace();
  const auto& breakpoints = machine.breakpoints();
  for (size_t b = 0; b < breakpoints.size(); ++b) {
    const size_t from = b == 0 ? 0 : breakpoints[b - 1].traceIndex;
    const size_t to = b + 1 < breakpoints.size() ? breakpoints[b + 1].traceIndex : trace.size();
    const auto& bp = breakpoints[b];
    facts.breakpoints.push_back({load.place(bp.address), bp.timeNs, portCodes(trace, from, bp.traceIndex, true),
                                 portCodes(trace, bp.traceIndex, to, false)});
  }
  facts.breakpointCount = machine.breakpointCount();
}

// Each installed protocol with the bytes behind its interface: the whole pool block when
// the interface is one, else a few bytes (none if it points nowhere).
void collectHandles(SmmLoad& load, RunFacts& facts) {
  for (const auto& record : load.core().handles()) {
    HandleFacts handle{record.handle, {}};
    for (const auto& protocol : record.protocols) {
      size_t size = kUnknownInterfaceBytes;
      // Needs facts.livePool to be filled already. Only a pointer to the very start of a block
      // takes the block's size; one into its middle gets the default 16 bytes.
      for (const auto& block : facts.livePool) {
        if (block.address == protocol.interface) size = block.size;
      }
      std::vector<uint8_t> bytes;
      // Caught per protocol, so one bad pointer costs its own bytes and not the rest of the
      // handles.
      try {
        bytes = load.guestBytes(protocol.interface, size);
      } catch (const GuestFault&) {
        // An interface pointer into unmapped memory: reported without bytes.
      }
      handle.protocols.push_back({uefi::guidName(protocol.guid), protocol.guid.str(), protocol.interface, bytes});
    }
    facts.handles.push_back(std::move(handle));
  }
}

void collectCore(SmmLoad& load, RunFacts& facts) {
  const sim::SmmCore& core = load.core();
  facts.livePool = core.liveSmramPool();
  facts.poolFrees = core.smramFrees();
  facts.violations = core.violations();
  facts.violationCount = core.violationCount();
  facts.unfiredFaults = core.unfiredFaults();
  collectHandles(load, facts);
  facts.callCount = 0;
  for (const auto& spec : sim::services()) {
    const unsigned n = core.callCount(spec.service);
    if (n) facts.serviceCalls.emplace_back(spec.name, n);
    facts.callCount += n;
  }
  facts.calls = callLog(load);
  for (const auto& read : load.uninitialisedReads()) facts.uninitialisedReads.push_back(read.what);
  facts.unservedSuccess = core.unservedSuccess();
}

void collectDevices(SmmLoad& load, RunFacts& facts) {
  sim::Platform& platform = load.platform();
  for (unsigned i = 0; i < 2; ++i) facts.uarts.push_back(uartFacts(platform, i));
  // Compares the transcripts alone: two UARTs with different baud rates still count as identical,
  // and so do two that sent nothing.
  facts.uartsIdentical = facts.uarts[0].transcript == facts.uarts[1].transcript;
  facts.superIoPresent = platform.config().superIo.present;
  for (uint8_t ldn : kUartLogicalDevices) {
    const sim::SuperIo& superIo = platform.superIo();
    facts.superIo.push_back({ldn, superIo.active(ldn), superIo.base(ldn), superIo.irq(ldn)});
  }
  collectLog(platform, facts);
  collectBreakpoints(load, facts);
  for (const auto& [device, count] : platform.machine().accessCounts()) facts.accessCounts.emplace_back(device, count);
}

}  // namespace

std::string imageName(const RunFacts& facts) {
  std::string path = facts.buildId && !facts.buildId->pdbPath.empty() ? facts.buildId->pdbPath : facts.imagePath;
  // The linker may have written a Windows path.
  const size_t slash = path.find_last_of("/\\");
  if (slash != std::string::npos) path.erase(0, slash + 1);
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos && dot > 0) path.erase(dot);
  return path.empty() ? "image" : path;
}

RunFacts collectFacts(SmmLoad& load, const Scenario& scenario, bool withTrace) {
  RunFacts facts{};
  facts.scenario = scenario.name;
  facts.description = scenario.description;
  facts.imagePath = load.options().imagePath;
  facts.preferredBase = load.image().preferredBase();
  facts.loadBase = load.imageBase();
  facts.imageSize = load.image().sizeOfImage();
  facts.buildId = load.image().buildId();
  facts.relocations = load.image().relocationCount();
  facts.rdmsrSites = load.rdmsrSites();
  facts.stop = load.stop();
  if (facts.stop.kind != StopKind::Returned) facts.stopPlace = load.place(facts.stop.rip);
  facts.status = load.status();
  collectCore(load, facts);
  collectDevices(load, facts);

  const sim::Machine& machine = load.platform().machine();
  facts.instructions = load.instructions();
  facts.stackHighWater = load.stackHighWater();
  facts.stackSize = layout::kStackSize;
  facts.modeledTimeNs = machine.clock().nowNs();
  facts.traceDropped = machine.trace().dropped();
  if (withTrace) {
    // A polling loop makes thousands of accesses from a handful of instructions.
    std::unordered_map<uint64_t, Place> places;
    const auto& sites = load.accessSites();
    const auto& accesses = machine.trace().all();
    for (size_t i = 0; i < accesses.size(); ++i) {
      const sim::Access& access = accesses[i];
      std::optional<Place> place;
      if (i < sites.size() && sites[i] != 0) {
        auto it = places.find(sites[i]);
        if (it == places.end()) it = places.emplace(sites[i], load.place(sites[i])).first;
        place = it->second;
      }
      facts.trace.push_back(
          {sim::describe(access), std::string(access.device.name()), access.timeNs, std::move(place)});
    }
  }
  return facts;
}

}  // namespace emu
