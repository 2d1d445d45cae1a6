#include "emu/FaultMatrix.h"

#include <fmt/format.h>

#include "emu/base/EfiStatus.h"
#include "emu/load/SmmLoad.h"
#include "emu/base/Text.h"
#include "sim/smm/Services.h"

namespace emu {

namespace {

constexpr size_t kShortText = 44;

// The first line of a transcript, escaped and cut to a column.
std::string shortText(const std::string& text) {
  std::string out = escape(text);
  if (out.size() > kShortText) out = out.substr(0, kShortText - 3) + "...";
  return out;
}

std::string returned(const RunFacts& facts) {
  return facts.stop.kind == StopKind::Returned ? statusName(facts.status)
                                               : std::string("STOPPED ") + stopKindName(facts.stop.kind);
}

uint64_t poolBytes(const RunFacts& facts) {
  uint64_t bytes = 0;
  for (const auto& block : facts.livePool) bytes += block.size;
  return bytes;
}

// The statuses a call is failed with: its service's errors, then the warning.
std::vector<uint64_t> injections(const sim::ServiceSpec& spec) {
  std::vector<uint64_t> statuses(spec.faultStatuses.begin(), spec.faultStatuses.end());
  statuses.push_back(kInjectedWarning);
  return statuses;
}

// The injected column: the status, with what else the row does.
std::string injectedText(const FaultRow& row) {
  switch (row.kind) {
    case FaultRowKind::StaleOut:
      return statusName(row.injected) + " +stale";
    case FaultRowKind::NullBootServices:
      return "BootServices null";
    case FaultRowKind::Status:
      break;
  }
  return statusName(row.injected);
}

}  // namespace

const char* faultRowKindName(FaultRowKind kind) {
  switch (kind) {
    case FaultRowKind::StaleOut:
      return "stale-out";
    case FaultRowKind::NullBootServices:
      return "null-boot-services";
    case FaultRowKind::Status:
      break;
  }
  return "status";
}

std::string installedBlocks(const RunFacts& facts) {
  static const std::string kPrefix = "gDataBlock", kSuffix = "ProtocolGuid";
  std::string out;
  for (const auto& handle : facts.handles) {
    std::string names;
    for (const auto& protocol : handle.protocols) {
      const std::string& n = protocol.name;
      const bool block = n.size() == kPrefix.size() + 1 + kSuffix.size() && n.starts_with(kPrefix) && n.ends_with(kSuffix);
      names += (names.empty() ? "" : " ") + (block ? n.substr(kPrefix.size(), 1) : n);
    }
    out += "[" + names + "]";
  }
  return out.empty() ? "-" : out;
}

FaultMatrix runFaultMatrix(const RunSettings& settings, const Scenario& base) {
  LoadEngine engine(settings.imagePath, settings.mapPath);
  FaultMatrix matrix{base.name, runScenario(engine, settings, base).facts, {}};
  for (const auto& [name, count] : matrix.clean.serviceCalls) {
    const auto service = sim::serviceFromName(name);
    if (!service || *service == sim::Service::Unexpected) continue;
    for (unsigned call = 1; call <= count; ++call) {
      for (uint64_t status : injections(sim::serviceSpec(*service))) {
        Scenario faulted = base;
        faulted.smmCore.faults = {{*service, call, status}};
        matrix.rows.push_back({name, call, status, runScenario(engine, settings, faulted).facts});
      }
      const sim::ServiceSpec& spec = sim::serviceSpec(*service);
      if (spec.pointerOut && !spec.faultStatuses.empty()) {
        Scenario faulted = base;
        faulted.smmCore.faults = {{*service, call, spec.faultStatuses[0], true}};
        matrix.rows.push_back({name, call, spec.faultStatuses[0], runScenario(engine, settings, faulted).facts,
                               FaultRowKind::StaleOut});
      }
    }
  }
  Scenario noBootServices = base;
  noBootServices.smmCore.faults.clear();
  noBootServices.smmCore.bootServicesInSystemTable = false;
  matrix.rows.push_back(
      {"SystemTable", 0, 0, runScenario(engine, settings, noBootServices).facts, FaultRowKind::NullBootServices});
  return matrix;
}

std::string faultMatrixText(const FaultMatrix& matrix) {
  const RunFacts& clean = matrix.clean;
  std::string out = fmt::format(
      "Fault matrix of {}: {} rows. Clean run: {}, protocols {}, {} pool block(s), stack {} bytes\n\n", matrix.scenario,
      matrix.rows.size(), returned(clean), installedBlocks(clean), clean.livePool.size(), clean.stackHighWater);
  out += fmt::format("{:<28} {:>4}  {:<26} {:<26} {:<10} {:<12} {:>5}  {}\n", "service", "call", "injected", "returned",
                     "protocols", "pool left", "stack", "console | memory log");
  for (const FaultRow& row : matrix.rows) {
    const RunFacts& f = row.facts;
    const std::string pool = fmt::format("{} ({} B)", f.livePool.size(), poolBytes(f));
    const std::string log = f.logText ? shortText(f.logShown) : "(" + f.logNote + ")";
    out += fmt::format("{:<28} {:>4}  {:<26} {:<26} {:<10} {:<12} {:>5}  \"{}\" | \"{}\"\n", row.service,
                       row.call ? std::to_string(row.call) : "-", injectedText(row), returned(f), installedBlocks(f), pool, f.stackHighWater,
                       shortText(f.uarts.empty() ? std::string() : f.uarts[0].transcript), log);
    for (const auto& violation : f.violations) out += "      VIOLATION " + violation + "\n";
    if (f.stop.kind != StopKind::Returned) out += "      " + f.stop.message + "\n";
  }
  return out;
}

nlohmann::json faultMatrixJson(const FaultMatrix& matrix) {
  using Json = nlohmann::json;
  Json rows = Json::array();
  for (const FaultRow& row : matrix.rows) {
    const RunFacts& f = row.facts;
    rows.push_back({{"kind", faultRowKindName(row.kind)},
                    {"service", row.service},
                    {"call", row.call},
                    {"injected", injectedText(row)},
                    {"outcome", stopKindName(f.stop.kind)},
                    {"returned", f.stop.kind == StopKind::Returned ? Json(statusName(f.status)) : Json(nullptr)},
                    {"protocols", installedBlocks(f)},
                    {"poolLive", f.livePool.size()},
                    {"poolLiveBytes", poolBytes(f)},
                    {"poolFrees", f.poolFrees.size()},
                    {"violations", f.violations},
                    {"console", escape(f.uarts.empty() ? std::string() : f.uarts[0].transcript)},
                    {"memoryLog", f.logText ? Json(escape(f.logShown)) : Json(nullptr)},
                    {"stackHighWater", f.stackHighWater},
                    {"instructions", f.instructions}});
  }
  return {{"scenario", matrix.scenario},
          {"clean", {{"returned", returned(matrix.clean)}, {"protocols", installedBlocks(matrix.clean)},
                     {"serviceCalls", Json(matrix.clean.serviceCalls)}, {"stackHighWater", matrix.clean.stackHighWater}}},
          {"rows", rows}};
}

}  // namespace emu
