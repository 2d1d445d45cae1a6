#include "fwreport/CoreTable.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "fwreport/Diagnosis.h"

namespace fwreport {
namespace {

constexpr size_t kCellWidth = 40;  // a core's cell; the full text is in that core's report
constexpr char kBootRow[] = "boot: time to the outcome";

std::string cut(const std::string& text, size_t width) {
  return text.size() <= width ? text : text.substr(0, width - 3) + "...";
}

// One line of the table: what, the emulator's value, then one cell per core.
struct Row {
  std::string what, emulator;
  std::vector<std::optional<std::string>> cells;  // a core's value, none when its report has no such row
  std::vector<std::optional<bool>> agrees;        // the core's value agrees with the emulator (none: not compared)
  bool check = false;
};

class Grid {
 public:
  explicit Grid(size_t cores) : cores_(cores) {}
  Row& row(const std::string& what, bool check) {
    for (Row& r : rows_)
      if (r.what == what && r.check == check) return r;
    rows_.push_back(
        {what, "", std::vector<std::optional<std::string>>(cores_), std::vector<std::optional<bool>>(cores_), check});
    return rows_.back();
  }
  std::vector<Row>& rows() { return rows_; }

 private:
  size_t cores_;
  std::vector<Row> rows_;
};

std::optional<bool> agreement(const std::string& same) {
  if (same == "-" || same.empty()) return std::nullopt;
  return same.rfind("NO", 0) != 0 || same == "NO (expected)";
}

std::string outcome(const CoreRun& c) {
  if (c.result.harness) return "HARNESS FAILURE";
  size_t failed = std::count_if(c.result.checks.begin(), c.result.checks.end(), [](auto& k) { return !k.second; });
  return failed == 0 ? "PASS" : "FAIL (" + std::to_string(failed) + " checks)";
}

Grid collect(const RunAcrossCores& in) {
  Grid grid(in.cores.size());
  for (size_t i = 0; i < in.cores.size(); ++i) {
    const CoreRun& c = in.cores[i];
    for (const auto& [what, emulator, real, same] : c.result.rows) {
      Row& r = grid.row(what, false);
      if (r.emulator.empty()) r.emulator = emulator;
      r.cells[i] = real == emulator ? "= emulator" : real;
      r.agrees[i] = agreement(same);
    }
    for (const auto& [text, pass] : c.result.checks) {
      Row& r = grid.row(text, true);
      r.emulator = "expected";
      r.cells[i] = pass ? "ok" : "FAIL";
      r.agrees[i] = pass;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s (%s)", c.run.seconds, c.run.stop.c_str());
    grid.row(kBootRow, false).cells[i] = seconds;
    Row& end = grid.row("outcome", false);
    end.emulator = in.expect == Expect::Success ? "returns, no breakpoint" : "breakpoint";
    end.cells[i] = outcome(c);
    end.agrees[i] = outcome(c) == "PASS";
  }
  return grid;
}

void print(const RunAcrossCores& in, std::vector<Row>& rows, std::ostream& out) {
  std::vector<std::string> header = {"check", "emulator"};
  for (const CoreRun& c : in.cores) header.push_back(c.core);
  std::vector<size_t> width(header.size());
  for (size_t i = 0; i < header.size(); ++i) width[i] = header[i].size();
  auto cellsOf = [&](const Row& r) {
    std::vector<std::string> cells = {(r.check ? "[check] " : "") + r.what, cut(r.emulator, kCellWidth)};
    for (size_t i = 0; i < r.cells.size(); ++i) {
      std::string cell = r.cells[i] ? cut(*r.cells[i], kCellWidth) : "-";
      if (r.cells[i] && !r.check && r.what != "outcome" && r.agrees[i] == false) cell += " [differs]";
      cells.push_back(cell);
    }
    return cells;
  };
  for (const Row& r : rows) {
    auto cells = cellsOf(r);
    for (size_t i = 0; i < cells.size(); ++i) width[i] = std::max(width[i], cells[i].size());
  }
  auto line = [&](const std::vector<std::string>& cells) {
    out << " ";
    for (size_t i = 0; i < cells.size(); ++i)
      out << " " << cells[i] << std::string(width[i] - cells[i].size(), ' ') << " |";
    out << "\n";
  };
  line(header);
  std::vector<std::string> rule;
  for (size_t w : width) rule.push_back(std::string(w, '-'));
  line(rule);
  for (const Row& r : rows) line(cellsOf(r));
}

// Why a value sits elsewhere on each core while every core agrees with the emulator on it.
std::string placementCause(const std::string& what) {
  if (what.find("by other SMM code") != std::string::npos)
    return "the core's own SMM code, not the driver: each build writes outside SMRAM at its own sites";
  if (what.find("CPU in SMM") != std::string::npos) return "where each core's SMM code parks the processor";
  if (what.find("PCI/sideband") != std::string::npos) return "what each core's own SMM code reads of device memory";
  return "where each core's SMRAM allocator put the image, its pool blocks and the handles";
}

// Why a core disagrees with the emulator where another core agrees.
std::string differenceCause(const CoreRun& c, const Row& r, size_t i) {
  std::string cause = unexpectedEnd(c.run);
  if (!cause.empty()) return cause;
  if (r.what.find("writes outside SMRAM by the driver") != std::string::npos || r.what.find("no write by") == 0)
    return "the driver's code wrote outside SMRAM on this core: " + r.cells[i].value_or("");
  return "see " + c.core + "'s report of this run";
}

// A core that disagrees with the emulator where another core agrees is named once, with
// the rows it differs on and the cause; values that only sit elsewhere on each core are
// summed up by what places them.
int differences(const RunAcrossCores& in, const std::vector<Row>& rows, std::ostream& out) {
  std::vector<std::vector<const Row*>> against(in.cores.size());
  std::vector<std::string> agreeing(in.cores.size());
  std::map<std::string, std::vector<std::string>> placed;  // cause -> rows
  for (const Row& r : rows) {
    std::vector<size_t> agree, disagree;
    for (size_t i = 0; i < r.agrees.size(); ++i) {
      if (!r.cells[i] || !r.agrees[i]) continue;
      (*r.agrees[i] ? agree : disagree).push_back(i);
    }
    if (!agree.empty() && !disagree.empty()) {
      for (size_t i : disagree) {
        against[i].push_back(&r);
        if (agreeing[i].empty())
          for (size_t j : agree) agreeing[i] += (agreeing[i].empty() ? "" : ", ") + in.cores[j].core;
      }
      continue;
    }
    // Every core on the same side of the emulator: only a value that differs between them.
    // A core the harness failed is left out: nothing of it is placed the driver's way.
    std::vector<std::string> values;
    for (size_t i = 0; i < r.cells.size(); ++i)
      if (r.cells[i] && !in.cores[i].result.harness) values.push_back(*r.cells[i]);
    if (r.check || r.what == "outcome" || r.what == kBootRow || values.size() < 2) continue;
    if (std::any_of(values.begin(), values.end(), [&](const std::string& v) { return v != values[0]; }))
      placed[placementCause(r.what)].push_back(r.what);
  }
  int named = 0;
  for (size_t i = 0; i < in.cores.size(); ++i) {
    if (against[i].empty()) continue;
    constexpr size_t kListed = 6;
    std::string list;
    for (size_t k = 0; k < std::min(kListed, against[i].size()); ++k)
      list += (k ? "; " : "") + against[i][k]->what + " = " + cut(against[i][k]->cells[i].value_or("-"), kCellWidth);
    if (against[i].size() > kListed) list += "; and " + std::to_string(against[i].size() - kListed) + " more";
    out << "  DIFFERENCE " << in.cores[i].core << " against the emulator where " << agreeing[i] << " agree, on "
        << against[i].size() << " rows: " << list
        << "\n    cause: " << differenceCause(in.cores[i], *against[i].front(), i) << "\n";
    ++named;
  }
  for (const auto& [cause, what] : placed) {
    std::string list;
    for (const std::string& w : what) list += (list.empty() ? "" : "; ") + w;
    out << "  differs between cores, no core against the emulator: " << list << "\n    cause: " << cause << "\n";
  }
  if (named == 0 && placed.empty()) out << "  no difference between the cores\n";
  return named;
}

}  // namespace

int printCoreTable(const RunAcrossCores& in, std::ostream& out) {
  Grid grid = collect(in);
  out << "== " << in.name << " across " << in.cores.size()
      << " cores (emulator: " << (in.expect == Expect::Success ? "returns, no breakpoint" : "stops at a breakpoint")
      << ")\n";
  print(in, grid.rows(), out);
  for (const CoreRun& c : in.cores)
    if (c.result.harness) out << "  " << c.core << ": HARNESS FAILURE, not the driver's: " << *c.result.harness << "\n";
  out << "differences:\n";
  return differences(in, grid.rows(), out);
}

}  // namespace fwreport
