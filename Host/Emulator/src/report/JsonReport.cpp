#include "emu/report/JsonReport.h"

#include "emu/base/Text.h"
#include "emu/report/JsonForm.h"

namespace emu {

namespace {

using Json = nlohmann::json;
namespace form = json_form;

Json handles(const RunFacts& f) {
  Json out = Json::array();
  for (const auto& handle : f.handles) {
    Json protocols = Json::array();
    for (const auto& p : handle.protocols) {
      protocols.push_back({{"name", p.name},
                           {"guid", p.guid},
                           {"interface", form::word(p.interface)},
                           {"bytes", hexBytes(p.bytes, "")}});
    }
    out.push_back({{"handle", form::word(handle.handle)}, {"protocols", protocols}});
  }
  return out;
}

Json pool(const RunFacts& f) {
  Json out = {{"live", Json::array()},
              {"frees", Json::array()},
              {"violations", f.violations},
              {"violationCount", f.violationCount},
              {"uninitialisedReads", f.uninitialisedReads}};
  for (const auto& b : f.livePool) {
    out["live"].push_back({{"address", form::word(b.address)}, {"size", b.size}, {"poolType", b.poolType}});
  }
  for (const auto& b : f.poolFrees) out["frees"].push_back({{"address", form::word(b.address)}, {"size", b.size}});
  return out;
}

Json uarts(const RunFacts& f) {
  Json out = Json::array();
  for (const auto& u : f.uarts) {
    Json uart = {{"port", form::word(u.port)},
                 {"present", u.present},
                 {"baud", u.baud},
                 {"divisor", u.divisor},
                 {"format", u.format},
                 {"fifoEnabled", u.fifoEnabled},
                 {"answersAt", u.answersAt ? form::word(*u.answersAt) : Json(nullptr)},
                 {"lost", u.lost}};
    form::text(uart, "transcript", u.transcript);
    out.push_back(std::move(uart));
  }
  return out;
}

Json superIo(const RunFacts& f) {
  Json out = {{"present", f.superIoPresent}, {"logicalDevices", Json::array()}};
  for (const auto& ld : f.superIo) {
    out["logicalDevices"].push_back(
        {{"number", ld.number}, {"active", ld.active}, {"base", form::word(ld.base)}, {"irq", ld.irq}});
  }
  return out;
}

Json portWrites(const std::vector<PortWrite>& writes) {
  Json out = Json::array();
  for (const auto& w : writes) out.push_back({{"port", form::word(w.port)}, {"value", form::word(w.value)}});
  return out;
}

Json breakpoints(const RunFacts& f) {
  Json out = Json::array();
  for (const auto& bp : f.breakpoints) {
    out.push_back({{"place", form::place(bp.place)},
                   {"timeNs", bp.timeNs},
                   {"portCodesBefore", portWrites(bp.portCodesBefore)},
                   {"portCodesAfter", portWrites(bp.portCodesAfter)}});
  }
  return out;
}

// The log as the reports show it: at most its first 4 KiB (the note says what was left out).
Json memoryLog(const RunFacts& f) {
  Json out = {{"note", f.logNote}, {"text", nullptr}};
  // logText only tells whether the log was decoded; what gets written is the shortened logShown.
  // When decoding failed, "text" stays null and the note carries the reason.
  if (f.logText) form::text(out, "text", f.logShown);
  return out;
}

Json calls(const RunFacts& f) {
  Json out = Json::array();
  for (const auto& c : f.calls) {
    Json arguments = Json::array();
    for (const auto& a : c.arguments) {
      arguments.push_back({{"name", a.name}, {"value", form::word(a.value)}, {"text", a.text}});
    }
    out.push_back({{"number", c.number},
                   {"service", c.service},
                   {"kind", c.kind},
                   {"slot", c.slot},
                   {"arguments", arguments},
                   {"status", form::status(c.status)},
                   {"faulted", c.faulted},
                   {"out", c.out ? Json({{"value", form::word(*c.out)}, {"text", c.outText}}) : Json(nullptr)},
                   {"caller", form::place(c.caller)},
                   {"timeNs", c.timeNs},
                   {"accessIndex", c.accessIndex}});
  }
  return out;
}

Json trace(const RunFacts& f) {
  Json out = Json::array();
  for (const auto& row : f.trace) {
    out.push_back({{"timeNs", row.timeNs},
                   {"access", row.access},
                   {"device", row.device.empty() ? Json(nullptr) : Json(row.device)},
                   {"place", row.place ? form::place(*row.place) : Json(nullptr)}});
  }
  return out;
}

// Takes any range of name and count pairs. A name that occurs twice keeps its last count, and the
// keys come out sorted by name, not in the order of the range.
template <class Pairs>
Json counts(const Pairs& pairs) {
  Json out = Json::object();
  for (const auto& [name, count] : pairs) out[name] = count;
  return out;
}

Json buildId(const std::optional<BuildId>& id) {
  if (!id) return nullptr;
  return {{"timeDateStamp", form::word(id->timeDateStamp)},
          {"pdbGuid", id->pdbGuid},
          {"pdbAge", id->pdbAge},
          {"pdbPath", id->pdbPath}};
}

Json image(const RunFacts& f) {
  return {{"buildId", buildId(f.buildId)},      {"path", f.imagePath}, {"preferredBase", form::word(f.preferredBase)},
          {"loadBase", form::word(f.loadBase)}, {"size", f.imageSize}, {"relocations", f.relocations},
          {"rdmsrSites", f.rdmsrSites}};
}

}  // namespace

// Indents by two and leaves non-ASCII characters unescaped. The replace handler matters for
// strings that did not pass through form::text, such as paths or messages: invalid UTF-8 in them
// becomes U+FFFD, where the default handler would throw and lose the whole report.
std::string jsonText(const Json& json) { return json.dump(2, ' ', false, Json::error_handler_t::replace); }

Json runJson(const RunFacts& f, const std::optional<Verdict>& verdict) {
  const bool returned = f.stop.kind == StopKind::Returned;
  Json j;
  j["scenario"] = f.scenario;
  j["description"] = f.description;
  j["image"] = image(f);
  j["outcome"] = stopKindName(f.stop.kind);
  j["message"] = f.stop.message;
  j["status"] = returned ? form::status(f.status) : Json(nullptr);
  j["stoppedAt"] = f.stopPlace ? form::place(*f.stopPlace) : Json(nullptr);
  j["handles"] = handles(f);
  j["smramPool"] = pool(f);
  j["serviceCalls"] = counts(f.serviceCalls);
  j["calls"] = calls(f);
  j["callCount"] = f.callCount;
  j["uarts"] = uarts(f);
  j["uartsIdentical"] = f.uartsIdentical;
  j["superIo"] = superIo(f);
  j["memoryLog"] = memoryLog(f);
  j["breakpoints"] = breakpoints(f);
  j["breakpointCount"] = f.breakpointCount;
  j["accessCounts"] = counts(f.accessCounts);
  j["instructions"] = f.instructions;
  j["stackHighWater"] = f.stackHighWater;
  j["stackSize"] = f.stackSize;
  j["modeledTimeNs"] = f.modeledTimeNs;
  if (!f.trace.empty()) {
    j["trace"] = trace(f);
    j["traceDropped"] = f.traceDropped;
  }
  j["verdict"] = verdict ? form::verdict(*verdict) : Json(nullptr);
  return j;
}

Json jsonReport(const RunFacts& f, const std::optional<Verdict>& verdict) {
  Json j = form::document("run");
  // update() overwrites equal keys, so a key of runJson() named "kind" or "schemaVersion" would
  // replace the header's.
  j.update(runJson(f, verdict));
  return j;
}

}  // namespace emu
