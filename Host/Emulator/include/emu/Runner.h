// One scenario run end to end: load the image on a fresh board, run the entry point,
// gather the facts and judge them. The command line, the suite and the fault matrix all
// run scenarios this way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emu/report/RunFacts.h"
#include "emu/report/Verdict.h"
#include "emu/scenario/Scenario.h"

namespace emu {

class BlockObserver;

struct RunSettings {
  std::string imagePath;
  std::string mapPath;             // empty: no symbols
  std::string pdbPath;             // empty: no source lines
  std::optional<uint64_t> budget;  // in place of the scenario's own
  bool trace = false;
  std::string vcdPath;              // empty: no waveform
  std::string dumpLogPath;          // empty: no dump of the log window
  BlockObserver* blocks = nullptr;  // told of every block each load runs (coverage)
  std::string gdbAddress;           // "[HOST:]PORT": serve a GDB remote client; empty: none
  // For the debugger's commands: the root the PDB's source paths start with, and the
  // checkout it stands for.
  std::string pdbSourceRoot, sourceRoot;
  // The process ends after this run: its engine and board are left for the exit to take
  // back, not torn down (Unicorn unmaps each region in turn, rebuilding its memory map
  // each time, and frees every translation).
  bool lastOfProcess = false;
};

struct RunOutcome {
  RunFacts facts;
  Verdict verdict;                            // against the scenario's expectation
  std::vector<std::string> brokenInvariants;  // what any load must leave (report/LoadInvariants.h)
  bool changedByDebugger = false;             // a --gdb client wrote the guest's memory or registers
};

class LoadEngine;
struct LoadOptions;

// What a load of this scenario needs: the settings' image, map and budget, the scenario's
// board and SMM core (and its budget when the settings give none).
LoadOptions loadOptions(const RunSettings& settings, const Scenario& scenario);

// Throws LoadError when the image, the map or the board cannot be set up.
RunOutcome runScenario(const RunSettings& settings, const Scenario& scenario);
// On a shared engine (its image and map in place of the settings'), for many runs.
RunOutcome runScenario(LoadEngine& engine, const RunSettings& settings, const Scenario& scenario);

}  // namespace emu
