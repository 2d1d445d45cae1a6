#include "Counterexample.h"

#include <OrvaliskFacts.h>
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Checks.h"
#include "emu/Runner.h"
#include "emu/scenario/Scenario.h"
#include "sim/ModuleFacts.h"
#include "sim/smm/Efi.h"
#include "sim/smm/HobLayout.h"
#include "uefi/KnownGuids.h"

namespace prove {

namespace {

std::string hexBytes(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

constexpr const char* kProtocolNames[3] = {"dataBlock1Protocol", "dataBlock2Protocol", "dataBlock3Protocol"};

// A UART answered not ready drains this many times slower on replay, so that its waits
// poll more than once there too.
constexpr unsigned kSlowUart = 16;

// The board the free device answers stand for on this list.
void boardSettings(Executor& ex, const State& s, const z3::model& model, nlohmann::ordered_json& j) {
  const SymbolicDevices& free = ex.options().symbolic;
  const DeviceTerms& d = ex.deviceTerms();
  auto value = [&](const z3::expr& e) { return model.eval(e, true).get_numeral_uint64(); };
  if (free.cmos) {
    uint64_t mask = 0;
    for (unsigned i = 0; i < d.cmos.size(); ++i) mask |= value(d.cmos[i]) << (8 * i);
    j["printLevelMask"] = mask;
  }
  if (free.logIndex) j["log"]["writeIndex"] = value(d.logIndex);
  if (free.bar0) {
    j["log"]["pathPreset"] = true;
    j["log"]["bar0"] = value(d.bar0);
  }
  if (free.lsr && s.devices.slowUarts) {
    nlohmann::ordered_json uarts = nlohmann::ordered_json::array();
    for (unsigned i = 0; i < 2; ++i) uarts.push_back({{"slowdown", (s.devices.slowUarts >> i & 1) ? kSlowUart : 1}});
    j["uarts"] = uarts;
  }
}

// Where BAR 0 leaves the log area undecoded, the log device may see nothing but the
// presence word's reads, one per message. How many messages there are is what the image
// under test sends in a replay on that board: a fault in the log's writer changes what
// reaches the device, not the messages.
void expectLogAccesses(Executor& ex, const z3::model& model, nlohmann::ordered_json& j) {
  if (!ex.options().symbolic.bar0) return;
  const uint64_t bar0 = model.eval(ex.deviceTerms().bar0, true).get_numeral_uint64();
  if ((bar0 & ~uint64_t{LOG_WINDOW_SIZE - 1}) == LOG_WINDOW_BASE) return;
  emu::RunSettings settings;
  settings.imagePath = ex.options().imagePath;
  settings.trace = true;
  const emu::RunOutcome replay = emu::runScenario(settings, emu::Scenario::fromJson(j.dump(), "counterexample"));
  if (replay.facts.traceDropped) return;
  const std::string presence =
      fmt::format("R mmio {:#x}/4 ", LOG_WINDOW_BASE + LOG_AREA_OFFSET + LOG_PRESENCE_WORD_OFFSET);
  const auto reads = std::count_if(replay.facts.trace.begin(), replay.facts.trace.end(), [&](const emu::TraceRow& row) {
    return row.device == "log-device" && row.access.starts_with(presence);
  });
  j["expect"]["accesses"] = {{"log-device", reads}};
}

}  // namespace

sim::HobBuilder hobListOf(const std::vector<HobRecords::ConcreteRecord>& records) {
  sim::HobBuilder list;
  for (const auto& r : records) list.raw(r.type, r.length, r.body);
  list.end();
  return list;
}

std::vector<HobRecords::ConcreteRecord> listRecords(Executor& ex, const State& s, const z3::model& model) {
  if (!ex.options().anyList) return ex.hobs().concrete(model);
  std::vector<unsigned> which;
  for (const Walk& w : s.walks) {
    if (w.found && std::find(which.begin(), which.end(), w.record) == which.end()) which.push_back(w.record);
  }
  if (s.walking >= 0) which.push_back(static_cast<unsigned>(s.walking));
  return ex.hobs().concrete(model, which);
}

std::string counterexampleScenario(Executor& ex, const State& s, const std::string& broken, const z3::model& model) {
  const auto records = listRecords(ex, s, model);
  nlohmann::ordered_json j;
  j["description"] = "found by --prove: " + broken;
  boardSettings(ex, s, model, j);
  nlohmann::ordered_json hobs = nlohmann::ordered_json::array();
  for (const auto& r : records) {
    nlohmann::ordered_json hob;
    hob["type"] = r.type;
    hob["length"] = r.length;
    if (!r.body.empty()) hob["body"] = hexBytes(r.body);
    hobs.push_back(hob);
  }
  j["hobs"] = hobs;
  nlohmann::ordered_json faults = nlohmann::ordered_json::array();
  for (const auto& o : s.outcomes) {
    nlohmann::ordered_json f;
    f["service"] = sim::serviceName(o.fault.service);
    f["call"] = o.fault.call;
    f["status"] = sim::efi::statusName(o.fault.status);
    if (o.fault.staleOut) f["staleOut"] = true;
    // The path's calls on the image that broke; a sound image may not make them all.
    f["mayNotFire"] = true;
    faults.push_back(f);
  }
  for (const auto& free : s.freeStatuses) {
    const uint64_t status = model.eval(free.status, true).get_numeral_uint64();
    if (status == sim::efi::kSuccess) continue;
    nlohmann::ordered_json f;
    f["service"] = sim::serviceName(free.service);
    f["call"] = free.call;
    f["status"] = sim::efi::statusName(status);
    f["mayNotFire"] = true;
    faults.push_back(f);
  }
  if (!faults.empty()) j["smmCore"]["faults"] = faults;
  // What the reference walk publishes on this list, with every service working.
  const std::vector<uint8_t> list = hobListOf(records).bytes();
  size_t published = 0;
  for (const auto& block : sim::kDataBlocks) {
    const auto data = sim::hob::firstGuidData(list, block.hob);
    if (!data || data->size() < block.size) break;
    ++published;
  }
  nlohmann::ordered_json expect;
  expect["outcome"] = "returned";
  const bool served =
      s.outcomes.empty() && std::all_of(s.freeStatuses.begin(), s.freeStatuses.end(), [&](const auto& f) {
        return model.eval(f.status, true).get_numeral_uint64() == sim::efi::kSuccess;
      });
  if (served) {
    expect["status"] = published == 3 ? "EFI_SUCCESS" : "EFI_NOT_FOUND";
    nlohmann::ordered_json handles = nlohmann::ordered_json::array();
    if (published >= 1) {
      nlohmann::ordered_json first = nlohmann::ordered_json::array();
      for (size_t b = 0; b < std::min<size_t>(published, 2); ++b) first.push_back(kProtocolNames[b]);
      handles.push_back(first);
    }
    if (published == 3) handles.push_back(nlohmann::ordered_json::array({kProtocolNames[2]}));
    expect["handles"] = handles;
    expect["liveSmramAllocations"] = published + (published == 3 ? 1 : 0);
  }
  expect["copiesMatchHobs"] = true;
  expect["violations"] = 0;
  j["expect"] = expect;
  expectLogAccesses(ex, model, j);
  return j.dump(2) + "\n";
}

}  // namespace prove
