#include "fwreport/Diagnosis.h"

#include "text/Hex.h"

namespace fwreport {
namespace {

using text::hexUpper;

bool flag(const std::string& data, const char* name) {
  return data.find(std::string(name) + ":1") != std::string::npos;
}

// A page fault's error code in words: what the access was and what the page refused.
std::string pageFault(const ExceptionDump& e) {
  std::string access = flag(e.data, "I") ? "an instruction fetch" : flag(e.data, "W") ? "a write" : "a read";
  std::string page;
  if (!flag(e.data, "P"))
    page = "a page that is not mapped (a guard page, or memory the core never mapped for SMM)";
  else if (flag(e.data, "I"))
    page = "a page that is not executable (NX: data, stack or pool)";
  else if (flag(e.data, "W"))
    page = "a read-only page (memory protection: code, read-only data or page tables)";
  else
    page = "a page the access is not allowed on";
  return access + " at " + hexUpper(e.cr2) + " hit " + page;
}

}  // namespace

std::optional<std::string> harnessFailure(const RunRecord& run) {
  if (run.peimFailure) return "the board-data PEIM could not make its HOBs (" + *run.peimFailure + ")";
  if (!run.peimRan && !run.com1.empty())
    return "the board-data PEIM was not dispatched (no line of it on COM1): no data-block HOB was made and no "
           "print-level mask set; is it built for the firmware's PEI phase?";
  return std::nullopt;
}

std::string unexpectedEnd(const RunRecord& run) {
  if (auto harness = harnessFailure(run)) return "harness: " + *harness;
  if (run.exception && run.exception->type.rfind("03", 0) != 0) {
    std::string where =
        " at RIP " + hexUpper(run.exception->rip) + (run.exception->image.empty() ? "" : " in " + run.exception->image);
    if (run.exception->type.rfind("0E", 0) == 0) return "page fault" + where + ": " + pageFault(*run.exception);
    return "exception " + run.exception->type + where;
  }
  if (run.stop == "timeout") return "no outcome before the time-out (the probe did not finish, no exception in SMM)";
  if (run.stop == "exited") return "QEMU ended before the outcome was known";
  return "";
}

}  // namespace fwreport
