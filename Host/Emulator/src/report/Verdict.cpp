#include "emu/report/Verdict.h"

#include <fmt/format.h>

#include <algorithm>

#include "emu/base/EfiStatus.h"
#include "emu/base/Text.h"
#include "sim/ModuleFacts.h"
#include "sim/smm/HobLayout.h"
#include "text/Printable.h"

namespace emu {

namespace {

// Collects the failures of one judgement.
struct Judgement {
  const Expectation& e;
  const RunFacts& f;
  const Scenario& scenario;
  Verdict verdict;

  void fail(std::string why) {
    verdict.pass = false;
    verdict.failures.push_back(std::move(why));
  }
};

std::string showHandles(const std::vector<std::vector<std::string>>& handles) {
  std::string text;
  for (const auto& h : handles) text += fmt::format("[{}]", fmt::join(h, ", "));
  return text.empty() ? std::string("no handles") : text;
}

// A run that did not return fails unless the scenario names the way it ended.
void checkOutcome(Judgement& j) {
  const std::string outcome = stopKindName(j.f.stop.kind);
  const std::string expected = j.e.outcome.value_or(stopKindName(StopKind::Returned));
  if (outcome != expected) {
    j.fail(fmt::format("outcome {}, expected {} ({}){}", outcome, expected, j.f.stop.message,
                       j.e.outcome ? "" : "; only expect.outcome accepts another"));
  }
  if (!j.e.status) return;
  if (j.f.stop.kind != StopKind::Returned) {
    j.fail("no status (the run ended " + outcome + "), expected " + statusName(*j.e.status));
  } else if (j.f.status != *j.e.status) {
    j.fail("status " + statusName(j.f.status) + ", expected " + statusName(*j.e.status));
  }
}

void checkHandles(Judgement& j) {
  if (!j.e.handles) return;
  std::vector<std::vector<std::string>> seen;
  for (const auto& handle : j.f.handles) {
    seen.emplace_back();
    for (const auto& protocol : handle.protocols) seen.back().push_back(protocol.name);
  }
  if (seen != *j.e.handles) j.fail("handles " + showHandles(seen) + ", expected " + showHandles(*j.e.handles));
}

void checkCopies(Judgement& j) {
  if (!j.e.copiesMatchHobs.value_or(false)) return;
  for (const auto& block : sim::kDataBlocks) {
    for (const auto& handle : j.f.handles) {
      for (const auto& protocol : handle.protocols) {
        if (protocol.guid != block.protocol.str()) continue;
        const auto data = sim::hob::firstGuidData(j.scenario.smmCore.hobList, block.hob);
        if (!data || data->size() < block.size) {
          j.fail(fmt::format("{} installed without a HOB holding {} data bytes", protocol.name, block.size));
        } else if (protocol.bytes.size() != block.size ||
                   !std::equal(protocol.bytes.begin(), protocol.bytes.end(), data->begin())) {
          j.fail(fmt::format("{} interface holds {} bytes [{}], not the HOB's first {}", protocol.name,
                             protocol.bytes.size(), hexBytes(protocol.bytes), block.size));
        }
      }
    }
  }
}

void checkCounts(Judgement& j) {
  auto count = [&](const std::optional<uint64_t>& expected, size_t seen, const char* what) {
    if (expected && seen != *expected) j.fail(fmt::format("{} {}, expected {}", seen, what, *expected));
  };
  count(j.e.liveSmramAllocations, j.f.livePool.size(), "live SMRAM allocations");
  count(j.e.smramFrees, j.f.poolFrees.size(), "SMRAM frees");
  count(j.e.breakpoints, j.f.breakpointCount, "breakpoints");
}

void checkMisuseAndAccesses(Judgement& j) {
  // Violations fail the run unless the scenario counts them.
  if (j.f.violationCount != j.e.violations.value_or(0)) {
    j.fail(fmt::format("{} SMM core violations{}", j.f.violationCount,
                       j.f.violations.empty() ? std::string() : ": " + j.f.violations.front()));
  }
  // An injected success that did nothing (a fill that never happened) leaves the module
  // reading bytes it was told were written: the report lists those reads, and only a
  // scenario that counts them judges them.
  const bool judgeReads = j.e.uninitialisedReads.has_value() || !j.f.unservedSuccess;
  if (judgeReads && j.f.uninitialisedReads.size() != j.e.uninitialisedReads.value_or(0)) {
    j.fail(fmt::format("{} read(s) of uninitialised pool{}", j.f.uninitialisedReads.size(),
                       j.f.uninitialisedReads.empty() ? std::string() : ": " + j.f.uninitialisedReads.front()));
  }
  for (const auto& [device, expected] : j.e.accesses) {
    uint64_t seen = 0;
    for (const auto& [name, n] : j.f.accessCounts) {
      if (name == device) seen = n;
    }
    if (seen != expected) j.fail(fmt::format("{} accesses to {}, expected {}", seen, device, expected));
  }
}

void checkText(Judgement& j) {
  if (j.e.uartsIdentical && j.f.uartsIdentical != *j.e.uartsIdentical) {
    j.fail(std::string("UART transcripts ") + (j.f.uartsIdentical ? "identical" : "differ"));
  }
  for (const auto& text : j.e.uartContains) {
    for (const auto& uart : j.f.uarts) {
      if (uart.transcript.find(text) == std::string::npos)
        j.fail(fmt::format("UART {:#x} lacks \"{}\"", uart.port, text::printable(text)));
    }
  }
  if (j.e.uartEquals && j.f.uarts[0].transcript != *j.e.uartEquals) {
    j.fail("UART 0x3f8 carries \"" + text::printable(j.f.uarts[0].transcript) + "\", expected \"" +
           text::printable(*j.e.uartEquals) + "\"");
  }
  const std::string log = j.f.logText.value_or("");
  for (const auto& text : j.e.logContains) {
    if (log.find(text) == std::string::npos)
      j.fail("memory log lacks \"" + text::printable(text) + "\" (" + j.f.logNote + ")");
  }
  if (j.e.logEquals && log != *j.e.logEquals) {
    j.fail("memory log holds \"" + text::printable(log) + "\", expected \"" + text::printable(*j.e.logEquals) + "\"");
  }
}

// The caller is the function, or the call was inlined from it: its symbol (from the PDB,
// or the map's, mangled or not) or any of its source frames names it.
bool calledFrom(const Place& caller, const std::string& function) {
  const std::string& symbol = caller.symbol;
  const size_t at = symbol.rfind('?', 0) == 0 ? 1 : 0;
  const size_t end = at + function.size();
  if (symbol.compare(at, function.size(), function) == 0 &&
      (end == symbol.size() || symbol[end] == '+' || symbol[end] == '@'))
    return true;
  // Only then the source lines, which a verdict on the symbol alone need not read.
  for (const auto& frame : caller.source()) {
    if (frame.function == function) return true;
  }
  return false;
}

bool matches(const CallPattern& p, const CallFacts& call) {
  if (call.service != p.service) return false;
  if (p.status && call.status != *p.status) return false;
  if (p.from && !calledFrom(call.caller, *p.from)) return false;
  auto argument = [&](const char* name) -> const CallArgument* {
    for (const auto& a : call.arguments) {
      if (a.name == name) return &a;
    }
    return nullptr;
  };
  if (p.size) {
    const CallArgument* size = argument("Size");
    if (!size || size->value != *p.size) return false;
  }
  if (p.protocol) {
    const CallArgument* protocol = argument("Protocol");
    if (!protocol || protocol->text != *p.protocol) return false;
  }
  return true;
}

void checkCalls(Judgement& j) {
  for (const auto& p : j.e.calls) {
    const bool made =
        std::any_of(j.f.calls.begin(), j.f.calls.end(), [&](const CallFacts& c) { return matches(p, c); });
    if (!made) j.fail("no call " + p.text + " in the call log");
  }
  for (const auto& p : j.e.noCalls) {
    for (const auto& c : j.f.calls) {
      if (matches(p, c)) {
        j.fail(fmt::format("call #{} {} -> {} from {} matches {}, expected none", c.number, callSignature(c, true),
                           statusName(c.status), c.caller.text(), p.text));
        break;
      }
    }
  }
}

void checkServices(Judgement& j) {
  checkCalls(j);
  for (const auto& name : j.e.servicesNotCalled) {
    for (const auto& [service, count] : j.f.serviceCalls) {
      if (service == name) j.fail(fmt::format("{} called {} times, expected never", name, count));
    }
  }
  // A fault that never fired leaves the run on the path it was meant to leave.
  const auto& given = j.scenario.smmCore.faults;
  for (const auto& fault : j.f.unfiredFaults) {
    const bool excused = std::any_of(given.begin(), given.end(), [&](const sim::Fault& g) {
      return g.service == fault.service && g.call == fault.call && g.mayNotFire;
    });
    if (excused) continue;
    unsigned made = 0;
    for (const auto& [service, count] : j.f.serviceCalls) {
      if (service == sim::serviceName(fault.service)) made = count;
    }
    j.fail(fmt::format("fault {} call {} ({}) never fired: the load made {} {} call(s)",
                       sim::serviceName(fault.service), fault.call, statusName(fault.status), made,
                       sim::serviceName(fault.service)));
  }
  if (!j.e.unexpectedCalls) return;
  unsigned unexpected = 0;
  for (const auto& [service, count] : j.f.serviceCalls) {
    if (service == sim::serviceName(sim::Service::Unexpected)) unexpected = count;
  }
  if (unexpected != *j.e.unexpectedCalls) j.fail(fmt::format("{} calls through unexpected table slots", unexpected));
}

}  // namespace

// In the order the failures are listed.
Verdict judge(const Scenario& scenario, const RunFacts& facts) {
  Judgement j{scenario.expect, facts, scenario, {}};
  checkOutcome(j);
  checkHandles(j);
  checkCopies(j);
  checkCounts(j);
  checkText(j);
  checkServices(j);
  checkMisuseAndAccesses(j);
  return std::move(j.verdict);
}

}  // namespace emu
