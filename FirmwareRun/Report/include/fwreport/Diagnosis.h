// What a boot's outcome is owed to, in a few words: the test machine not doing its part
// (then the run says nothing about the driver), or what the processor or the core did.
#pragma once

#include <optional>
#include <string>

#include "fwreport/RunRecord.h"

namespace fwreport {

// Set when the harness, not the driver, failed the run: the board-data PEIM never ran (so
// no data-block HOB was made and no print-level mask set) or could not make its HOBs.
std::optional<std::string> harnessFailure(const RunRecord& run);

// Why the run ended as it did, when that was not the driver's own breakpoint or the probe's
// end: the harness, a fault in SMM and what it hit, a time-out. Empty when it ended as
// either of those.
std::string unexpectedEnd(const RunRecord& run);

}  // namespace fwreport
