#include "emu/Suite.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "emu/base/EfiStatus.h"
#include "emu/base/LoadError.h"
#include "emu/base/Text.h"
#include "emu/report/JsonForm.h"
#include "emu/report/JsonReport.h"

namespace emu {

namespace {

std::string result(const RunFacts& facts) {
  return facts.stop.kind == StopKind::Returned ? "returned " + statusName(facts.status)
                                               : std::string("stopped: ") + stopKindName(facts.stop.kind);
}

std::string console(const RunFacts& facts) { return facts.uarts.empty() ? std::string() : escape(facts.uarts[0].transcript); }

// What an engineer would read off the board: the console (both UARTs carry the same bytes
// unless said otherwise) and the decoded memory log.
std::string entryText(const SuiteEntry& entry) {
  if (entry.error) return fmt::format("FAIL {:<28} not run: {}\n", entry.scenario, *entry.error);
  const RunFacts& facts = entry.outcome->facts;
  std::string out = fmt::format("{} {:<28} {}, {} instructions\n", entry.pass() ? "PASS" : "FAIL", entry.scenario,
                                result(facts), facts.instructions);
  for (const auto& why : entry.outcome->verdict.failures) out += fmt::format("     {}\n", why);
  out += fmt::format("     console  \"{}\"{}\n", console(facts), facts.uartsIdentical ? "" : " (0x2f8 differs)");
  if (facts.logText) out += fmt::format("     log      \"{}\"\n", escape(*facts.logText));
  else out += fmt::format("     log      ({})\n", facts.logNote);
  return out;
}

}  // namespace

std::vector<std::string> scenarioFiles(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().string());
  }
  if (error) throw LoadError("cannot list scenarios in " + dir + ": " + error.message());
  if (files.empty()) throw LoadError("no scenario files (*.json) in " + dir);
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<SuiteEntry> runSuite(const RunSettings& settings, const std::vector<std::string>& files) {
  std::vector<SuiteEntry> entries;
  for (const auto& file : files) {
    SuiteEntry entry{std::filesystem::path(file).stem().string(), std::nullopt, std::nullopt};
    try {
      entry.outcome = runScenario(settings, Scenario::fromFile(file));
    } catch (const LoadError& error) {
      entry.error = error.what();
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string suiteText(const std::vector<SuiteEntry>& entries) {
  std::string out;
  size_t passed = 0;
  for (const auto& entry : entries) {
    out += entryText(entry);
    passed += entry.pass();
  }
  return out + fmt::format("{} passed, {} failed\n", passed, entries.size() - passed);
}

nlohmann::json suiteJson(const std::vector<SuiteEntry>& entries) {
  using Json = nlohmann::json;
  Json results = Json::array();
  size_t passed = 0;
  for (const auto& entry : entries) {
    passed += entry.pass();
    if (entry.error) {
      results.push_back({{"scenario", entry.scenario}, {"pass", false}, {"failures", {*entry.error}}, {"run", nullptr}});
      continue;
    }
    const RunOutcome& outcome = *entry.outcome;
    results.push_back({{"scenario", entry.scenario}, {"pass", entry.pass()}, {"failures", outcome.verdict.failures},
                       {"run", runJson(outcome.facts, outcome.verdict)}});
  }
  Json document = json_form::document("suite");
  document["passed"] = passed;
  document["failed"] = entries.size() - passed;
  document["results"] = std::move(results);
  return document;
}

}  // namespace emu
