#include "emu/base/EfiStatus.h"
#include "emu/report/JsonReport.h"
#include "emu/base/Text.h"

namespace emu {

namespace {

using Json = nlohmann::json;

Json handles(const RunFacts& f) {
  Json out = Json::array();
  for (const auto& handle : f.handles) {
    Json protocols = Json::array();
    for (const auto& p : handle.protocols) {
      protocols.push_back({{"name", p.name}, {"guid", p.guid}, {"interface", p.interface}, {"bytes", hexBytes(p.bytes, "")}});
    }
    out.push_back({{"handle", handle.handle}, {"protocols", protocols}});
  }
  return out;
}

Json pool(const RunFacts& f) {
  Json out = {{"live", Json::array()}, {"frees", Json::array()}, {"violations", f.violations}, {"violationCount", f.violationCount}};
  for (const auto& b : f.livePool) out["live"].push_back({{"address", b.address}, {"size", b.size}, {"poolType", b.poolType}});
  for (const auto& b : f.poolFrees) out["frees"].push_back({{"address", b.address}, {"size", b.size}});
  return out;
}

Json uarts(const RunFacts& f) {
  Json out = Json::array();
  for (const auto& u : f.uarts) {
    out.push_back({{"port", u.port}, {"present", u.present}, {"baud", u.baud}, {"divisor", u.divisor},
                   {"format", u.format}, {"fifoEnabled", u.fifoEnabled}, {"transcript", escape(u.transcript)},
                   {"answersAt", u.answersAt ? Json(*u.answersAt) : Json(nullptr)}, {"lost", u.lost}});
  }
  return out;
}

Json superIo(const RunFacts& f) {
  Json out = {{"present", f.superIoPresent}, {"logicalDevices", Json::array()}};
  for (const auto& ld : f.superIo) {
    out["logicalDevices"].push_back({{"number", ld.number}, {"active", ld.active}, {"base", ld.base}, {"irq", ld.irq}});
  }
  return out;
}

Json breakpoints(const RunFacts& f) {
  Json out = Json::array();
  for (const auto& bp : f.breakpoints) {
    out.push_back({{"address", bp.address}, {"where", bp.where}, {"timeNs", bp.timeNs},
                   {"portCodesBefore", bp.portCodesBefore}, {"portCodesAfter", bp.portCodesAfter}});
  }
  return out;
}

template <class Pairs>
Json counts(const Pairs& pairs) {
  Json out = Json::object();
  for (const auto& [name, count] : pairs) out[name] = count;
  return out;
}

}  // namespace

std::string jsonText(const Json& json) { return json.dump(2, ' ', false, Json::error_handler_t::replace); }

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
    j["status"] = nullptr;
    j["stoppedAt"] = f.stop.rip;
  }
  j["handles"] = handles(f);
  j["smramPool"] = pool(f);
  j["serviceCalls"] = counts(f.serviceCalls);
  j["uarts"] = uarts(f);
  j["uartsIdentical"] = f.uartsIdentical;
  j["superIo"] = superIo(f);
  j["memoryLog"] = {{"note", f.logNote}, {"text", f.logText ? Json(escape(f.logShown)) : Json(nullptr)}};
  j["breakpoints"] = breakpoints(f);
  j["breakpointCount"] = f.breakpointCount;
  j["accessCounts"] = counts(f.accessCounts);
  j["instructions"] = f.instructions;
  j["stackHighWater"] = f.stackHighWater;
  j["stackSize"] = f.stackSize;
  j["modeledTimeNs"] = f.modeledTimeNs;
  if (!f.trace.empty()) {
    j["trace"] = f.trace;
    j["traceDropped"] = f.traceDropped;
  }
  if (verdict) j["verdict"] = {{"pass", verdict->pass}, {"failures", verdict->failures}};
  return j;
}

}  // namespace emu
