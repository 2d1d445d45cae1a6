// orvalisk-fwreport: the report of one boot of the firmware test machine, side by side with
// the emulator's report of the same scenario.
//
//   orvalisk-fwreport --name typical --run DIR --emulator EMU.json --expect success
//                     --watched 0x1F000000-0x20000000 [--map Orvalisk.map]
#include <fstream>
#include <iostream>
#include <string>

#include "Report.h"
#include "RunRecord.h"
#include "emu/PeImage.h"

namespace {

const char kUsage[] =
    "usage: orvalisk-fwreport --name NAME --run DIR --emulator EMU.json --expect success|breakpoint\n"
    "                         --watched FIRST-END [--map Orvalisk.map]\n"
    "Exit status: 0 every check passed, 1 a check failed, 2 an error.\n";

struct Arguments {
  std::string name, run, emulator, expect, watched, map;
};

// Every option takes exactly one value, and a repeated option keeps its last value. The --name and
// --map options may be left out; main supplies the fallback for each.
Arguments parse(int argc, char** argv) {
  Arguments a;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // This check precedes the name comparison, so the read of argv[++i] stays inside the
    // arguments. An unknown option in last place is therefore reported as needing a value.
    if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value (see --help)");
    const std::string value = argv[++i];
    if (arg == "--name") a.name = value;
    else if (arg == "--run") a.run = value;
    else if (arg == "--emulator") a.emulator = value;
    else if (arg == "--expect") a.expect = value;
    else if (arg == "--watched") a.watched = value;
    else if (arg == "--map") a.map = value;
    else throw std::runtime_error("unknown argument " + arg + " (see --help)");
  }
  if (a.run.empty() || a.emulator.empty() || a.watched.empty()) {
    throw std::runtime_error("--run, --emulator and --watched are needed (see --help)");
  }
  // An absent --expect is still empty here and is rejected too, so the option is required.
  if (a.expect != "success" && a.expect != "breakpoint") throw std::runtime_error("--expect is success or breakpoint");
  return a;
}

// Base 0 lets each bound be written in decimal, 0x hexadecimal or 0-prefixed octal. For
// 0x1F000000-0x20000000 the dash is at index 10, giving first 0x1F000000 and second 0x20000000.
std::pair<uint64_t, uint64_t> range(const std::string& text) {
  size_t dash = text.find('-');
  try {
    if (dash == std::string::npos) throw std::invalid_argument("no dash");
    auto range = std::make_pair(std::stoull(text.substr(0, dash), nullptr, 0), std::stoull(text.substr(dash + 1), nullptr, 0));
    // An empty or reversed range falls through to the throw below, as do a missing dash and a
    // bound that does not parse, so all share one message.
    if (range.first < range.second) return range;
  } catch (const std::exception&) {
  }
  throw std::runtime_error("--watched " + text + " is not a range FIRST-END");
}

nlohmann::json readJson(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path + ": cannot read");
  try {
    return nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& error) {
    throw std::runtime_error(path + ": not JSON (" + error.what() + ")");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::cout << kUsage;
    return 0;
  }
  try {
    Arguments a = parse(argc, argv);
    fwreport::RunRecord run = fwreport::RunRecord::read(a.run);
    nlohmann::json emulator = readJson(a.emulator);
    // Declared outside the if so that the map outlives the pointer to it in the report input;
    // without --map it stays empty and that pointer is null.
    std::optional<emu::SymbolMap> symbols;
    if (!a.map.empty()) symbols = emu::SymbolMap::fromFile(a.map);
    fwreport::ReportInput input{a.name.empty() ? a.run : a.name,
                                a.expect == "success" ? fwreport::Expect::Success : fwreport::Expect::Breakpoint,
                                &run, &emulator, range(a.watched), symbols ? &*symbols : nullptr};
    // Any nonzero result becomes 1, which keeps status 2 for the exceptions caught below.
    return fwreport::printReport(input, std::cout) == 0 ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "orvalisk-fwreport: " << error.what() << "\n";
    return 2;
  }
}
