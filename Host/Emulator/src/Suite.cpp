#include "emu/Suite.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "emu/base/EfiStatus.h"
#include "emu/base/LoadError.h"
#include "emu/base/Text.h"
#include "emu/load/SmmLoad.h"
#include "emu/report/JsonForm.h"
#include "emu/report/JsonReport.h"
#include "text/Printable.h"

namespace emu {

namespace {

// What an engineer would read off the board: the console (both UARTs carry the same bytes
// unless said otherwise) and the decoded memory log.
std::string entryText(const SuiteEntry& entry) {
  if (entry.error) return fmt::format("FAIL {:<28} not run: {}\n", text::printable(entry.scenario), *entry.error);
  const RunFacts& facts = entry.outcome->facts;
  std::string out = fmt::format("{} {:<28} {}, {} instructions\n", entry.pass() ? "PASS" : "FAIL",
                                text::printable(entry.scenario), suiteResult(entry), facts.instructions);
  for (const auto& why : entry.outcome->verdict.failures) out += fmt::format("     {}\n", why);
  out += fmt::format("     console  \"{}\"{}\n", suiteConsole(entry), facts.uartsIdentical ? "" : " (0x2f8 differs)");
  if (facts.logText) {
    out += fmt::format("     log      \"{}\"{}\n", text::printable(facts.logShown),
                       facts.logShownNote.empty() ? "" : " (" + facts.logShownNote + ")");
  } else
    out += fmt::format("     log      ({})\n", facts.logNote);
  return out;
}

}  // namespace

std::string suiteResult(const SuiteEntry& entry) {
  // Checked first for the same reason: without a run there is no outcome to read.
  if (entry.error) return "not run";
  const RunFacts& facts = entry.outcome->facts;
  return facts.stop.kind == StopKind::Returned ? "returned " + statusName(facts.status)
                                               : std::string("stopped: ") + stopKindName(facts.stop.kind);
}

std::string suiteConsole(const SuiteEntry& entry) {
  if (entry.error || entry.outcome->facts.uarts.empty()) return {};
  return text::printable(entry.outcome->facts.uarts[0].transcript);
}

nlohmann::json suiteEntryJson(const SuiteEntry& entry) {
  if (entry.error)
    return {{"scenario", entry.scenario}, {"pass", false}, {"failures", {*entry.error}}, {"run", nullptr}};
  const RunOutcome& outcome = *entry.outcome;
  return {{"scenario", entry.scenario},
          {"pass", entry.pass()},
          {"failures", outcome.verdict.failures},
          {"run", runJson(outcome.facts, outcome.verdict)}};
}

void SuiteSinks::begin(size_t scenarios) {
  // Sinks are called in list order, and each one finishes before the next is called.
  for (SuiteSink* sink : sinks_) sink->begin(scenarios);
}

void SuiteSinks::entry(const SuiteEntry& entry) {
  for (SuiteSink* sink : sinks_) sink->entry(entry);
}

void SuiteSinks::end(const SuiteSummary& summary) {
  for (SuiteSink* sink : sinks_) sink->end(summary);
}

void SuiteTextSink::entry(const SuiteEntry& entry) { out_ << entryText(entry) << std::flush; }

void SuiteTextSink::end(const SuiteSummary& summary) {
  out_ << fmt::format("{} passed, {} failed\n", summary.passed, summary.failed) << std::flush;
}

// The document's own keys first, then the results as they come, then the counts.
void SuiteJsonSink::begin(size_t) {
  out_ << fmt::format("{{\n  \"schemaVersion\": {},\n  \"kind\": \"suite\",\n  \"results\": [",
                      json_form::kSchemaVersion)
       << std::flush;
}

// Each element indented as inside the array, so the whole reads as one dump of it.
void SuiteJsonSink::entry(const SuiteEntry& entry) {
  // The element is dumped on its own and then read back line by line, because the four-space
  // indent has to go before each of its lines.
  std::istringstream lines(jsonText(suiteEntryJson(entry)));
  // Tests the count before raising it: the first element gets only a line break, later ones a
  // comma as well. No trailing comma is ever written.
  out_ << (written_++ ? ",\n" : "\n");
  bool first = true;
  for (std::string line; std::getline(lines, line); first = false) out_ << (first ? "" : "\n") << "    " << line;
  out_ << std::flush;
}

void SuiteJsonSink::end(const SuiteSummary& summary) {
  // Without any entry the bracket closes on the same line, giving "results": [].
  out_ << (written_ ? "\n  ],\n" : "],\n")
       << fmt::format("  \"passed\": {},\n  \"failed\": {}\n}}\n", summary.passed, summary.failed) << std::flush;
}

std::vector<std::string> scenarioFiles(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().string());
  }
  if (error) throw LoadError("cannot list scenarios in " + text::printable(dir) + ": " + error.message());
  if (files.empty()) throw LoadError("no scenario files (*.json) in " + text::printable(dir));
  std::sort(files.begin(), files.end());
  return files;
}

SuiteSummary runSuite(const RunSettings& settings, const std::vector<std::string>& files, SuiteSink& sink) {
  // One engine for every scenario; an image or map it refuses is the suite's error, before
  // the sink has anything.
  LoadEngine engine(settings.imagePath, settings.mapPath, settings.pdbPath);
  SuiteSummary summary;
  sink.begin(files.size());
  for (const auto& file : files) {
    // The scenario is named by its file's stem, "cold.json" giving "cold", so the name is there
    // even if the file cannot be read.
    SuiteEntry entry{std::filesystem::path(file).stem().string(), file, std::nullopt, std::nullopt};
    // Only LoadError is turned into a failed entry. Any other exception leaves the suite, and the
    // sink then gets no end().
    try {
      entry.outcome = runScenario(engine, settings, Scenario::fromFile(file));
    } catch (const LoadError& error) {
      entry.error = error.what();
    }
    // The conditional picks one of the two counters itself, so exactly one goes up per file.
    ++(entry.pass() ? summary.passed : summary.failed);
    sink.entry(entry);
  }
  sink.end(summary);
  return summary;
}

}  // namespace emu
