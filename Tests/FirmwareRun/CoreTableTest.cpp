// The table of one run across cores: a core the harness failed is named as such with the
// cause, values that only sit elsewhere on each core are told apart from a difference, and
// cores that agree have none.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fwreport/CoreTable.h"

namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string kAssert = "ASSERT [Orvalisk] Universal/Smm/Orvalisk/Orvalisk.cpp(33): GuidHob != ((void *) 0)\r\n";

// The emulator's report of the missing-hob-2 scenario, as much as the report reads.
nlohmann::json emulatorReport() {
  return {{"schemaVersion", 1},
          {"kind", "run"},
          {"image", {{"loadBase", "0x7f100000"}, {"preferredBase", "0x180000000"}, {"size", 0x6000}}},
          {"status", {{"name", "EFI_NOT_FOUND"}}},
          {"breakpoints", {{{"place", {{"address", "0x7f10276b"}, {"text", "CpuBreakpoint"}}}}}},
          {"uarts", {{{"transcript", kAssert}}, {{"transcript", kAssert}}}}};
}

std::string table(std::vector<std::pair<std::string, std::string>> cores, int* differences = nullptr) {
  fwreport::RunAcrossCores across{"missing-hob-2", emulatorReport(), fwreport::Expect::Breakpoint, {}};
  for (const auto& [name, com1] : cores) {
    fwreport::CoreRun c{name, fwreport::RunRecord::fromTranscripts(com1, kAssert, "exception", 15.0), {}};
    across.cores.push_back(std::move(c));
  }
  for (fwreport::CoreRun& c : across.cores) {
    fwreport::ReportInput input{across.name, across.expect, &c.run, &across.emulator, {0x1F000000, 0x20000000},
                                nullptr};
    std::ostringstream ignored;
    fwreport::printReport(input, ignored, &c.result);
  }
  std::ostringstream out;
  const int found = fwreport::printCoreTable(across, out);
  if (differences) *differences = found;
  return out.str();
}

TEST(CoreTable, ACoreTheHarnessFailedIsNamedWithTheCause) {
  int differences = 0;
  const std::string text =
      table({{"old-core", fixture("missing-hob-2-com1.txt")}, {"new-core", fixture("pei-not-dispatched-com1.txt")}},
            &differences);
  EXPECT_EQ(differences, 1) << text;
  EXPECT_NE(text.find("DIFFERENCE new-core against the emulator where old-core agree"), std::string::npos) << text;
  EXPECT_NE(text.find("cause: harness: the board-data PEIM was not dispatched"), std::string::npos) << text;
  EXPECT_NE(text.find("new-core: HARNESS FAILURE, not the driver's"), std::string::npos) << text;
  EXPECT_NE(text.find("| old-core "), std::string::npos) << text;
}

TEST(CoreTable, CoresThatAgreeDifferOnlyInWhereThingsSit) {
  std::string moved = fixture("missing-hob-2-com1.txt");
  // The same boot with the image 0x10000 lower in SMRAM.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"1F9DF76C", "1F9CF76C"},
                                 {"ImageBase=000000001F9DD000", "ImageBase=000000001F9CD000"}}) {
    moved.replace(moved.find(from), from.size(), to);
  }
  int differences = 0;
  const std::string text = table({{"a", fixture("missing-hob-2-com1.txt")}, {"b", moved}}, &differences);
  EXPECT_EQ(differences, 0) << text;
  EXPECT_EQ(text.find("DIFFERENCE"), std::string::npos) << text;
  EXPECT_NE(text.find("no core against the emulator: loaded (relocated) at"), std::string::npos) << text;
  EXPECT_NE(text.find("cause: where each core's SMRAM allocator put the image"), std::string::npos) << text;

  const std::string same = table({{"a", fixture("missing-hob-2-com1.txt")}, {"b", fixture("missing-hob-2-com1.txt")}});
  EXPECT_NE(same.find("no difference between the cores"), std::string::npos) << same;
}

}  // namespace
