// Every service call a load makes, failed in turn: a clean run's call log says which
// services the image calls and how often; then each call index of each service is made to
// answer each error its service may return (from the service table) and, once, a warning
// after doing its work. A service that hands back a pointer also fails once with its first
// error while still writing a stale pointer there; and one run gets a system table whose
// BootServices is null. At depth 2 every pair of faults runs as well: the first fault's
// run says which calls the second may hit, so calls made only on an error path (the
// destructors' frees after a failed load) are failed too. One row per run: what the load
// returned, what it left behind, and whether it kept the load invariants.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "emu/Runner.h"
#include "sim/smm/SmmCore.h"

namespace emu {

enum class FaultRowKind {
  Status,            // the calls answer their faults' statuses
  StaleOut,          // ... and one of them (an error) leaves a stale pointer
  NullBootServices,  // no call fails: the system table's BootServices is null
};
// "status", "stale-out", "null-boot-services"
const char* faultRowKindName(FaultRowKind kind);

struct FaultRow {
  FaultRowKind kind = FaultRowKind::Status;
  std::vector<sim::Fault> faults;  // none for the clean run and a table defect
  RunFacts facts;
  // The load invariants; for the clean run also the scenario's own expectation.
  Verdict verdict;
};

struct FaultMatrix {
  std::string scenario;
  unsigned depth = 1;
  std::vector<sim::Fault> scenarioFaults;  // the scenario's own, kept in every row
  FaultRow clean;
  std::vector<FaultRow> rows;

  size_t failedRows() const;
  bool pass() const { return failedRows() == 0; }
};

inline constexpr unsigned kMaxFaultDepth = 2;

// The warning each call also answers once (any warning would do; this one means nothing
// to the callers).
constexpr uint64_t kInjectedWarning = 5;  // EFI_WARN_STALE_DATA

// Throws LoadError when the image or the map cannot be used.
FaultMatrix runFaultMatrix(const RunSettings& settings, const Scenario& base, unsigned depth = 1);

// "[1 2][3]": the data blocks installed on each handle (other protocols by name); "-".
std::string installedBlocks(const RunFacts& facts);

// One block of at most 100 columns per row, then "N rows: P pass, F fail".
std::string faultMatrixText(const FaultMatrix& matrix);
nlohmann::json faultMatrixJson(const FaultMatrix& matrix);

}  // namespace emu
