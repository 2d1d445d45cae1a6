#include <fmt/format.h>

#include "fwreport/Report.h"

namespace fwreport {

namespace {

// Lower-case hex with a prefix, so 0 becomes "0x0".
std::string word(uint64_t value) { return fmt::format("{:#x}", value); }

}  // namespace

nlohmann::json reportJson(const ReportInput& in, const ReportResult& result) {
  using Json = nlohmann::json;
  const RunRecord& run = *in.run;
  Json smram = Json::array();
  for (auto [start, size] : run.smram) smram.push_back({{"base", word(start)}, {"size", size}});
  Json checks = Json::array(), failures = Json::array(), rows = Json::array();
  for (const auto& [text, pass] : result.checks) {
    checks.push_back({{"text", text}, {"pass", pass}});
    if (!pass) failures.push_back(text);
  }
  for (const auto& row : result.rows) {
    rows.push_back({{"what", row[0]}, {"emulator", row[1]}, {"real", row[2]}, {"same", row[3]}});
  }
  return {{"schemaVersion", 1},
          {"kind", "firmware-run"},
          {"name", in.name},
          {"expect", in.expect == Expect::Success ? "success" : "breakpoint"},
          {"stop", run.stop},
          {"seconds", run.seconds},
          {"smram", smram},
          {"checks", checks},
          {"rows", rows},
          {"uarts",
           {{{"port", "0x3f8"}, {"transcript", driverText(run.com1)}}, {{"port", "0x2f8"}, {"transcript", run.com2}}}},
          {"harness", result.harness ? Json(*result.harness) : Json(nullptr)},
          {"verdict", {{"pass", failures.empty() && !result.harness}, {"failures", failures}}}};
}

}  // namespace fwreport
