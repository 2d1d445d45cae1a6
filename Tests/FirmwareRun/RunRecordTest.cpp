// Reading back a boot of the firmware test machine (fixtures: COM1 of real boots of the
// typical load, of a missing HOB, and of a PEIM the firmware never dispatched), and the
// report's side-by-side verdict on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fwreport/Diagnosis.h"
#include "fwreport/Report.h"
#include "fwreport/RunRecord.h"

namespace {

namespace fs = std::filesystem;

// Rebuilds the folder a boot leaves behind, reads it with RunRecord::read, and compares the record
// with an emulator report through printReport. The order is fixed: boot or write puts the files in
// place, read takes them in, and later changes to a file show only after another read. COM1 text
// comes from recorded fixtures, while the monitor, outcome and memory access files are short texts
// written here. A report's result is its number of failed checks, with the printed text and the
// JSON form compared against each other.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A run folder as the run script leaves it.
class RunFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("fwrun-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }
  void boot(const std::string& com1, const std::string& com2, const std::string& stop) {
    write("com1.txt", com1);
    write("com2.txt", com2);
    write("outcome.txt", "stop=" + stop + " seconds=3.2\n");
    write("monitor.txt",
          "(qemu) info registers\r\nRIP=000000001f9c4add RFL=00000046 [---Z-P-] CPL=0 II=0 A20=1 SMM=1 HLT=1\r\n");
    write("writes.txt",
          "write pc=0x000000001ffdc000 addr=0x0000000000001000 size=8 region=RAM io=0\n"
          "read pc=0x000000001f9de3d0 addr=0x00000000800000fc size=1 region=unassigned io=1\n");
  }
  fs::path dir_;
};

const std::string kAssert = "ASSERT [Orvalisk] Universal/Smm/Orvalisk/Orvalisk.cpp(33): GuidHob != ((void *) 0)\r\n";

TEST_F(RunFolder, TypicalBootGivesTheProbesProtocolsImageAndTheMonitorsState) {
  boot(fixture("typical-com1.txt"), "", "probe-done");
  auto run = fwreport::RunRecord::read(dir_.string());
  EXPECT_EQ(run.stop, "probe-done");
  EXPECT_DOUBLE_EQ(run.seconds, 3.2);
  EXPECT_TRUE(run.probeDone);
  // Compared with true, not merely tested, since an optional that holds false would also count as
  // set.
  EXPECT_EQ(run.probeInSmm, true);
  EXPECT_EQ(run.cmosMaskWritten, 0x80000042u);
  EXPECT_EQ(run.cmosMaskRead, 0x80000042u);
  ASSERT_EQ(run.smram.size(), 2u);
  // A start and a size, not an end: 0x1F001000 plus 0xFFF000 is 0x20000000, the upper bound
  // failedChecks passes as the end of SMRAM.
  EXPECT_EQ(run.smram[1], std::make_pair(uint64_t{0x1F001000}, uint64_t{0xFFF000}));
  ASSERT_TRUE(run.driverImage);
  EXPECT_EQ(run.driverImage->base, 0x1F9DD000u);
  // The same number as "relocations" in the emulator's report below.
  EXPECT_EQ(run.driverImage->dir64Fixups, 41u);
  EXPECT_EQ(run.driverImage->database, "smm");
  ASSERT_EQ(run.protocols.size(), 3u);
  EXPECT_EQ(run.protocols[1].name, "gDataBlock2ProtocolGuid");
  EXPECT_EQ(run.protocols[1].bytes, "b0b1");
  // Blocks 1 and 2 sit on one handle and block 3 on another. The side-by-side compares this
  // grouping, and the emulator's report below repeats it.
  EXPECT_EQ(run.protocols[0].handle, run.protocols[1].handle);
  EXPECT_NE(run.protocols[0].handle, run.protocols[2].handle);
  EXPECT_EQ(run.monitorSmm, true);
  EXPECT_EQ(run.monitorRip, 0x1F9C4ADDu);
  EXPECT_FALSE(run.exception);
  // The file has two lines; the read must not be counted as a write.
  ASSERT_EQ(run.writes.size(), 1u);
  EXPECT_EQ(run.writes[0].pc, 0x1FFDC000u);
  ASSERT_EQ(run.deviceReads.size(), 1u);
  EXPECT_EQ(run.deviceReads[0].address, 0x800000FCu);
  EXPECT_TRUE(run.deviceReads[0].io);
  // Only the test modules spoke on COM1: the driver sent nothing.
  EXPECT_EQ(fwreport::driverText(run.com1), "");
}

TEST_F(RunFolder, MissingHobBootGivesTheDriversTextAndTheExceptionDump) {
  boot(fixture("missing-hob-2-com1.txt"), kAssert, "exception");
  auto run = fwreport::RunRecord::read(dir_.string());
  ASSERT_TRUE(run.exception);
  EXPECT_EQ(run.exception->type, "03(#BP - Breakpoint)");
  // With the image base below, this is offset 0x276C into the driver.
  EXPECT_EQ(run.exception->rip, 0x1F9DF76Cu);
  EXPECT_EQ(run.exception->image, "Orvalisk.pdb");
  EXPECT_EQ(run.exception->imageBase, 0x1F9DD000u);
  EXPECT_FALSE(run.probeStarted);
  // The driver's message has to be picked out of COM1, where the exception dump stands too.
  EXPECT_EQ(fwreport::driverText(run.com1), kAssert);
}

TEST_F(RunFolder, AFolderWithoutTheBootsFilesIsRefusedByName) {
  // The folder exists and has one of its files, so the refusal must come from the missing
  // outcome.txt.
  write("com1.txt", "");
  try {
    fwreport::RunRecord::read(dir_.string());
    FAIL() << "read a folder without outcome.txt";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("outcome.txt: missing"), std::string::npos) << error.what();
  }
}

