// orvalisk-fwreport: the report of one boot of the firmware test machine, side by side with
// the emulator's report of the same scenario.
//
//   orvalisk-fwreport --name typical --run DIR --emulator EMU.json --expect success|breakpoint|emulator
//                     --watched 0x1F000000-0x20000000 [--map Orvalisk.map]
#include "cli/CommandLine.h"
#include "files/OutputFile.h"

#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "emu/base/Number.h"
#include "emu/image/SymbolMap.h"
#include "fwreport/Inputs.h"
#include "fwreport/Report.h"
#include "fwreport/RunRecord.h"

namespace {

constexpr char kProgram[] = "orvalisk-fwreport";
constexpr int kExitCheckFailed = 1;

}  // namespace

namespace {
int runProgram(int argc, char** argv) {
  cli::Command app{kProgram,
                   "The report of one boot of the firmware test machine, side by side with the emulator's report\n"
                   "of the same scenario."};
  std::string name, runDir, emulatorJson, expect, watched, map;
  app.option("--name", name, "the run's name in the report (default: the run folder)");
  app.option("--run", runDir, "the boot's folder (serial captures, monitor, write watch)").required().typeName("DIR");
  app.option("--emulator", emulatorJson, "the emulator's --json report of the same scenario")
      .required()
      .typeName("EMU.json");
  app.option("--expect", expect, "what the driver should do (emulator: a breakpoint if the emulator's report has one)")
      .required()
      .oneOf({"success", "breakpoint", "emulator"});
  app.option("--watched", watched, "the SMRAM range the write watch compared against").required().typeName("FIRST-END");
  app.option("--map", map, "the image's map, to name code addresses").typeName("Orvalisk.map");
  bool json = false;
  app.flag("--json", json, "the checks and the table as JSON (docs/report-schema.md) in place of the text");
  app.footer("Exit status: 0 every check passed, 1 a check failed, 2 an error or a run the harness failed.");
  if (auto exit = app.parse(argc, argv)) return *exit;

  try {
    fwreport::RunRecord run = fwreport::RunRecord::read(runDir);
    nlohmann::json emulator = fwreport::readEmulatorReport(emulatorJson);
    std::optional<emu::SymbolMap> symbols;
    if (!map.empty()) symbols = emu::SymbolMap::fromFile(map);
    if (expect == "emulator") expect = fwreport::expectsBreakpoint(emulator) ? "breakpoint" : "success";
    fwreport::ReportInput input{name.empty() ? runDir : name,
                                expect == "success" ? fwreport::Expect::Success : fwreport::Expect::Breakpoint,
                                &run,
                                &emulator,
                                fwreport::parseRange(watched),
                                symbols ? &*symbols : nullptr};
    std::ostringstream text;
    fwreport::ReportResult result;
    const int failed = fwreport::printReport(input, text, &result);
    if (json)
      std::cout << fwreport::reportJson(input, result).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
                << "\n";
    else
      std::cout << text.str();
    // A run the harness failed is no verdict on the driver: an error, not a failed check.
    if (result.harness) return cli::kExitUsage;
    return failed == 0 ? 0 : kExitCheckFailed;
  } catch (const std::exception& error) {
    cli::error(kProgram, error.what());
    return cli::kExitUsage;
  }
}
}  // namespace

int main(int argc, char** argv) { return files::runReporting(kProgram, runProgram, argc, argv); }
