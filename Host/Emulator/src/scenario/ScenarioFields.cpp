#include "ScenarioFields.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <type_traits>

#include "emu/base/StopKind.h"
#include "emu/base/StrictJson.h"
#include "sim/board/Platform.h"
#include "sim/smm/Efi.h"
#include "text/Printable.h"
#include "uefi/KnownGuids.h"

namespace emu {

namespace {

using Json = nlohmann::json;
using Field = ScenarioField;
using Kind = ScenarioField::Kind;

template <class T>
struct Plain {
  using type = T;
};
template <class T>
struct Plain<std::optional<T>> {
  using type = T;
};

Field entry(std::string key, Kind kind, std::string takes, std::string help) {
  Field field;
  field.key = std::move(key);
  field.kind = kind;
  field.takes = std::move(takes);
  field.help = std::move(help);
  return field;
}

std::string range(uint64_t min, uint64_t max) {
  return (min == 0 ? std::string("0") : numberInKeyForm(min, max)) + ".." + numberInKeyForm(max, max);
}

// A whole number stored through `pick`; its range is the target's unless given.
template <class Pick>
Field whole(std::string key, std::string help, Pick pick, uint64_t min = 0, std::optional<uint64_t> max = {}) {
  using Target = std::remove_reference_t<decltype(pick(std::declval<ScenarioDraft&>()))>;
  using T = typename Plain<Target>::type;
  const uint64_t top = max.value_or(std::numeric_limits<T>::max());
  Field field = entry(std::move(key), Kind::Value, range(min, top), std::move(help));
  field.read = [pick, min, top](ScenarioDraft& d, const ScenarioReader& r, const Json& v, const std::string& path) {
    pick(d) = static_cast<T>(r.number(v, path, min, top));
  };
  return field;
}

template <class Pick>
Field flag(std::string key, std::string help, Pick pick) {
  Field field = entry(std::move(key), Kind::Value, "true|false", std::move(help));
  field.read = [pick](ScenarioDraft& d, const ScenarioReader& r, const Json& v, const std::string& path) {
    pick(d) = r.boolean(v, path);
  };
  return field;
}

template <class Pick>
Field text(std::string key, std::string help, Pick pick) {
  Field field = entry(std::move(key), Kind::Value, "text", std::move(help));
  field.read = [pick](ScenarioDraft& d, const ScenarioReader& r, const Json& v, const std::string& path) {
    pick(d) = r.string(v, path);
  };
  return field;
}

template <class Pick>
Field texts(std::string key, std::string help, Pick pick) {
  Field field = entry(std::move(key), Kind::Value, "text or [text, ...]", std::move(help));
  field.read = [pick](ScenarioDraft& d, const ScenarioReader& r, const Json& v, const std::string& path) {
    pick(d) = r.strings(v, path);
  };
  return field;
}

Field value(std::string key, std::string takes, std::string help, Field::ReadValue read) {
  Field field = entry(std::move(key), Kind::Value, std::move(takes), std::move(help));
  field.read = std::move(read);
  return field;
}

Field group(std::string key, std::string help) {
  return entry(std::move(key), Kind::Object, "object", std::move(help));
}

Field list(std::string key, std::string takes, std::string help, size_t maxElements = SIZE_MAX) {
  Field field = entry(std::move(key), Kind::List, std::move(takes), std::move(help));
  field.maxElements = maxElements;
  return field;
}

sim::PlatformConfig& platform(ScenarioDraft& d) { return d.scenario.platform; }
sim::UartConfig& uart(ScenarioDraft& d) { return d.scenario.platform.uarts[d.element]; }
Expectation& expect(ScenarioDraft& d) { return d.scenario.expect; }

// HOBs: a GUID-extension HOB (guid, data, and a HobLength that may disagree with the
// data), or any other record by type, length and body.
void finishHob(ScenarioDraft& d, const ScenarioReader& r, const std::string& at) {
  const ScenarioDraft::Hob hob = std::exchange(d.hob, {});
  if (hob.guid) {
    if (hob.type || hob.body) r.fail(at, "a GUID HOB takes guid, data and length, not type or body");
    const std::vector<uint8_t> data = hob.data.value_or(std::vector<uint8_t>{});
    if (hob.length) {
      std::vector<uint8_t> body(hob.guid->bytes.begin(), hob.guid->bytes.end());
      body.insert(body.end(), data.begin(), data.end());
      d.hobs.raw(sim::hob::kGuidExtension, static_cast<uint16_t>(*hob.length), body);
    } else {
      if (data.size() + 24 > 0xFFF8) r.fail(jsonPath(at, "data"), "too long for one HOB");
      d.hobs.guid(*hob.guid, data);
    }
  } else if (hob.type) {
    if (hob.data) r.fail(jsonPath(at, "data"), "a raw HOB takes body, not data");
    if (!hob.length) r.fail(jsonPath(at, "length"), "missing (a raw HOB needs its HobLength)");
    d.hobs.raw(static_cast<uint16_t>(*hob.type), static_cast<uint16_t>(*hob.length),
               hob.body.value_or(std::vector<uint8_t>{}));
  } else {
    r.fail(at, "give guid (a GUID-extension HOB) or type (any other record)");
  }
}

// Two faults on one call would have the later one win silently, like a key given twice.
void finishFault(ScenarioDraft& d, const ScenarioReader& r, const std::string& at) {
  const ScenarioDraft::Fault fault = std::exchange(d.fault, {});
  if (!fault.service || !fault.status) r.fail(at, "needs service and status");
  const auto call = static_cast<unsigned>(fault.call.value_or(1));
  if (fault.staleOut) {
    if (!sim::serviceSpec(*fault.service).pointerOut) {
      r.fail(jsonPath(at, "staleOut"), fmt::format("{} hands back no pointer", sim::serviceName(*fault.service)));
    }
    if (!sim::efi::isError(*fault.status)) r.fail(jsonPath(at, "staleOut"), "goes with an error status");
  }
  auto& faults = d.scenario.smmCore.faults;
  for (size_t i = 0; i < faults.size(); ++i) {
    if (faults[i].service == *fault.service && faults[i].call == call) {
      r.fail(at, fmt::format("duplicate fault: {} call {} is already failed by smmCore.faults[{}]",
                             sim::serviceName(*fault.service), call, i));
    }
  }
  faults.push_back({*fault.service, call, *fault.status, fault.staleOut, fault.mayNotFire});
}

void readService(ScenarioDraft& d, const ScenarioReader& r, const Json& v, const std::string& path) {
  const std::string name = r.string(v, path);
  d.fault.service = sim::serviceFromName(name);
  if (!d.fault.service)
    r.fail(path, "\"" + text::printable(name) + "\" is not a service (e.g. SmmAllocatePool, LocateProtocol)");
}

void readCmos(ScenarioDraft& d, const ScenarioReader& r, const Json& v, const std::string& path) {
  if (!v.is_object()) r.fail(path, "expected an object of offset: byte (\"0x7A\": 66)");
  auto& cmos = d.scenario.platform.cmos;
  // "0x7A", "0x7a" and "122" are one byte: given twice, one value would silently win.
  std::map<uint64_t, std::string> given;
  for (const auto& [key, byte] : v.items()) {
    const uint64_t offset = r.number(Json(key), jsonPath(path, key), 0, cmos.size() - 1);
    if (const auto [at, fresh] = given.emplace(offset, key); !fresh) {
      r.fail(jsonPath(path, key), "the same CMOS byte as \"" + at->second + "\" (given twice)");
    }
    cmos[offset] = static_cast<uint8_t>(r.number(byte, jsonPath(path, key), 0, 0xFF));
  }
}

void readSidebandBridge(ScenarioDraft& d, const ScenarioReader& r, const Json& v, const std::string& path) {
  const std::string state = r.string(v, path);
  auto& bridge = d.scenario.platform.chipset.sidebandBridge;
  if (state == "present")
    bridge = sim::SidebandBridgeState::Present;
  else if (state == "hidden")
    bridge = sim::SidebandBridgeState::Hidden;
  else if (state == "unassigned")
    bridge = sim::SidebandBridgeState::Unassigned;
  else
    r.fail(path, "expected present, hidden or unassigned");
}

void readOutcome(ScenarioDraft& d, const ScenarioReader& r, const Json& v, const std::string& path) {
  const std::string outcome = r.string(v, path);
  // Every StopKind up to the last one, EngineError.
  for (int kind = 0; kind <= static_cast<int>(StopKind::EngineError); ++kind) {
    if (outcome == stopKindName(static_cast<StopKind>(kind))) {
      d.scenario.expect.outcome = outcome;
      return;
    }
  }
  r.fail(path, "\"" + text::printable(outcome) + "\" is not an outcome (returned, hang, stack-overflow, ...)");
}

void readHandles(ScenarioDraft& d, const ScenarioReader& r, const Json& v, const std::string& path) {
  if (!v.is_array()) r.fail(path, "expected a list of handles, each a list of protocol GUIDs");
  std::vector<std::vector<std::string>> handles;
  for (size_t i = 0; i < v.size(); ++i) {
    std::vector<std::string> protocols;
    for (const auto& name : r.strings(v[i], jsonPath(path, i))) {
      protocols.push_back(uefi::guidName(r.guid(Json(name), jsonPath(path, i))));
    }
    handles.push_back(protocols);
  }
  d.scenario.expect.handles = handles;
}

void readServicesNotCalled(ScenarioDraft& d, const ScenarioReader& r, const Json& v, const std::string& path) {
  d.scenario.expect.servicesNotCalled = r.strings(v, path);
  for (const auto& name : d.scenario.expect.servicesNotCalled) {
    if (!sim::serviceFromName(name)) r.fail(path, "\"" + text::printable(name) + "\" is not a service");
  }
}

// [{"service": "SmmFreePool", "protocol": ..., "size": n, "status": ..., "from": "Function"}, ...]
std::vector<CallPattern> readCallPatterns(const ScenarioReader& r, const Json& v, const std::string& path) {
  if (!v.is_array()) r.fail(path, "expected a list of calls, each {\"service\": name, ...}");
  std::vector<CallPattern> patterns;
  for (size_t i = 0; i < v.size(); ++i) {
    const std::string at = jsonPath(path, i);
    const Json& item = v[i];
    if (!item.is_object() || !item.contains("service")) r.fail(at, "expected {\"service\": name, ...}");
    CallPattern p;
    std::vector<std::string> parts;
    for (const auto& [key, value] : item.items()) {
      const std::string keyPath = at + "." + key;
      if (key == "service") {
        p.service = r.string(value, keyPath);
        if (!sim::serviceFromName(p.service)) r.fail(keyPath, "\"" + p.service + "\" is not a service");
      } else if (key == "protocol") {
        p.protocol = uefi::guidName(r.guid(value, keyPath));
        parts.push_back("protocol " + *p.protocol);
      } else if (key == "size") {
        p.size = r.number(value, keyPath, 0, ~uint64_t{0});
        parts.push_back("size " + std::to_string(*p.size));
      } else if (key == "status") {
        p.status = r.status(value, keyPath);
        parts.push_back("status " + sim::efi::statusName(*p.status));
      } else if (key == "from") {
        p.from = r.string(value, keyPath);
        parts.push_back("from " + *p.from);
      } else {
        r.fail(keyPath, "unknown key (service, protocol, size, status, from)");
      }
    }
    p.text = p.service;
    for (size_t k = 0; k < parts.size(); ++k) p.text += (k ? ", " : " with ") + parts[k];
    patterns.push_back(std::move(p));
  }
  return patterns;
}

void readAccesses(ScenarioDraft& d, const ScenarioReader& r, const Json& v, const std::string& path) {
  if (!v.is_object()) r.fail(path, "expected an object of device: count (\"superio\": 8)");
  // The names the board's devices count accesses under ("cpu": MSRs; "none": claimed by no
  // device). A misspelt name would count nothing and so pass every expectation of 0.
  const auto& devices = sim::Platform::deviceNames();
  for (const auto& [device, count] : v.items()) {
    if (std::find(devices.begin(), devices.end(), device) == devices.end()) {
      r.fail(jsonPath(path, device), fmt::format("not a device ({})", fmt::join(devices, ", ")));
    }
    d.scenario.expect.accesses.emplace_back(device, r.number(count, jsonPath(path, device), 0, UINT64_MAX));
  }
}

constexpr uint64_t kCountLimit = 1000000;
// A load makes a dozen service calls; more faults than this is a generated file gone wrong.
constexpr size_t kMaxFaults = 64;

void addHobFields(std::vector<Field>& f) {
  f.push_back(text(
      "description", "what the scenario shows, for the report",
      [](ScenarioDraft & d) -> auto& { return d.scenario.description; }));

  f.push_back(list("hobs", "a list of HOBs", "the HOB list, in order (default: the three data-block HOBs)"));
  f.back().finishElement = finishHob;
  f.back().finishList = [](ScenarioDraft& d, const ScenarioReader&, const std::string&) {
    d.scenario.smmCore.hobList = d.hobs.end().bytes();
  };
  f.push_back(value("hobs[].guid", "GUID", "a GUID-extension HOB of this name (dataBlock1Hob, or the registry form)",
                    [](ScenarioDraft& d, const ScenarioReader& r, const Json& v, const std::string& path) {
                      d.hob.guid = r.guid(v, path);
                    }));
  f.push_back(value("hobs[].data", "bytes",
                    "its data; the HOB's HobLength is its 24-byte header and the data rounded up to a multiple "
                    "of 8 bytes, the padding zeros (unless length gives it)",
                    [](ScenarioDraft& d, const ScenarioReader& r, const Json& v, const std::string& path) {
                      d.hob.data = r.data(v, path);
                    }));
  f.push_back(whole(
      "hobs[].length", "HobLength as stored, even where it disagrees with the data",
      [](ScenarioDraft & d) -> auto& { return d.hob.length; }, 0, 0xFFFF));
  f.push_back(whole(
      "hobs[].type", "any other record: its HobType", [](ScenarioDraft & d) -> auto& { return d.hob.type; }, 0,
      0xFFFF));
  f.push_back(value("hobs[].body", "bytes", "that record's bytes after the 8-byte header",
                    [](ScenarioDraft& d, const ScenarioReader& r, const Json& v, const std::string& path) {
                      d.hob.body = r.data(v, path);
                    }));
  f.push_back(value(
      "hobs[].comment", "text", "ignored",
      [](ScenarioDraft&, const ScenarioReader& r, const Json& v, const std::string& path) { r.string(v, path); }));
}

void addBoardFields(std::vector<Field>& f) {
  f.push_back(flag(
      "bsp", "runs on the bootstrap processor (MSR 0x1B bit 8)",
      [](ScenarioDraft & d) -> auto& { return platform(d).bsp; }));
  f.push_back(value("printLevelMask", range(0, 0xFFFFFFFF), "the print-level mask in CMOS 0x7A..0x7D",
                    [](ScenarioDraft& d, const ScenarioReader& r, const Json& v, const std::string& path) {
                      setPrintLevelMask(d.scenario.platform, static_cast<uint32_t>(r.number(v, path, 0, 0xFFFFFFFF)));
                    }));
  f.push_back(value("cmos", "{offset: byte}", "CMOS bytes, after printLevelMask (\"0x7D\": 1)", readCmos));

  f.push_back(group("chipset", "the LPC bridge and the sideband window"));
  f.push_back(value("chipset.sidebandBridge", "present|hidden|unassigned",
                    "device 0:31.1: answering, all ones, or BAR 0", readSidebandBridge));
  f.push_back(whole(
      "chipset.sidebandBar", "0:31.1 BAR 0",
      [](ScenarioDraft & d) -> auto& { return platform(d).chipset.sidebandBar; }));
  f.push_back(whole(
      "chipset.sidebandDecodeRanges", "window + 0xEF2770 at power-on",
      [](ScenarioDraft & d) -> auto& { return platform(d).chipset.sidebandDecodeRanges; }));
  f.push_back(whole(
      "chipset.sidebandDecodeEnables", "window + 0xEF2774 at power-on",
      [](ScenarioDraft & d) -> auto& { return platform(d).chipset.sidebandDecodeEnables; }));
  f.push_back(whole(
      "chipset.lpcDecode", "0:31.0 registers 0x80/0x82 at power-on",
      [](ScenarioDraft & d) -> auto& { return platform(d).chipset.lpcDecode; }));
  f.push_back(whole(
      "chipset.platformMode", "ECAM 0:0.0 offset 0xFC",
      [](ScenarioDraft & d) -> auto& { return platform(d).chipset.platformMode; }));

  f.push_back(group("superIo", "the Super I/O chip at 0x4E/0x4F"));
  f.push_back(flag(
      "superIo.present", "the chip answers", [](ScenarioDraft & d) -> auto& { return platform(d).superIo.present; }));
  f.push_back(whole(
      "superIo.ldn3Activate", "logical device 3 activate register at power-on",
      [](ScenarioDraft & d) -> auto& { return platform(d).superIo.ldn3Activate; }));
  f.push_back(whole(
      "superIo.ldn2Activate", "logical device 2 activate register at power-on",
      [](ScenarioDraft & d) -> auto& { return platform(d).superIo.ldn2Activate; }));
  f.push_back(whole(
      "superIo.ldn3Base", "logical device 3 I/O base at power-on",
      [](ScenarioDraft & d) -> auto& { return platform(d).superIo.ldn3Base; }));
  f.push_back(whole(
      "superIo.ldn2Base", "logical device 2 I/O base at power-on",
      [](ScenarioDraft & d) -> auto& { return platform(d).superIo.ldn2Base; }));
  f.push_back(whole(
      "superIo.ldn3Irq", "logical device 3 IRQ at power-on",
      [](ScenarioDraft & d) -> auto& { return platform(d).superIo.ldn3Irq; }));
  f.push_back(whole(
      "superIo.ldn2Irq", "logical device 2 IRQ at power-on",
      [](ScenarioDraft & d) -> auto& { return platform(d).superIo.ldn2Irq; }));
}

void addUartAndLogFields(std::vector<Field>& f) {
  f.push_back(
      list("uarts", "a list of at most two UARTs (0x3F8, 0x2F8)", "the UARTs at 0x3F8 and 0x2F8, in that order", 2));
  f.push_back(flag(
      "uarts[].present", "the UART answers", [](ScenarioDraft & d) -> auto& { return uart(d).present; }));
  f.push_back(flag(
      "uarts[].preInitialized", "programmed before the load",
      [](ScenarioDraft & d) -> auto& { return uart(d).preInitialized; }));
  f.push_back(whole(
      "uarts[].divisor", "preset divisor latch", [](ScenarioDraft & d) -> auto& { return uart(d).divisor; }));
  f.push_back(whole(
      "uarts[].lineControl", "preset line control register",
      [](ScenarioDraft & d) -> auto& { return uart(d).lineControl; }));
  f.push_back(whole(
      "uarts[].slowdown", "the transmitter drains this many times slower",
      [](ScenarioDraft & d) -> auto& { return uart(d).slowdown; }, 1, kCountLimit));
  f.push_back(flag(
      "uarts[].stuck", "the transmitter never drains", [](ScenarioDraft & d) -> auto& { return uart(d).stuck; }));
  f.push_back(whole(
      "uarts[].fifoIdBits", "IIR bits 7:6 with the FIFOs on",
      [](ScenarioDraft & d) -> auto& { return uart(d).fifoIdBits; }));

  f.push_back(group("log", "the PCI device holding the memory-window log"));
  f.push_back(flag(
      "log.present", "the device answers", [](ScenarioDraft & d) -> auto& { return platform(d).log.present; }));
  f.push_back(whole(
      "log.vendorId", "its vendor ID", [](ScenarioDraft & d) -> auto& { return platform(d).log.vendorId; }));
  f.push_back(whole(
      "log.deviceId", "its device ID", [](ScenarioDraft & d) -> auto& { return platform(d).log.deviceId; }));
  f.push_back(flag(
      "log.areaPresent", "a log area answers behind BAR 0",
      [](ScenarioDraft & d) -> auto& { return platform(d).log.areaPresent; }));
  f.push_back(whole(
      "log.presenceWord", "the area's presence word",
      [](ScenarioDraft & d) -> auto& { return platform(d).log.presenceWord; }));
  f.push_back(whole(
      "log.writeIndex", "the area's write index",
      [](ScenarioDraft & d) -> auto& { return platform(d).log.writeIndex; }));
  f.push_back(flag(
      "log.pathPreset", "bridges and BAR already programmed",
      [](ScenarioDraft & d) -> auto& { return platform(d).log.pathPreset; }));
  f.push_back(whole(
      "log.bar0", "with pathPreset: BAR 0 as earlier firmware left it (default: where the module puts it)",
      [](ScenarioDraft & d) -> auto& { return platform(d).log.presetBar0; }));
}

void addSmmCoreFields(std::vector<Field>& f) {
  f.push_back(group("smmCore", "the SMM core and the tables it hands the image"));
  f.push_back(whole(
      "smmCore.systemTableRevision", "EFI_SYSTEM_TABLE Hdr.Revision",
      [](ScenarioDraft & d) -> auto& { return d.scenario.smmCore.systemTableRevision; }));
  f.push_back(flag(
      "smmCore.smmBase2Present", "SMM Base2 is installed",
      [](ScenarioDraft & d) -> auto& { return d.scenario.smmCore.smmBase2Present; }));
  f.push_back(flag(
      "smmCore.smmAccess2Present", "SMM Access2 is installed",
      [](ScenarioDraft & d) -> auto& { return d.scenario.smmCore.smmAccess2Present; }));
  f.push_back(flag(
      "smmCore.bootServicesInSystemTable", "the system table's BootServices is set (false: null)",
      [](ScenarioDraft & d) -> auto& { return d.scenario.smmCore.bootServicesInSystemTable; }));
  f.push_back(flag(
      "smmCore.poolGuard",
      "SMRAM pool blocks have redzones, freed ones a quarantine, unwritten bytes are watched (default true)",
      [](ScenarioDraft & d) -> auto& { return d.scenario.smmCore.poolGuard; }));
  f.push_back(flag(
      "smmCore.hobListInConfigurationTable", "the configuration table holds the HOB list",
      [](ScenarioDraft & d) -> auto& { return d.scenario.smmCore.hobListInConfigurationTable; }));
  f.push_back(list("smmCore.faults", fmt::format("a list of at most {} {{service, call, status}}", kMaxFaults),
                   "service calls that fail (or warn) instead of doing their work; each must fire", kMaxFaults));
  f.back().finishElement = finishFault;
  f.push_back(value("smmCore.faults[].service", "service", "LocateProtocol, SmmAllocatePool, ...", readService));
  f.push_back(whole(
      "smmCore.faults[].call", "which call, counting from 1 (default 1)",
      [](ScenarioDraft & d) -> auto& { return d.fault.call; }, 1, kCountLimit));
  f.push_back(value("smmCore.faults[].status", "status", "what it returns (EFI_OUT_OF_RESOURCES, or a number)",
                    [](ScenarioDraft& d, const ScenarioReader& r, const Json& v, const std::string& path) {
                      d.fault.status = r.status(v, path);
                    }));
  f.push_back(flag(
      "smmCore.faults[].staleOut", "the failing call still writes a stale non-null pointer to its out-parameter",
      [](ScenarioDraft & d) -> auto& { return d.fault.staleOut; }));
  f.push_back(flag(
      "smmCore.faults[].mayNotFire",
      "the load need not reach this call (default false: a fault that never fires fails the run)",
      [](ScenarioDraft & d) -> auto& { return d.fault.mayNotFire; }));

  f.push_back(whole(
      "budget", "instructions before the run counts as a hang",
      [](ScenarioDraft & d) -> auto& { return d.scenario.instructionBudget; }, 1, kMaxInstructionBudget));
}

void addExpectFields(std::vector<Field>& f) {
  f.push_back(group("expect",
                    "what the run must show; what it leaves out is not checked, except that the run must "
                    "return (no hang, crash or guard stop) and leave no SMM core violation"));
  f.back().missing = "a scenario states the outcome it expects";
  f.push_back(value("expect.outcome", "outcome", "returned, hang, stack-overflow, unmapped-access, ...", readOutcome));
  f.push_back(value("expect.status", "status", "the status the entry point returns",
                    [](ScenarioDraft& d, const ScenarioReader& r, const Json& v, const std::string& path) {
                      expect(d).status = r.status(v, path);
                    }));
  f.push_back(
      value("expect.handles", "[[GUID, ...], ...]", "protocols per handle, in installation order", readHandles));
  f.push_back(flag(
      "expect.copiesMatchHobs", "each interface holds its HOB's first bytes",
      [](ScenarioDraft & d) -> auto& { return expect(d).copiesMatchHobs; }));
  f.push_back(whole(
      "expect.liveSmramAllocations", "SMRAM pool blocks left allocated",
      [](ScenarioDraft & d) -> auto& { return expect(d).liveSmramAllocations; }, 0, kCountLimit));
  f.push_back(whole(
      "expect.smramFrees", "SMRAM pool frees", [](ScenarioDraft & d) -> auto& { return expect(d).smramFrees; }, 0,
      kCountLimit));
  f.push_back(whole(
      "expect.breakpoints", "INT3s reached", [](ScenarioDraft & d) -> auto& { return expect(d).breakpoints; }, 0,
      kCountLimit));
  f.push_back(flag(
      "expect.uartsIdentical", "both UARTs carry the same bytes",
      [](ScenarioDraft & d) -> auto& { return expect(d).uartsIdentical; }));
  f.push_back(texts(
      "expect.uartContains", "text both transcripts contain",
      [](ScenarioDraft & d) -> auto& { return expect(d).uartContains; }));
  f.push_back(text(
      "expect.uartEquals", "the whole transcript of 0x3F8",
      [](ScenarioDraft & d) -> auto& { return expect(d).uartEquals; }));
  f.push_back(texts(
      "expect.logContains", "text the decoded memory log contains",
      [](ScenarioDraft & d) -> auto& { return expect(d).logContains; }));
  f.push_back(text(
      "expect.logEquals", "the whole decoded memory log (\"\" for nothing)",
      [](ScenarioDraft & d) -> auto& { return expect(d).logEquals; }));
  f.push_back(value("expect.servicesNotCalled", "service or [service, ...]", "services the run never calls",
                    readServicesNotCalled));
  f.push_back(value("expect.calls", "[{service, protocol, size, status, from}, ...]",
                    "calls the run makes: each matches at least one call of the log (service by name; protocol a "
                    "GUID; size the Size argument; status the result; from the caller's function)",
                    [](ScenarioDraft& d, const ScenarioReader& r, const Json& v, const std::string& path) {
                      expect(d).calls = readCallPatterns(r, v, path);
                    }));
  f.push_back(value("expect.noCalls", "[{service, protocol, size, status, from}, ...]",
                    "calls the run never makes: none matches any call of the log (keys as in expect.calls)",
                    [](ScenarioDraft& d, const ScenarioReader& r, const Json& v, const std::string& path) {
                      expect(d).noCalls = readCallPatterns(r, v, path);
                    }));
  f.push_back(whole(
      "expect.unexpectedCalls", "calls through table slots the module has no business calling",
      [](ScenarioDraft & d) -> auto& { return expect(d).unexpectedCalls; }, 0, kCountLimit));
  f.push_back(whole(
      "expect.violations", "SMM core violations (refused frees, misuse); default 0",
      [](ScenarioDraft & d) -> auto& { return expect(d).violations; }, 0, kCountLimit));
  f.push_back(whole(
      "expect.uninitialisedReads",
      "instructions that read SMRAM pool bytes never written since their block was allocated; default 0",
      [](ScenarioDraft & d) -> auto& { return expect(d).uninitialisedReads; }, 0, kCountLimit));
  f.push_back(value("expect.accesses", "{device: count}", "accesses per device (superio, uart0, pci-config, ...)",
                    readAccesses));
}

// In the order they apply: later keys may overwrite what earlier ones set (cmos after
// printLevelMask).
std::vector<Field> makeFields() {
  std::vector<Field> f;
  addHobFields(f);
  addBoardFields(f);
  addUartAndLogFields(f);
  addSmmCoreFields(f);
  addExpectFields(f);
  return f;
}

}  // namespace

const std::vector<ScenarioField>& scenarioFields() {
  static const std::vector<ScenarioField> fields = makeFields();
  return fields;
}

}  // namespace emu
