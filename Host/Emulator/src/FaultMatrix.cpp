#include "emu/FaultMatrix.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "emu/base/EfiStatus.h"
#include "emu/base/Text.h"
#include "emu/load/SmmLoad.h"
#include "emu/report/JsonForm.h"
#include "emu/report/JsonReport.h"
#include "sim/smm/Services.h"
#include "text/Printable.h"

namespace emu {

namespace {

constexpr size_t kColumns = 100;
constexpr const char* kIndent = "      ";

// Escaped and cut so that `prefix` and the quoted text fit the columns.
std::string quotedLine(const std::string& prefix, const std::string& text) {
  std::string out = text::printable(text);
  const size_t room = kColumns - prefix.size() - 2;
  if (out.size() > room) out = out.substr(0, room - 3) + "...";
  return prefix + "\"" + out + "\"\n";
}

std::string returned(const RunFacts& facts) {
  return facts.stop.kind == StopKind::Returned ? "returned " + statusName(facts.status)
                                               : std::string("STOPPED ") + stopKindName(facts.stop.kind);
}

uint64_t poolBytes(const RunFacts& facts) {
  uint64_t bytes = 0;
  for (const auto& block : facts.livePool) bytes += block.size;
  return bytes;
}

// The statuses a call is failed with: its service's errors, then the warning.
std::vector<uint64_t> injections(sim::Service service) {
  const auto& spec = sim::serviceSpec(service);
  std::vector<uint64_t> statuses(spec.faultStatuses.begin(), spec.faultStatuses.end());
  // The warning comes last, so even a service without fault statuses of its own gets one
  // injection.
  statuses.push_back(kInjectedWarning);
  return statuses;
}

// Every single fault on the calls a run made (other than `except`'s call): each status,
// then, for a service that hands back a pointer, its first error with a stale one.
std::vector<sim::Fault> faultsOn(const RunFacts& facts, const sim::Fault* except) {
  std::vector<sim::Fault> faults;
  for (const auto& [name, count] : facts.serviceCalls) {
    const auto service = sim::serviceFromName(name);
    if (!service || *service == sim::Service::Unexpected) continue;
    const sim::ServiceSpec& spec = sim::serviceSpec(*service);
    for (unsigned call = 1; call <= count; ++call) {
      if (except && except->service == *service && except->call == call) continue;
      for (uint64_t status : injections(*service)) faults.push_back({*service, call, status});
      if (spec.pointerOut && !spec.faultStatuses.empty())
        faults.push_back({*service, call, spec.faultStatuses[0], true});
    }
  }
  return faults;
}

using FaultKey = std::tuple<int, unsigned, uint64_t, bool>;
// A tuple compares member by member, which gives the ordering that std::minmax and std::set need
// below.
FaultKey key(const sim::Fault& f) { return {static_cast<int>(f.service), f.call, f.status, f.staleOut}; }

// Broken load invariants fail any row. The scenario's expectation counts only for the clean run,
// because it describes a load without injected faults; those failures carry the "expect: " prefix
// to tell them apart.
Verdict rowVerdict(const RunOutcome& outcome, bool clean) {
  Verdict verdict;
  for (const auto& why : outcome.brokenInvariants) verdict.failures.push_back(why);
  if (clean) {
    for (const auto& why : outcome.verdict.failures) verdict.failures.push_back("expect: " + why);
  }
  verdict.pass = verdict.failures.empty();
  return verdict;
}

// A row's run: the scenario with `injected` on top of its own faults. The matrix is of the
// scenario as written: its own faults stay in every row (its expect, which judges the clean
// row, is written for them), and an injected fault on a call the scenario already fails
// takes that fault's place.
FaultRow runScheduled(LoadEngine& engine, const RunSettings& settings, Scenario scenario, FaultRowKind kind, bool clean,
                      std::vector<sim::Fault> injected) {
  auto& faults = scenario.smmCore.faults;
  for (const sim::Fault& fault : injected) {
    std::erase_if(faults,
                  [&](const sim::Fault& own) { return own.service == fault.service && own.call == fault.call; });
    faults.push_back(fault);
  }
  RunOutcome outcome = runScenario(engine, settings, scenario);
  const Verdict verdict = rowVerdict(outcome, clean);
  return {kind, std::move(injected), std::move(outcome.facts), verdict};
}

FaultRow runRow(LoadEngine& engine, const RunSettings& settings, const Scenario& base, std::vector<sim::Fault> faults) {
  const bool clean = faults.empty();
  const bool stale = std::any_of(faults.begin(), faults.end(), [](const sim::Fault& f) { return f.staleOut; });
  return runScheduled(engine, settings, base, stale ? FaultRowKind::StaleOut : FaultRowKind::Status, clean,
                      std::move(faults));
}

std::string faultText(const sim::Fault& f) {
  return fmt::format("{} #{} = {}{}", sim::serviceSpec(f.service).name, f.call, statusName(f.status),
                     f.staleOut ? " +stale pointer" : "");
}

std::string rowText(const FaultRow& row, size_t number) {
  const RunFacts& f = row.facts;
  std::string out = fmt::format("{:>4} {}  ", number, row.verdict.pass ? "PASS" : "FAIL");
  if (row.kind == FaultRowKind::NullBootServices)
    out += "no fault; the system table's BootServices is null";
  else if (row.faults.empty())
    out += "no fault (clean run)";
  for (size_t i = 0; i < row.faults.size(); ++i) {
    out += (i ? "\n" + std::string(kIndent) + "    + " : "") + faultText(row.faults[i]);
  }
  out += "\n";
  out += fmt::format("{}{}; protocols {}; pool {} B in {}, {} freed; stack {} B\n", kIndent, returned(f),
                     installedBlocks(f), poolBytes(f), f.livePool.size(), f.poolFrees.size(), f.stackHighWater);
  out += quotedLine(std::string(kIndent) + "console ", f.uarts.empty() ? std::string() : f.uarts[0].transcript);
  if (f.logText)
    out += quotedLine(std::string(kIndent) + "log     ", f.logShown);
  else
    out += fmt::format("{}log     ({})\n", kIndent, f.logNote);
  for (const auto& why : row.verdict.failures) out += quotedLine(std::string(kIndent) + "broken  ", why);
  return out;
}

nlohmann::json rowJson(const FaultRow& row) {
  using Json = nlohmann::json;
  Json faults = Json::array();
  for (const auto& f : row.faults) {
    faults.push_back({{"service", sim::serviceSpec(f.service).name},
                      {"call", f.call},
                      {"status", json_form::status(f.status)},
                      {"staleOut", f.staleOut}});
  }
  return {{"kind", faultRowKindName(row.kind)},
          {"faults", faults},
          {"verdict", json_form::verdict(row.verdict)},
          {"run", runJson(row.facts, std::nullopt)}};
}

}  // namespace

const char* faultRowKindName(FaultRowKind kind) {
  switch (kind) {
    case FaultRowKind::StaleOut:
      return "stale-out";
    case FaultRowKind::NullBootServices:
      return "null-boot-services";
    // Leaves the switch for the shared return, which also covers a value outside the enumerators.
    case FaultRowKind::Status:
      break;
  }
  return "status";
}

size_t FaultMatrix::failedRows() const {
  return static_cast<size_t>(!clean.verdict.pass) +
         static_cast<size_t>(
             std::count_if(rows.begin(), rows.end(), [](const FaultRow& r) { return !r.verdict.pass; }));
}

std::string installedBlocks(const RunFacts& facts) {
  static const std::string kPrefix = "gDataBlock", kSuffix = "ProtocolGuid";
  std::string out;
  for (const auto& handle : facts.handles) {
    std::string names;
    for (const auto& protocol : handle.protocols) {
      const std::string& n = protocol.name;
      const bool block =
          n.size() == kPrefix.size() + 1 + kSuffix.size() && n.starts_with(kPrefix) && n.ends_with(kSuffix);
      names += (names.empty() ? "" : " ") + (block ? n.substr(kPrefix.size(), 1) : n);
    }
    out += "[" + names + "]";
  }
  return out.empty() ? "-" : out;
}

FaultMatrix runFaultMatrix(const RunSettings& settings, const Scenario& base, unsigned depth) {
  LoadEngine engine(settings.imagePath, settings.mapPath, settings.pdbPath);
  FaultMatrix matrix{base.name, depth, base.smmCore.faults, runRow(engine, settings, base, {}), {}};
  for (const sim::Fault& fault : faultsOn(matrix.clean.facts, nullptr)) {
    matrix.rows.push_back(runRow(engine, settings, base, {fault}));
  }
  const size_t singles = matrix.rows.size();
  Scenario noBootServices = base;
  noBootServices.smmCore.bootServicesInSystemTable = false;
  matrix.rows.push_back(runScheduled(engine, settings, noBootServices, FaultRowKind::NullBootServices, false, {}));
  if (depth < 2) return matrix;
  // A pair is one schedule whichever fault came first: each runs once.
  std::set<std::pair<FaultKey, FaultKey>> seen;
  for (size_t i = 0; i < singles; ++i) {
    const sim::Fault first = matrix.rows[i].faults[0];
    for (const sim::Fault& second : faultsOn(matrix.rows[i].facts, &first)) {
      if (!seen.insert(std::minmax(key(first), key(second))).second) continue;
      matrix.rows.push_back(runRow(engine, settings, base, {first, second}));
    }
  }
  return matrix;
}

std::string faultMatrixText(const FaultMatrix& matrix) {
  const size_t failed = matrix.failedRows();
  std::string out = fmt::format("Fault matrix of {}, depth {}: the clean run and {} faulted run(s)\n", matrix.scenario,
                                matrix.depth, matrix.rows.size());
  if (!matrix.scenarioFaults.empty()) {
    out += "Every row keeps the scenario's own faults:";
    for (const sim::Fault& fault : matrix.scenarioFaults) out += " " + faultText(fault) + ";";
    out.back() = '\n';
  }
  out += "\n";
  out += rowText(matrix.clean, 0);
  for (size_t i = 0; i < matrix.rows.size(); ++i) out += rowText(matrix.rows[i], i + 1);
  return out +
         fmt::format("\n{} rows: {} pass, {} fail\n", matrix.rows.size() + 1, matrix.rows.size() + 1 - failed, failed);
}

nlohmann::json faultMatrixJson(const FaultMatrix& matrix) {
  nlohmann::json rows = nlohmann::json::array();
  for (const FaultRow& row : matrix.rows) rows.push_back(rowJson(row));
  nlohmann::json document = json_form::document("fault-matrix");
  document["scenario"] = matrix.scenario;
  document["depth"] = matrix.depth;
  document["pass"] = matrix.pass();
  document["failedRows"] = matrix.failedRows();
  document["clean"] = rowJson(matrix.clean);
  document["rows"] = std::move(rows);
  return document;
}

}  // namespace emu
