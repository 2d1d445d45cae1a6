// Every service call a load makes, failed in turn: a clean run's call log says which
// services the image calls and how often; then each call index of each service is made to
// answer each error its service may return (from the service table) and, once, a warning
// after doing its work. A service that hands back a pointer also fails once with its first
// error while still writing a stale pointer there; and one run gets a system table whose
// BootServices is null. One row per run: what the load returned and what it left behind.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "emu/Runner.h"

namespace emu {

enum class FaultRowKind {
  Status,            // the call answers `injected`
  StaleOut,          // the call answers `injected` (an error) and leaves a stale pointer
  NullBootServices,  // no call fails: the system table's BootServices is null
};
// "status", "stale-out", "null-boot-services"
const char* faultRowKindName(FaultRowKind kind);

struct FaultRow {
  std::string service;  // "SystemTable" for a table defect
  unsigned call = 0;    // counting from 1; 0 for a table defect
  uint64_t injected = 0;
  RunFacts facts;
  FaultRowKind kind = FaultRowKind::Status;
};

struct FaultMatrix {
  std::string scenario;
  RunFacts clean;
  std::vector<FaultRow> rows;
};

// The warning each call also answers once (any warning would do; this one means nothing
// to the callers).
constexpr uint64_t kInjectedWarning = 5;  // EFI_WARN_STALE_DATA

// Throws LoadError when the image or the map cannot be used.
FaultMatrix runFaultMatrix(const RunSettings& settings, const Scenario& base);

// "[1 2][3]": the data blocks installed on each handle (other protocols by name); "-".
std::string installedBlocks(const RunFacts& facts);

std::string faultMatrixText(const FaultMatrix& matrix);
nlohmann::json faultMatrixJson(const FaultMatrix& matrix);

}  // namespace emu