// The emulator's report of the typical load (docs/report-schema.md), as much of it as the
// side-by-side reads.
nlohmann::json typicalEmulatorReport(const std::string& block2Bytes) {
  auto protocol = [](const char* name, const std::string& bytes, const char* interface) {
    return nlohmann::json{{"name", name}, {"bytes", bytes}, {"interface", interface}};
  };
  std::string block1;
  for (int i = 0; i < 248; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", (0x10 + i) & 0xFF);
    block1 += hex;
  }
  return {
      {"schemaVersion", 1},
      {"kind", "run"},
      {"image", {{"loadBase", "0x7f100000"}, {"preferredBase", "0x180000000"}, {"relocations", 41}, {"size", 0x6000}}},
      {"status", {{"name", "EFI_SUCCESS"}, {"value", "0x0"}}},
      {"breakpoints", nlohmann::json::array()},
      {"handles",
       {{{"handle", "0x5348000000000010"},
         {"protocols",
          {protocol("gDataBlock1ProtocolGuid", block1, "0x7f300020"),
           protocol("gDataBlock2ProtocolGuid", block2Bytes, "0x7f300120")}}},
        {{"handle", "0x5348000000000020"},
         {"protocols", {protocol("gDataBlock3ProtocolGuid", "c0c1c2c3c4c5c6c7c8c9", "0x7f300130")}}}}},
      {"uarts", {{{"transcript", ""}}, {{"transcript", ""}}}},
      {"verdict", {{"pass", true}, {"failures", nlohmann::json::array()}}}};
}

// Returns the number of failed checks and, if text is given, replaces its content with the printed
// report. The input holds pointers to run and emulator, so both must outlive the call; a temporary
// report passed as an argument does.
int failedChecks(const fwreport::RunRecord& run, const nlohmann::json& emulator, std::string* text = nullptr) {
  std::ostringstream out;
  fwreport::ReportInput input{"typical", fwreport::Expect::Success, &run, &emulator, {0x1F000000, 0x20000000}, nullptr};
  int failures = fwreport::printReport(input, out);
  if (text) *text = out.str();
  return failures;
}

