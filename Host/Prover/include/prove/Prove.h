// Bounded symbolic execution of the driver image from _ModuleEntryPoint: every path over
// every HOB list of at most `records` records (each type, length, name and data byte
// free) and every service outcome of the chosen class, on the project's SMM core model
// and board. On every path: stores land in .data, the stack or a live pool block the
// module holds; HOB-list reads stay inside their record; port and MMIO accesses are the
// module's own; at EFI_SUCCESS the three copies are live blocks holding the first
// long-enough GUID HOB of each name (a reference walk says which); the load invariants
// hold; RSP and the callee-saved registers come back as they were.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace prove {

enum class Services {
  Ok,        // every call served
  Classes,   // each call served, failed, or failed leaving a stale pointer behind
  Symbolic,  // each call served or answered with any status the service table lists for it
};

// Device answers left free instead of taken from the typical board (`--symbolic`).
struct SymbolicDevices {
  bool cmos = false;      // the print-level mask's four CMOS bytes, 0x7A..0x7D
  bool bar0 = false;      // the log device's BAR 0, on a path earlier firmware set up
  bool logIndex = false;  // the log area's write index
  bool lsr = false;       // each LSR poll of a wait: not ready, up to lsrPolls times, then ready
  unsigned lsrPolls = 2;
  bool any() const { return cmos || bar0 || logIndex || lsr; }
};

struct ProveOptions {
  std::string imagePath;
  unsigned records = 1;
  // Every list in 4 KiB, of any number of records: the GUID-HOB walk by its summary,
  // proven by induction over one iteration of its code (`records` is not used).
  bool anyList = false;
  Services services = Services::Ok;
  SymbolicDevices symbolic;
  uint64_t pathBudget = 1000000;  // instructions one path may run (a hang beyond it)
  bool merge = true;              // merge paths that meet again at a loop head or a return
};

struct ProveResult {
  bool proven = false;
  uint64_t paths = 0, leaves = 0, merges = 0, forks = 0, solverCalls = 0, instructions = 0;
  uint64_t subsumed = 0;       // paths ended at an LSR poll that an earlier one already covers
  unsigned walkSummaries = 0;  // loop iterations proven for the summary, with anyList
  double seconds = 0;
  // When not proven: the broken property, where, and a scenario file's JSON that shows it.
  std::string broken;
  std::string scenarioJson;
};

// Throws emu::LoadError for an image that does not load.
ProveResult prove(const ProveOptions& options);

// "ok", "classes", "symbolic".
std::optional<Services> servicesFromName(const std::string& name);
// A comma-separated list of cmos, bar0, log-index, lsr ("" for none); the first unknown
// name in `unknown` when it is not one.
std::optional<SymbolicDevices> symbolicDevicesFromList(const std::string& list, std::string* unknown = nullptr);

}  // namespace prove

namespace prove {

// What was proven (bounds, paths, merges, solver calls, time), or what broke, as lines.
std::string resultText(const ProveOptions& options, const ProveResult& result);

}  // namespace prove
