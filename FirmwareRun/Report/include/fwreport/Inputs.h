// What the report commands read besides a run folder, each refused in one line naming it:
// the emulator's JSON report and the watched SMRAM range.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace fwreport {

// "FIRST-END", each a number as the emulator's options take them (decimal or 0x hex).
std::pair<uint64_t, uint64_t> parseRange(const std::string& text);

// A version 1 run report of orvalisk-emu --json (docs/report-schema.md).
nlohmann::json readEmulatorReport(const std::string& path);

// What the emulator's report expects of the real core: a breakpoint when it has one.
bool expectsBreakpoint(const nlohmann::json& emulator);

}  // namespace fwreport
