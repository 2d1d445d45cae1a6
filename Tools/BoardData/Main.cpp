// orvalisk-boarddata: turns an emulator scenario's HOB list into C sources for the firmware
// test modules, so the board-data PEIM builds on the real machine exactly the HOBs the
// emulator hands the driver, and the probe driver looks for the protocols under the GUIDs
// the simulated board knows them by.
//
//   orvalisk-boarddata hobs [--scenario FILE] [--omit 1,2,3] -o BoardDataHobs.h
//   orvalisk-boarddata protocols -o DataBlockProtocols.h
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "BoardDataWriter.h"
#include "emu/PeImage.h"
#include "emu/Scenario.h"

namespace {

const char kUsage[] =
    "usage: orvalisk-boarddata hobs [--scenario FILE] [--omit N[,N...]] -o OUT.h\n"
    "       orvalisk-boarddata protocols -o OUT.h\n"
    "\n"
    "hobs       the scenario's GUID-extension HOBs as one byte array for the board-data\n"
    "           PEIM (default: the typical load); --omit drops data block N's HOB (1-3)\n"
    "protocols  the three data-block protocol GUIDs and block sizes for the probe driver\n";

struct Arguments {
  std::string mode, scenario, output;
  std::vector<int> omit;
};

std::vector<int> parseOmit(const std::string& text) {
  std::vector<int> blocks;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item != "1" && item != "2" && item != "3") {
      throw emu::LoadError("--omit: \"" + item + "\" is not a data block number (1, 2 or 3)");
    }
    blocks.push_back(item[0] - '0');
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return blocks;
}

Arguments parseArguments(int argc, char** argv) {
  Arguments args;
  if (argc < 2) throw emu::LoadError("no mode given (hobs or protocols; see --help)");
  args.mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) throw emu::LoadError(arg + " needs a value (see --help)");
    const std::string value = argv[++i];
    if (arg == "--scenario") args.scenario = value;
    else if (arg == "--omit") args.omit = parseOmit(value);
    else if (arg == "-o") args.output = value;
    else throw emu::LoadError("unknown argument " + arg + " (see --help)");
  }
  if (args.mode != "hobs" && args.mode != "protocols") {
    throw emu::LoadError("unknown mode " + args.mode + " (hobs or protocols)");
  }
  if (args.output.empty()) throw emu::LoadError("no output file given (-o OUT.h)");
  if (args.mode == "protocols" && (!args.scenario.empty() || !args.omit.empty())) {
    throw emu::LoadError("protocols takes no scenario and no --omit");
  }
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::cout << kUsage;
    return 0;
  }
  try {
    Arguments args = parseArguments(argc, argv);
    std::string text;
    if (args.mode == "hobs") {
      emu::Scenario scenario = args.scenario.empty() ? emu::Scenario::typical() : emu::Scenario::fromFile(args.scenario);
      text = boarddata::hobSource(scenario.name, scenario.smmCore.hobList, args.omit);
    } else {
      text = boarddata::protocolSource();
    }
    boarddata::writeWhole(args.output, text);
  } catch (const std::exception& error) {
    std::cerr << "orvalisk-boarddata: " << error.what() << "\n";
    return 2;
  }
  return 0;
}
