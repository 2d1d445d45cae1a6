#include "fwreport/Inputs.h"

#include <fstream>
#include <stdexcept>

#include "emu/base/Number.h"

namespace fwreport {

std::pair<uint64_t, uint64_t> parseRange(const std::string& text) {
  const size_t dash = text.find('-');
  if (dash != std::string::npos) {
    const auto first = emu::parseUnsigned(std::string_view(text).substr(0, dash));
    const auto end = emu::parseUnsigned(std::string_view(text).substr(dash + 1));
    if (first && end && *first < *end) return {*first, *end};
  }
  throw std::runtime_error("--watched " + text + " is not a range FIRST-END");
}

nlohmann::json readEmulatorReport(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path + ": cannot read");
  nlohmann::json report;
  try {
    report = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& error) {
    throw std::runtime_error(path + ": not JSON (" + error.what() + ")");
  }
  // A report of another shape would be compared wrongly.
  if (!report.is_object() || report.value("schemaVersion", 0) != 1 || report.value("kind", "") != "run")
    throw std::runtime_error(path + ": not a version 1 run report of orvalisk-emu --json");
  return report;
}

bool expectsBreakpoint(const nlohmann::json& emulator) {
  return !emulator.value("breakpoints", nlohmann::json::array()).empty();
}

}  // namespace fwreport
