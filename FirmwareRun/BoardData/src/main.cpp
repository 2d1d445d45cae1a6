// orvalisk-boarddata: turns an emulator scenario's HOB list into C sources for the firmware
// test modules, so the board-data PEIM builds on the real machine exactly the HOBs the
// emulator hands the driver, and the probe driver looks for the protocols under the GUIDs
// the simulated board knows them by.
//
//   orvalisk-boarddata hobs [--scenario FILE] [--omit 1,2,3] [--firmware] -o BoardDataHobs.h
//   orvalisk-boarddata protocols -o DataBlockProtocols.h
#include "cli/CommandLine.h"

#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "boarddata/BoardDataWriter.h"
#include "emu/scenario/Scenario.h"

namespace {

constexpr char kProgram[] = "orvalisk-boarddata";

}  // namespace

int main(int argc, char** argv) {
  cli::Command app{kProgram,
                   "Writes the firmware test modules' generated sources from the emulator's scenarios and the\n"
                   "simulated board's GUIDs."};
  app.requireSubcommand();
  app.footer("Exit status: 0 written, 2 bad arguments or an unreadable scenario.");
  std::string scenarioPath, output;
  std::vector<int> omit;
  bool firmware = false;

  cli::Command& hobs =
      app.subcommand("hobs", "the scenario's GUID-extension HOBs as one byte array for the board-data PEIM");
  hobs.option("--scenario", scenarioPath, "scenario file (default: the typical load)").typeName("FILE");
  hobs.option("--omit", omit, "drop data block N's HOB").separator(',').range(1, 3).typeName("N[,N...]");
  hobs.flag("--firmware", firmware, "refuse a scenario that sets what QEMU's board cannot have (devices, SMM core)");
  hobs.option("-o", output, "the header to write").required().typeName("OUT.h");

  cli::Command& protocols =
      app.subcommand("protocols", "the three data-block protocol GUIDs and block sizes for the probe driver");
  protocols.option("-o", output, "the header to write").required().typeName("OUT.h");

  if (auto exit = app.parse(argc, argv)) return *exit;
  try {
    std::string text;
    if (hobs.given()) {
      const emu::Scenario scenario =
          scenarioPath.empty() ? emu::Scenario::typical() : emu::Scenario::fromFile(scenarioPath);
      if (firmware && !scenarioPath.empty()) {
        std::ifstream in(scenarioPath);
        const std::string why = boarddata::firmwareRefusal(nlohmann::json::parse(in, nullptr, false));
        if (!why.empty()) throw std::runtime_error(scenarioPath + ": " + why);
      }
      text = boarddata::hobSource(scenario.name, scenario.smmCore.hobList, omit, scenario.platform.cmos);
    } else {
      text = boarddata::protocolSource();
    }
    boarddata::writeWhole(output, text);
  } catch (const std::exception& error) {
    cli::error(kProgram, error.what());
    return cli::kExitUsage;
  }
  return 0;
}
