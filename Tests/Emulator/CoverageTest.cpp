// Guest coverage of the real image: what the emulator records a run executing, as the
// lcov tracefile says it, and what lcov's own tools make of that file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "RunCommand.h"
#include "emu/Runner.h"
#include "emu/engine/BlockCoverage.h"
#include "emu/load/SmmLoad.h"
#include "emu/report/Lcov.h"
#include "emu/scenario/Scenario.h"

namespace {

namespace fs = std::filesystem;

// What a tracefile says, per source file (relative to the checkout).
struct Tracefile {
  std::map<std::string, std::map<unsigned, uint64_t>> lines;  // file -> line -> count
  std::map<std::string, uint64_t> functions;                  // name -> count, any file
  std::set<std::string> files;                                // SF paths as written
};

Tracefile parse(const std::string& text) {
  Tracefile trace;
  std::istringstream in(text);
  std::string line, file;
  while (std::getline(in, line)) {
    if (line.rfind("SF:", 0) == 0) {
      trace.files.insert(line.substr(3));
      file = fs::path(line.substr(3)).lexically_relative(ORVALISK_SOURCE_DIR).string();
    } else if (line.rfind("DA:", 0) == 0) {
      const auto comma = line.find(',');
      uint64_t& count = trace.lines[file][std::stoul(line.substr(3, comma - 3))];
      count += std::stoull(line.substr(comma + 1));
    } else if (line.rfind("FNDA:", 0) == 0) {
      const auto comma = line.find(',');
      trace.functions[line.substr(comma + 1)] += std::stoull(line.substr(5, comma - 5));
    }
  }
  return trace;
}

const pdb::SourceLines& imageLines() {
  static const auto lines = [] {
    std::string error;
    auto opened = pdb::SourceLines::open(ORVALISK_IMAGE_PDB, &error);
    if (!opened) throw std::runtime_error(error);
    return std::move(*opened);
  }();
  return lines;
}

// The tracefile of `runs` loads of each scenario, all recorded by one observer.
std::string lcovOf(const std::vector<std::string>& scenarios, int runs = 1) {
  const emu::PeImage image = emu::PeImage::fromFile(ORVALISK_IMAGE);
  emu::BlockCoverage coverage(emu::layout::kImageBase, image.sizeOfImage());
  emu::RunSettings settings{.imagePath = ORVALISK_IMAGE, .mapPath = ORVALISK_IMAGE_MAP};
  settings.blocks = &coverage;
  for (const auto& name : scenarios) {
    const emu::Scenario scenario = emu::Scenario::fromFile(std::string(SCENARIO_DIR) + "/" + name + ".json");
    for (int i = 0; i < runs; ++i) EXPECT_TRUE(emu::runScenario(settings, scenario).verdict.pass) << name;
  }
  return emu::lcovText(coverage, image, imageLines(), ORVALISK_SOURCE_DIR, "test");
}

std::set<std::string> hitLines(const Tracefile& trace) {
  std::set<std::string> hit;
  for (const auto& [file, lines] : trace.lines) {
    for (const auto& [line, count] : lines) {
      if (count > 0) hit.insert(file + ":" + std::to_string(line));
    }
  }
  return hit;
}

// The line of `file` (relative to the checkout) holding `text`, 0 if none does.
unsigned lineOf(const std::string& file, const std::string& text) {
  std::ifstream in(std::string(ORVALISK_SOURCE_DIR) + "/" + file);
  std::string line;
  for (unsigned number = 1; std::getline(in, line); ++number) {
    if (line.find(text) != std::string::npos) return number;
  }
  ADD_FAILURE() << text << " is not in " << file;
  return 0;
}

TEST(GuestCoverage, FunctionsRunAreThoseTheScenarioReaches) {
  const Tracefile typical = parse(lcovOf({"typical-load"}));
  EXPECT_EQ(typical.functions.at("PublishSmmDataBlocks"), 1u);
  EXPECT_EQ(typical.functions.at("DebugAssert"), 0u);
  const Tracefile missing = parse(lcovOf({"missing-hob-1"}));
  EXPECT_GT(missing.functions.at("DebugAssert"), 0u);
}

// A hidden sideband bridge skips both read-modify-writes of the sideband window and
// nothing else: the lines that differ are those of the two calls and of what they inline.
TEST(GuestCoverage, HiddenSidebandDiffersByTheSkippedReadModifyWrites) {
  const auto typical = hitLines(parse(lcovOf({"typical-load"})));
  const auto hidden = hitLines(parse(lcovOf({"sideband-hidden"})));
  std::set<std::string> onlyTypical, onlyHidden;
  for (const auto& line : typical)
    if (!hidden.count(line)) onlyTypical.insert(line);
  for (const auto& line : hidden)
    if (!typical.count(line)) onlyHidden.insert(line);
  const std::string hook = "Module/Library/PlatformHookLib/PlatformHookLib.cpp",
                    io = "Module/Sdk/BaseIoLibIntrinsic/IoLibX64.cpp";
  auto at = [](const std::string& file, const std::string& text) {
    return file + ":" + std::to_string(lineOf(file, text));
  };
  const std::set<std::string> skipped = {
      at(hook, "UpdateSidebandField (WindowBase + R_SIDEBAND_IO_DECODE_RANGES"),
      at(hook, "UpdateSidebandField (WindowBase + R_SIDEBAND_IO_DECODE_ENABLES"),
      at(hook, "UINT32 Value = MmioRead32 (Address);"),
      at(hook, "MmioWrite32 (Address, (Value & ~FieldMask) | FieldValue);"),
      at(io, "UINT32 EFIAPI MmioRead32"),
      at(io, "*(volatile UINT32 *)Address = Value;"),
  };
  EXPECT_EQ(onlyTypical, skipped);
  EXPECT_TRUE(onlyHidden.empty());
}

// Runs recorded by one observer add up, the runs made again instruction by instruction
// (a hang stops one inside a block) included once each.
TEST(GuestCoverage, RunsAddUp) {
  for (const char* scenario : {"typical-load", "stuck-uart"}) {
    SCOPED_TRACE(scenario);
    const Tracefile once = parse(lcovOf({scenario})), twice = parse(lcovOf({scenario}, 2));
    ASSERT_FALSE(once.lines.empty());
    for (const auto& [file, lines] : once.lines) {
      for (const auto& [line, count] : lines)
        EXPECT_EQ(twice.lines.at(file).at(line), 2 * count) << file << ":" << line;
    }
  }
}

// The command line's tracefile of the whole suite: every file it names is in the checkout,
// and genhtml (Debian's lcov) turns it into a report without a complaint.
TEST(GuestCoverage, SuiteTracefileNamesTreeFilesAndGenhtmlAcceptsIt) {
  const fs::path dir = fs::temp_directory_path() / fs::path("orvalisk-coverage-XXXXXX");
  std::string pattern = dir.string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string info = pattern + "/all.info";
  const auto run = testing_support::runCommand(std::string(EMULATOR_EXE) + " --image " + ORVALISK_IMAGE +
                                               " --all --coverage " + info);
  ASSERT_EQ(run.status, 0) << run.text;
  std::ifstream in(info);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Tracefile trace = parse(text);
  EXPECT_GT(trace.files.size(), 10u);
  for (const auto& file : trace.files) {
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_EQ(fs::path(file).lexically_relative(ORVALISK_SOURCE_DIR).string().rfind("..", 0), std::string::npos)
        << file;
  }
  const auto html = testing_support::runCommand("genhtml --branch-coverage --quiet -o " + pattern + "/html " + info);
  EXPECT_EQ(html.status, 0) << html.text;
  EXPECT_EQ(html.text.find("WARNING"), std::string::npos) << html.text;
  EXPECT_TRUE(fs::is_regular_file(pattern + "/html/index.html"));
  fs::remove_all(pattern);
}

// A call made again from the start (a failing run counted by block is made again
// instruction by instruction) counts once; code outside the image (a service stub) is no
// transition of the image's.
TEST(BlockCoverage, ARedoneCallCountsOnceAndStubsBreakTheChain) {
  emu::BlockCoverage coverage(0x1000, 0x100);
  coverage.beginCall();
  coverage.block(0x1000, 8);  // the first try, given up part way
  coverage.beginCall();
  coverage.block(0x1000, 8);
  coverage.block(0x9000, 1);  // a stub
  coverage.block(0x1008, 4);
  coverage.block(0x1010, 4);
  coverage.endCall();
  using Block = emu::BlockCoverage::Block;
  using Edge = emu::BlockCoverage::Edge;
  EXPECT_EQ(coverage.blocks(), (std::map<Block, uint64_t>{{{0x0, 8}, 1}, {{0x8, 4}, 1}, {{0x10, 4}, 1}}));
  EXPECT_EQ(coverage.edges(), (std::map<Edge, uint64_t>{{{0xC, 0x10}, 1}}));
  EXPECT_EQ(coverage.calls(), 1u);
}

// The same image with another GUID in its CodeView record, as the next build's would be:
// the PDB beside the old one no longer describes it, and no tracefile is written from it.
TEST(GuestCoverage, RefusesAnotherBuildsPdb) {
  std::string dir = (fs::temp_directory_path() / "orvalisk-pdb-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::ifstream in(ORVALISK_IMAGE, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t record = bytes.find("RSDS");
  ASSERT_NE(record, std::string::npos);
  bytes[record + 4] = static_cast<char>(bytes[record + 4] ^ 0xFF);
  std::ofstream(dir + "/Orvalisk.efi", std::ios::binary) << bytes;
  const auto run = testing_support::runCommand(std::string(EMULATOR_EXE) + " --image " + dir + "/Orvalisk.efi --pdb " +
                                               ORVALISK_IMAGE_PDB + " --coverage " + dir + "/out.info");
  EXPECT_EQ(run.status, 2) << run.text;
  EXPECT_NE(run.text.find("is another build's PDB"), std::string::npos) << run.text;
  EXPECT_FALSE(fs::exists(dir + "/out.info"));
  fs::remove_all(dir);
}

TEST(GuestCoverage, RefusesToReplaceWhatIsNoFile) {
  EXPECT_THROW(emu::writeLcovFile("/dev/null", "TN:x\n"), emu::LoadError);
  EXPECT_THROW(emu::writeLcovFile(fs::temp_directory_path().string(), "TN:x\n"), emu::LoadError);
}

TEST(GuestCoverage, WritesThroughALinkToItsTarget) {
  char templ[] = "/tmp/orvalisk-lcov-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string dir = templ;
  std::ofstream(dir + "/target.info") << "old\n";
  fs::create_symlink("target.info", dir + "/link.info");
  emu::writeLcovFile(dir + "/link.info", "TN:x\n");
  EXPECT_TRUE(fs::is_symlink(dir + "/link.info"));
  std::ifstream in(dir + "/target.info");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "TN:x\n");
  fs::remove_all(dir);
}

}  // namespace