TEST_F(RunFolder, SideBySideFailsOnAByteTheRealCoreShowsDifferently) {
  boot(fixture("typical-com1.txt"), "", "probe-done");
  auto run = fwreport::RunRecord::read(dir_.string());
  std::string text;
  EXPECT_EQ(failedChecks(run, typicalEmulatorReport("b0b1"), &text), 0) << text;
  EXPECT_NE(text.find("outcome: PASS"), std::string::npos);

  EXPECT_EQ(failedChecks(run, typicalEmulatorReport("b0b2"), &text), 1) << text;
  EXPECT_NE(text.find("[FAIL] gDataBlock2ProtocolGuid: same handle grouping and the same 2 bytes"), std::string::npos)
      << text;

  // The same checks as JSON: each line's text and outcome, the failed one in the verdict.
  const nlohmann::json emulator = typicalEmulatorReport("b0b2");
  fwreport::ReportInput input{"typical", fwreport::Expect::Success, &run, &emulator, {0x1F000000, 0x20000000}, nullptr};
  std::ostringstream ignored;
  fwreport::ReportResult result;
  ASSERT_EQ(fwreport::printReport(input, ignored, &result), 1);
  const nlohmann::json json = nlohmann::json::parse(fwreport::reportJson(input, result).dump());
  EXPECT_EQ(json["kind"], "firmware-run");
  EXPECT_EQ(json["checks"].size(), result.checks.size());
  for (const auto& check : json["checks"]) {
    const std::string line = std::string("  [") + (check["pass"].get<bool>() ? "ok" : "FAIL") + "] " +
                             check["text"].get<std::string>() + "\n";
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(json["verdict"]["pass"], false);
  EXPECT_EQ(json["verdict"]["failures"],
            nlohmann::json::array({"gDataBlock2ProtocolGuid: same handle grouping and the same 2 bytes"}));

  // The scenario's own verdict in the emulator is shown among the checks and counts: a run
  // whose scenario fails its expectation fails, whatever the firmware did.
  nlohmann::json failing = typicalEmulatorReport("b0b1");
  failing["verdict"] = {{"pass", false},
                        {"failures", {"status EFI_SUCCESS, expected EFI_NOT_FOUND", "UART 0x3f8 lacks \"x\""}}};
  EXPECT_EQ(failedChecks(run, failing, &text), 1) << text;
  EXPECT_NE(text.find("  [FAIL] the scenario's own expectation, in the emulator: FAIL\n"
                      "         status EFI_SUCCESS, expected EFI_NOT_FOUND\n"
                      "         UART 0x3f8 lacks \\\"x\\\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("outcome: FAIL (1 checks)"), std::string::npos) << text;
  failing.erase("verdict");
  EXPECT_EQ(failedChecks(run, failing, &text), 1) << text;
  EXPECT_NE(text.find("[FAIL] the scenario's own expectation, in the emulator: no verdict"), std::string::npos) << text;

  // A write from the driver's own code to memory outside SMRAM fails the run.
  write("writes.txt", "write pc=0x000000001f9de000 addr=0x0000000000ef2670 size=4 region=RAM io=0\n");
  run = fwreport::RunRecord::read(dir_.string());
  EXPECT_EQ(failedChecks(run, typicalEmulatorReport("b0b1"), &text), 1) << text;
  EXPECT_NE(text.find("first: 0xEF2670 (RAM)"), std::string::npos) << text;
}

// A 32-bit board-data PEIM in a firmware whose PEI phase is 64-bit is never dispatched: the
// driver asserts for want of its HOB, rightly. The report puts the failure on the harness.
TEST_F(RunFolder, APeimTheFirmwareNeverDispatchedIsTheHarnessesFailureNotTheDrivers) {
  boot(fixture("pei-not-dispatched-com1.txt"), kAssert, "exception");
  auto run = fwreport::RunRecord::read(dir_.string());
  EXPECT_FALSE(run.peimRan);
  EXPECT_EQ(run.hobsMade, 0);
  ASSERT_TRUE(fwreport::harnessFailure(run));
  EXPECT_NE(fwreport::harnessFailure(run)->find("board-data PEIM was not dispatched"), std::string::npos);
  EXPECT_EQ(fwreport::unexpectedEnd(run).rfind("harness: ", 0), 0u);

  const nlohmann::json emulator = typicalEmulatorReport("b0b1");
  fwreport::ReportInput input{"typical", fwreport::Expect::Success, &run, &emulator, {0x1F000000, 0x20000000}, nullptr};
  std::ostringstream text;
  fwreport::ReportResult result;
  EXPECT_GT(fwreport::printReport(input, text, &result), 0);
  EXPECT_NE(text.str().find("outcome: HARNESS FAILURE, not the driver's: the board-data PEIM"), std::string::npos)
      << text.str();
  EXPECT_EQ(text.str().find("outcome: FAIL"), std::string::npos);
  const nlohmann::json json = fwreport::reportJson(input, result);
  EXPECT_TRUE(json["harness"].is_string());
  EXPECT_EQ(json["verdict"]["pass"], false);

  // A boot whose PEIM ran has no harness failure, whatever the driver did.
  boot(fixture("missing-hob-2-com1.txt"), kAssert, "exception");
  run = fwreport::RunRecord::read(dir_.string());
  EXPECT_TRUE(run.peimRan);
  EXPECT_EQ(run.hobsMade, 2);
  EXPECT_FALSE(fwreport::harnessFailure(run));
  EXPECT_EQ(fwreport::unexpectedEnd(run), "");  // the driver's own breakpoint
}

// A fault in SMM is named with what the access was and what the page refused.
TEST_F(RunFolder, APageFaultIsNamedByItsAccessAndThePage) {
  struct Case {
    const char* data;
    const char* words;
  };
  for (const Case& c :
       {Case{"I:0 R:0 U:0 W:1 P:1 PK:0 SS:0 SGX:0", "a write at 0x1F9E1030 hit a read-only page"},
        Case{"I:1 R:0 U:0 W:0 P:1 PK:0 SS:0 SGX:0",
             "an instruction fetch at 0x1F9E1030 hit a page that is not executable"},
        Case{"I:0 R:0 U:0 W:0 P:0 PK:0 SS:0 SGX:0", "a read at 0x1F9E1030 hit a page that is not mapped"}}) {
    std::string com1 = fixture("missing-hob-2-com1.txt");
    const std::string bp = "03(#BP - Breakpoint)";
    com1.replace(com1.find(bp), bp.size(), "0E(#PF - Page-Fault)");
    com1.insert(com1.find("RIP  - "), std::string("ExceptionData - 0000000000000003  ") + c.data + "\r\n");
    const std::string cr2 = "CR2 - 0000000000000000";
    com1.replace(com1.find(cr2), cr2.size(), "CR2 - 000000001F9E1030");
    boot(com1, kAssert, "exception");
    const auto run = fwreport::RunRecord::read(dir_.string());
    const std::string why = fwreport::unexpectedEnd(run);
    EXPECT_EQ(why.rfind("page fault at RIP 0x1F9DF76C in Orvalisk.pdb: ", 0), 0u) << why;
    EXPECT_NE(why.find(c.words), std::string::npos) << why;
  }
}

}  // namespace
