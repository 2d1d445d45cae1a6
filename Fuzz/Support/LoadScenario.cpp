#include "Support/LoadScenario.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "emu/base/Text.h"
#include "emu/scenario/Scenario.h"
#include "sim/smm/HobLayout.h"
#include "sim/smm/Services.h"

namespace fuzz {

namespace {

using Json = nlohmann::ordered_json;

using emu::hex;

std::string hexBytes(const std::vector<uint8_t>& bytes) { return emu::hexBytes(bytes, ""); }

const char* bridgeName(sim::SidebandBridgeState state) {
  switch (state) {
    case sim::SidebandBridgeState::Hidden:
      return "hidden";
    case sim::SidebandBridgeState::Unassigned:
      return "unassigned";
    default:
      return "present";
  }
}

Json platformJson(const sim::PlatformConfig& platform) {
  Json out;
  out["bsp"] = platform.bsp;
  // The mask always (a scenario without one gets a default), the rest where set.
  constexpr size_t kMask = 0x7A;
  uint32_t mask = 0;
  for (size_t i = 0; i < 4; ++i) mask |= uint32_t(platform.cmos[kMask + i]) << (8 * i);
  out["printLevelMask"] = hex(mask);
  Json cmos = Json::object();
  for (size_t at = 0; at < platform.cmos.size(); ++at) {
    if (platform.cmos[at] != 0 && (at < kMask || at >= kMask + 4)) cmos[hex(at)] = hex(platform.cmos[at]);
  }
  if (!cmos.empty()) out["cmos"] = cmos;
  const auto& chipset = platform.chipset;
  out["chipset"] = {{"sidebandBridge", bridgeName(chipset.sidebandBridge)},
                    {"sidebandBar", hex(chipset.sidebandBar)},
                    {"sidebandDecodeRanges", hex(chipset.sidebandDecodeRanges)},
                    {"sidebandDecodeEnables", hex(chipset.sidebandDecodeEnables)},
                    {"lpcDecode", hex(chipset.lpcDecode)},
                    {"platformMode", hex(chipset.platformMode)}};
  const auto& sio = platform.superIo;
  out["superIo"] = {
      {"present", sio.present},        {"ldn3Activate", hex(sio.ldn3Activate)}, {"ldn2Activate", hex(sio.ldn2Activate)},
      {"ldn3Base", hex(sio.ldn3Base)}, {"ldn2Base", hex(sio.ldn2Base)},         {"ldn3Irq", hex(sio.ldn3Irq)},
      {"ldn2Irq", hex(sio.ldn2Irq)}};
  out["uarts"] = Json::array();
  for (const auto& uart : platform.uarts) {
    Json one = {{"present", uart.present},
                {"preInitialized", uart.preInitialized},
                {"slowdown", uart.slowdown},
                {"stuck", uart.stuck},
                {"fifoIdBits", hex(uart.fifoIdBits)}};
    if (uart.divisor) one["divisor"] = hex(*uart.divisor);
    if (uart.lineControl) one["lineControl"] = hex(*uart.lineControl);
    out["uarts"].push_back(one);
  }
  const auto& log = platform.log;
  out["log"] = {
      {"present", log.present},         {"vendorId", hex(log.vendorId)},         {"deviceId", hex(log.deviceId)},
      {"areaPresent", log.areaPresent}, {"presenceWord", hex(log.presenceWord)}, {"writeIndex", hex(log.writeIndex)},
      {"pathPreset", log.pathPreset}};
  return out;
}

Json smmCoreJson(const sim::SmmCoreConfig& core) {
  Json out = {{"systemTableRevision", hex(core.systemTableRevision)},
              {"smmBase2Present", core.smmBase2Present},
              {"smmAccess2Present", core.smmAccess2Present},
              {"hobListInConfigurationTable", core.hobListInConfigurationTable}};
  // Made an array up front, so a load without faults writes an empty list and not null.
  out["faults"] = Json::array();
  for (const auto& fault : core.faults) {
    Json one = {{"service", sim::serviceName(fault.service)}, {"call", fault.call}, {"status", hex(fault.status)}};
    if (fault.staleOut) one["staleOut"] = true;
    if (fault.mayNotFire) one["mayNotFire"] = true;
    out["faults"].push_back(one);
  }
  return out;
}

// The faults as the SMM core applies them: of two on one call the later answers it (a
// scenario file holds one per call), and none need fire (an input's schedule may name a
// call the load never makes, which its scenario must not count as a failure).
sim::SmmCoreConfig effectiveFaults(sim::SmmCoreConfig core) {
  std::vector<sim::Fault> kept;
  for (size_t i = 0; i < core.faults.size(); ++i) {
    const auto& fault = core.faults[i];
    // Looks only at later entries, so the last fault for a service and call survives. Of faults on
    // call 2, call 1 and call 2 of one service, the first is dropped and the other two keep their
    // order.
    const bool overridden = std::any_of(core.faults.begin() + i + 1, core.faults.end(), [&](const sim::Fault& later) {
      return later.service == fault.service && later.call == fault.call;
    });
    if (overridden) continue;
    kept.push_back(fault);
    // Set on the copy: the configuration came in by value, so the caller's load keeps its
    // schedule.
    kept.back().mayNotFire = true;
  }
  core.faults = std::move(kept);
  return core;
}

// Every record but the closing end-of-list one, which a scenario's list always gets.
Json hobsJson(const LoadCase& load) {
  Json hobs = Json::array();
  // Written as i + 1 < size so that an empty list does not wrap around. End records in mid-list
  // are kept, as raw records with an empty body.
  for (size_t i = 0; i + 1 < load.hobs.size(); ++i) {
    const HobRecord& record = load.hobs[i];
    if (record.name) {
      // The data already includes its padding, so a GUID record needs no separate length. A raw
      // record states its length beside the body.
      hobs.push_back({{"guid", record.name->str()}, {"data", hexBytes(record.data)}});
    } else {
      hobs.push_back({{"type", hex(record.type)}, {"length", record.length}, {"body", hexBytes(record.data)}});
    }
  }
  return hobs;
}

}  // namespace

std::string scenarioText(const LoadCase& load, uint64_t budget, const std::string& description) {
  if (!load.smmCore.otherConfigurationTables.empty()) {
    throw std::runtime_error(
        "the input puts a decoy configuration table before the HOB list's, which a scenario file cannot express");
  }
  for (const auto& uart : load.platform.uarts) {
    if (uart.extendedFifoDepth != 0)
      throw std::runtime_error("the input gives a UART 64-byte FIFOs, which a scenario file cannot express");
  }
  Json scenario;
  scenario["description"] = description;
  scenario.update(platformJson(load.platform));
  scenario["hobs"] = hobsJson(load);
  const sim::SmmCoreConfig core = effectiveFaults(load.smmCore);
  scenario["smmCore"] = smmCoreJson(core);
  scenario["budget"] = budget;
  // What the image target asks of every load: it returns (a stuck transmitter hangs by
  // design) and leaves the SMM core no violation.
  scenario["expect"] = {{"outcome", load.anyUartStuck() ? "hang" : "returned"}, {"violations", 0}};
  const std::string text = scenario.dump(2) + "\n";

  // Read back: the same board, core and HOB bytes, or the text is no use.
  const emu::Scenario back = emu::Scenario::fromJson(text, "<written scenario>");
  const char* differs = back.smmCore.hobList != load.smmCore.hobList                 ? "HOB list"
                        : smmCoreJson(back.smmCore) != smmCoreJson(core)             ? "SMM core"
                        : platformJson(back.platform) != platformJson(load.platform) ? "board"
                        : back.instructionBudget != budget                           ? "budget"
                                                                                     : nullptr;
  if (differs)
    throw std::runtime_error(std::string("the written scenario reads back as another load (its ") + differs + ")");
  return text;
}

}  // namespace fuzz
