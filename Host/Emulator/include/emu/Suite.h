// Every scenario of a folder, run one after another: a file that cannot be read or run
// is a failed entry of its own, and the rest still run. Each result goes to the sinks as
// soon as its scenario has run and is dropped then: a long suite keeps only its counts,
// and a run that is killed has already written every verdict before the one under way.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "emu/Runner.h"

namespace emu {

struct SuiteEntry {
  std::string scenario;  // the file's stem
  std::string file;
  std::optional<std::string> error;  // why it could not run
  std::optional<RunOutcome> outcome;
  bool pass() const { return !error && outcome->verdict.pass; }
};

// What the summary needs of the results so far.
struct SuiteSummary {
  size_t passed = 0, failed = 0;
};

// Where a suite's results go (a listing, JSON, a test report for CI): begin() once with the
// number of scenarios, entry() for each as it comes, end() with the counts.
class SuiteSink {
 public:
  virtual ~SuiteSink() = default;
  virtual void begin(size_t scenarios) { (void)scenarios; }
  virtual void entry(const SuiteEntry& entry) = 0;
  virtual void end(const SuiteSummary& summary) { (void)summary; }
};

// Hands each result to every sink added, in the order they were added.
class SuiteSinks : public SuiteSink {
 public:
  void add(SuiteSink& sink) { sinks_.push_back(&sink); }
  void begin(size_t scenarios) override;
  void entry(const SuiteEntry& entry) override;
  void end(const SuiteSummary& summary) override;

 private:
  std::vector<SuiteSink*> sinks_;
};

// One verdict line per scenario with its console and log, flushed as each comes, then
// "N passed, M failed".
class SuiteTextSink : public SuiteSink {
 public:
  explicit SuiteTextSink(std::ostream& out) : out_(out) {}
  void entry(const SuiteEntry& entry) override;
  void end(const SuiteSummary& summary) override;

 private:
  std::ostream& out_;
};

// The verdicts as one JSON document (kind "suite", docs/report-schema.md), each result
// written and flushed as it comes.
class SuiteJsonSink : public SuiteSink {
 public:
  explicit SuiteJsonSink(std::ostream& out) : out_(out) {}
  void begin(size_t scenarios) override;
  void entry(const SuiteEntry& entry) override;
  void end(const SuiteSummary& summary) override;

 private:
  std::ostream& out_;
  size_t written_ = 0;
};

// The *.json files of a folder, sorted; throws LoadError when there are none.
std::vector<std::string> scenarioFiles(const std::string& dir);
SuiteSummary runSuite(const RunSettings& settings, const std::vector<std::string>& files, SuiteSink& sink);

// What a report shows of one entry: "returned EFI_SUCCESS" or "stopped: hang"; the
// console as escaped text; the result SuiteJsonSink writes, with the whole run.
std::string suiteResult(const SuiteEntry& entry);
std::string suiteConsole(const SuiteEntry& entry);
nlohmann::json suiteEntryJson(const SuiteEntry& entry);

}  // namespace emu
