// orvalisk-fwtable: the same runs on several firmware cores as one table per run, beside
// the emulator's expectation, with the differences between the cores and their causes.
//
//   orvalisk-fwtable --watched 0x1F000000-0x20000000 [--map Orvalisk.map] FOLDER...
// Each FOLDER is one firmware-run invocation's folder (its core.txt and a folder per run).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "cli/CommandLine.h"
#include "emu/image/SymbolMap.h"
#include "files/OutputFile.h"
#include "fwreport/CoreTable.h"
#include "fwreport/Inputs.h"

namespace {

namespace fs = std::filesystem;
constexpr char kProgram[] = "orvalisk-fwtable";

// The core's name from the folder's core.txt ("name=debian13").
std::string coreName(const fs::path& folder) {
  std::ifstream in(folder / "core.txt");
  if (!in) throw std::runtime_error((folder / "core.txt").string() + ": cannot read (not a firmware-run folder?)");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("name=", 0) == 0) return line.substr(5);
  throw std::runtime_error((folder / "core.txt").string() + ": names no core");
}

// The runs a folder holds, in name order: the folders with an outcome.
std::vector<std::string> runsIn(const fs::path& folder) {
  std::vector<std::string> runs;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_directory() && fs::exists(entry.path() / "outcome.txt")) runs.push_back(entry.path().filename());
  std::sort(runs.begin(), runs.end());
  return runs;
}

int runProgram(int argc, char** argv) {
  cli::Command app{kProgram,
                   "The same firmware runs on several cores as one table per run, beside the emulator's\n"
                   "expectation, with the differences between the cores and their causes."};
  std::string watched, map;
  std::vector<std::string> folders;
  app.option("--watched", watched, "the SMRAM range the write watch compared against").required().typeName("FIRST-END");
  app.option("--map", map, "the image's map, to name code addresses").typeName("Orvalisk.map");
  app.option("folders", folders, "one firmware-run folder per core").required().typeName("FOLDER");
  app.footer("Exit status: 0 the cores agree, 1 a difference between cores was found, 2 an error.");
  if (auto exit = app.parse(argc, argv)) return *exit;
  try {
    const auto range = fwreport::parseRange(watched);
    std::optional<emu::SymbolMap> symbols;
    if (!map.empty()) symbols = emu::SymbolMap::fromFile(map);
    std::vector<std::string> names;
    for (const std::string& folder : folders)
      for (const std::string& run : runsIn(folder))
        if (std::find(names.begin(), names.end(), run) == names.end()) names.push_back(run);
    int differences = 0;
    for (const std::string& name : names) {
      fwreport::RunAcrossCores across{name, {}, fwreport::Expect::Success, {}};
      for (const std::string& folder : folders) {
        const fs::path dir = fs::path(folder) / name;
        if (!fs::exists(dir / "outcome.txt")) continue;
        nlohmann::json emulator = fwreport::readEmulatorReport((dir / "emulator.json").string());
        if (across.emulator.is_null()) {
          across.emulator = emulator;
          across.expect =
              fwreport::expectsBreakpoint(emulator) ? fwreport::Expect::Breakpoint : fwreport::Expect::Success;
        }
        fwreport::CoreRun core{coreName(folder), fwreport::RunRecord::read(dir.string()), {}};
        fwreport::ReportInput input{
            name, across.expect, &core.run, &across.emulator, range, symbols ? &*symbols : nullptr};
        std::ostringstream ignored;  // each core's own report is in its folder
        fwreport::printReport(input, ignored, &core.result);
        across.cores.push_back(std::move(core));
      }
      differences += fwreport::printCoreTable(across, std::cout);
      std::cout << "\n";
    }
    return differences == 0 ? 0 : 1;
  } catch (const std::exception& error) {
    cli::error(kProgram, error.what());
    return cli::kExitUsage;
  }
}

}  // namespace

int main(int argc, char** argv) { return files::runReporting(kProgram, runProgram, argc, argv); }
