#include <fmt/format.h>

#include "DeviceAnswers.h"
#include "prove/Prove.h"
#include "text/Printable.h"

namespace prove {

namespace {

const char* servicesText(Services services) {
  switch (services) {
    case Services::Ok:
      return "every service call served";
    case Services::Classes:
      return "each service call served, failed, or failed leaving a stale pointer";
    case Services::Symbolic:
      return "each service call served with success or any warning, or (one per path) failed with any named error";
  }
  return "";
}

}  // namespace

std::string resultText(const ProveOptions& options, const ProveResult& result) {
  const std::string lists =
      options.anyList
          ? fmt::format(
                "every HOB list in 4 KiB, of any number of records (the GUID-HOB walk by its summary, "
                "one iteration proven {} time(s))",
                result.walkSummaries)
          : fmt::format("every HOB list of at most {} record(s) and an end record in 4 KiB", options.records);
  const std::string devices = symbolicDevicesText(options.symbolic);
  std::string out = fmt::format("image     {}\nbounds    {}; {}{}\n", text::printable(options.imagePath), lists,
                                servicesText(options.services), devices.empty() ? "" : "; " + devices);
  out += fmt::format(
      "explored  {} path(s) to the return ({} before merging; {} forks, {} merges), {} instructions, "
      "{} solver calls, {:.1f} s\n",
      result.paths, result.leaves, result.forks, result.merges, result.instructions, result.solverCalls,
      result.seconds);
  if (result.subsumed) {
    out += fmt::format("          {} LSR poll(s) found the path as an earlier poll of the same wait left it\n",
                       result.subsumed);
  }
  if (result.proven) {
    out +=
        "proven    stores only into .data, the stack and pool the module holds; HOB reads inside their record; "
        "only the module's ports and decoded windows; at success exactly the three copies of the first long-enough "
        "GUID HOB of each name; the load invariants; RSP and callee-saved registers restored\n";
  } else {
    out += "BROKEN    " + result.broken + "\n";
  }
  return out;
}

}  // namespace prove
