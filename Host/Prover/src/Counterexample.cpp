#include "Counterexample.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Checks.h"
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
  if (s.outcomes.empty()) {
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
  return j.dump(2) + "\n";
}

}  // namespace prove
