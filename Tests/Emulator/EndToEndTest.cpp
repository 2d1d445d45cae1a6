// The shipped image, loaded and run the way the SMM core runs it, on the simulated board.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "emu/Runner.h"
#include "emu/base/EfiStatus.h"
#include "emu/base/Text.h"
#include "emu/load/SmmLoad.h"
#include "emu/report/JsonReport.h"
#include "emu/report/LoadInvariants.h"
#include "emu/report/TextReport.h"
#include "emu/scenario/Scenario.h"
#include "sim/ModuleFacts.h"
#include "sim/Trace.h"
#include "sim/board/Platform.h"
#include "sim/lpc/SuperIo.h"
#include "sim/pci/LogDevice.h"
#include "sim/smm/HobBuilder.h"
#include "text/Printable.h"
#include "uefi/KnownGuids.h"

namespace {

// Runs the image against simulated boards and checks what came of it. A scenario, built by
// withHobs or read from JSON, goes through runImage, which loads and runs the image and reduces
// the run to RunFacts; tests check those facts directly or hand them to emu::judge and the report
// writers. Tests of the verdict alter copies of the facts, or the expectation, instead of running
// again. The test of places calls emu::runScenario instead, because it chooses whether a PDB is
// given. The constants and helpers at the top hold no changing state, so the tests do not depend
// on their order.
constexpr uint64_t kEfiNotFound = 0x800000000000000Eull;
constexpr uint64_t kEfiOutOfResources = 0x8000000000000009ull;
constexpr uint64_t kEfiInvalidParameter = 0x8000000000000002ull;
// One EFI_SMRAM_DESCRIPTOR, four 64-bit fields. Pool entries of this size are how the tests
// recognise the image's copy of the SMRAM ranges.
constexpr size_t kSmramDescriptorSize = 32;
// Stops at the opening parenthesis, before the source line number, so edits that move the
// assertion within its file do not break the tests.
const std::string kAssertPrefix = "ASSERT [Orvalisk] Universal/Smm/Orvalisk/Orvalisk.cpp(";

// Neighbouring bytes differ, so a copy that starts one byte off does not compare equal. Values
// wrap at 256: counting(0x10, 260) reaches 0x00 at index 240 and ends with 0x13.
std::vector<uint8_t> counting(uint8_t first, size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// The data parts are longer than the blocks: only each block's first bytes count.
const std::vector<uint8_t> kBlock1 = counting(0x10, 260), kBlock2 = counting(0xB0, 5), kBlock3 = counting(0xC0, 13);

// A false flag leaves that HOB out of the list altogether; it does not add an empty one. The HOBs
// present keep the order 1, 2, 3, and end() has to come before the bytes are taken.
std::vector<uint8_t> hobList(bool block1, bool block2, bool block3) {
  sim::HobBuilder hobs;
  if (block1) hobs.guid(uefi::guids::dataBlock1Hob(), kBlock1);
  if (block2) hobs.guid(uefi::guids::dataBlock2Hob(), kBlock2);
  if (block3) hobs.guid(uefi::guids::dataBlock3Hob(), kBlock3);
  return hobs.end().bytes();
}

// The facts of a finished run together with the load they came from. Tests go back to the load for
// what they need beyond the facts: the access trace, the Super I/O state and the service call
// counts.
struct LoadRun {
  std::unique_ptr<emu::SmmLoad> load;
  emu::RunFacts facts;
};

LoadRun runImage(const emu::Scenario& scenario) {
  LoadRun run{std::make_unique<emu::SmmLoad>(
                  emu::loadOptions({.imagePath = ORVALISK_IMAGE, .mapPath = ORVALISK_IMAGE_MAP}, scenario)),
              {}};
  run.load->run();
  run.facts = emu::collectFacts(*run.load, scenario, false);
  return run;
}

// The typical scenario with nothing but its HOB list replaced, so a difference in outcome between
// two calls comes from the HOBs.
emu::Scenario withHobs(bool block1, bool block2, bool block3) {
  emu::Scenario scenario = emu::Scenario::typical();
  scenario.smmCore.hobList = hobList(block1, block2, block3);
  return scenario;
}

// One inner list per handle, in the order of the facts. Comparing the result checks the number of
// handles, their order and how the protocols are grouped on them in one step.
std::vector<std::vector<std::string>> protocolNames(const emu::RunFacts& facts) {
  std::vector<std::vector<std::string>> names;
  for (const auto& handle : facts.handles) {
    // Added before the protocols are looked at, so a handle without any still shows up, as an
    // empty list.
    names.emplace_back();
    for (const auto& protocol : handle.protocols) names.back().push_back(protocol.name);
  }
  return names;
}

// The count must not exceed the size of the bytes, or the end iterator would lie past the vector.
// Block 3, for example, has 13 bytes of data and a 10-byte interface, so its expected copy is 0xC0
// to 0xC9.
std::vector<uint8_t> head(const std::vector<uint8_t>& bytes, size_t count) {
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count)};
}

TEST(EmulatorEndToEndTest, TypicalLoadPublishesThreeCopiesOnTwoHandles) {
  LoadRun run = runImage(withHobs(true, true, true));
  // An ASSERT, not an EXPECT: after any other kind of stop the status and handles below would not
  // describe a completed load.
  ASSERT_EQ(run.facts.stop.kind, emu::StopKind::Returned) << run.facts.stop.message;
  EXPECT_EQ(run.facts.status, 0u);

  using Names = std::vector<std::vector<std::string>>;
  // Also guards the indexing below, which needs two handles with two protocols and one protocol.
  ASSERT_EQ(protocolNames(run.facts),
            (Names{{"gDataBlock1ProtocolGuid", "gDataBlock2ProtocolGuid"}, {"gDataBlock3ProtocolGuid"}}));
  EXPECT_EQ(run.facts.handles[0].protocols[0].bytes, head(kBlock1, sim::kDataBlocks[0].size));
  EXPECT_EQ(run.facts.handles[0].protocols[1].bytes, head(kBlock2, sim::kDataBlocks[1].size));
  EXPECT_EQ(run.facts.handles[1].protocols[0].bytes, head(kBlock3, sim::kDataBlocks[2].size));
  for (const auto& handle : run.facts.handles) {
    for (const auto& protocol : handle.protocols) {
      EXPECT_GE(protocol.interface, emu::layout::kPoolBase) << protocol.name << " is not in SMRAM pool";
      EXPECT_LT(protocol.interface, emu::layout::kPoolBase + emu::layout::kPoolSize) << protocol.name;
    }
  }
  // The SMRAM range copy stays allocated beside the three copies; nothing was freed.
  ASSERT_EQ(run.facts.livePool.size(), 4u);
  // The first entry is the range copy, which the image allocates before it copies any block.
  EXPECT_EQ(run.facts.livePool[0].size, kSmramDescriptorSize);
  EXPECT_TRUE(run.facts.poolFrees.empty());
  EXPECT_TRUE(run.facts.violations.empty());
  EXPECT_TRUE(run.facts.breakpoints.empty());
  // A successful load sets up the UARTs but sends nothing through them.
  EXPECT_EQ(run.facts.uarts[0].transcript, "");
  EXPECT_EQ(run.facts.uarts[0].baud, 115200u);
  EXPECT_EQ(run.facts.uarts[1].format, "8N1");
  EXPECT_LT(run.facts.stackHighWater, run.facts.stackSize);
}

// A hidden 0:31.1 (all ones) or an unassigned BAR (0) gives the image no window: it
// touches no memory outside the configuration and log windows, still opens the LPC
// bridge's decode and sets up the Super I/O, and the load succeeds.
TEST(EmulatorEndToEndTest, SerialEnableWithoutASidebandWindowWritesNoMemory) {
  // Both states must lead to the same behaviour, so one body checks them and the name tells the
  // failures apart.
  for (const auto state : {sim::SidebandBridgeState::Hidden, sim::SidebandBridgeState::Unassigned}) {
    const char* name = state == sim::SidebandBridgeState::Hidden ? "hidden" : "unassigned";
    emu::Scenario scenario = withHobs(true, true, true);
    scenario.platform.chipset.sidebandBridge = state;
    LoadRun run = runImage(scenario);
    EXPECT_EQ(run.facts.stop.kind, emu::StopKind::Returned) << name << ": " << run.facts.stop.message;
    EXPECT_EQ(run.facts.status, 0u) << name;
    EXPECT_EQ(run.facts.handles.size(), 2u) << name;
    EXPECT_TRUE(run.facts.violations.empty()) << name;
    // Separate from facts.violations: this list is read from the load itself.
    EXPECT_TRUE(run.load->guardViolations().empty()) << name;

    // Refers into the machine that run.load owns, so run has to outlive the loop below.
    const auto& accesses = run.load->platform().machine().trace().all();
    size_t lpcPairWrites = 0, superIoWrites = 0;
    for (const auto& a : accesses) {
      if (a.space == sim::Space::Mmio) {
        // The sideband window would be reached by MMIO, so an access made through a bogus base
        // address would show up here under another device or none.
        EXPECT_TRUE(a.device == "pci-config" || a.device == "log-device") << name << ": " << sim::describe(a);
      }
      // 0xCFC is the PCI configuration data port. The count below must be exactly one: the decode
      // is opened although the sideband window is missing, and not written twice.
      if (a.isWrite() && a.space == sim::Space::Port && a.address == 0xCFC && a.value == 0x340B1010) ++lpcPairWrites;
      // The index and data ports of the Super I/O are counted together, so selecting a register
      // and writing it makes two.
      if (a.isWrite() && a.space == sim::Space::Port && (a.address == 0x4E || a.address == 0x4F)) ++superIoWrites;
    }
    EXPECT_EQ(lpcPairWrites, 1u) << name;
    EXPECT_EQ(superIoWrites, 6u + 20u) << name;  // two activate reads' selects, then the table
    EXPECT_TRUE(run.load->platform().superIo().active(3) && run.load->platform().superIo().active(2)) << name;
    EXPECT_EQ(run.load->platform().superIo().base(3), 0x3F8) << name;
    EXPECT_EQ(run.load->platform().superIo().base(2), 0x2F8) << name;
  }
}

// One load with a HOB left out. The handles have the shape protocolNames returns, so the two
// compare directly.
struct MissingHob {
  const char* name;
  bool block1, block2, block3;
  std::vector<std::vector<std::string>> handles;  // what stays installed
};

TEST(EmulatorEndToEndTest, MissingHobAssertsAndFailsKeepingEarlierBlocks) {
  const MissingHob cases[] = {
      {"block 1 missing", false, true, true, {}},
      {"block 2 missing", true, false, true, {{"gDataBlock1ProtocolGuid"}}},
      {"block 3 missing", true, true, false, {{"gDataBlock1ProtocolGuid", "gDataBlock2ProtocolGuid"}}},
  };
  for (const auto& c : cases) {
    LoadRun run = runImage(withHobs(c.block1, c.block2, c.block3));
    ASSERT_EQ(run.facts.stop.kind, emu::StopKind::Returned) << c.name << ": " << run.facts.stop.message;
    EXPECT_EQ(run.facts.status, kEfiNotFound) << c.name;
    EXPECT_EQ(protocolNames(run.facts), c.handles) << c.name;

    // The range copy went back through SmmFreePool: one 32-byte free, nothing refused.
    ASSERT_EQ(run.facts.poolFrees.size(), 1u) << c.name;
    EXPECT_EQ(run.facts.poolFrees[0].size, kSmramDescriptorSize) << c.name;
    EXPECT_EQ(run.load->core().callCount(sim::Service::SmmFreePool), 1u) << c.name;
    EXPECT_TRUE(run.facts.violations.empty()) << c.name;

    for (const auto& uart : run.facts.uarts) {
      const std::string& text = uart.transcript;
      EXPECT_EQ(text.rfind(kAssertPrefix, 0), 0u) << c.name << ": " << text::printable(text);
      const std::string tail = "): GuidHob != ((void *) 0)\r\n";
      EXPECT_TRUE(text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
          << c.name << ": " << text::printable(text);
    }
    // 0xD2 on 0xCB0 is the last port write before the breakpoint, after the line went out.
    const auto& trace = run.load->platform().machine().trace().all();
    ASSERT_EQ(run.load->platform().machine().breakpoints().size(), 1u) << c.name;
    const size_t at = run.load->platform().machine().breakpoints()[0].traceIndex;
    size_t lastPortWrite = at;
    for (size_t i = 0; i < at; ++i) {
      if (trace[i].space == sim::Space::Port && trace[i].isWrite()) lastPortWrite = i;
    }
    ASSERT_LT(lastPortWrite, at) << c.name;
    EXPECT_EQ(sim::describe(trace[lastPortWrite]), "W port 0xcb0/1 = 0xd2") << c.name;
    EXPECT_EQ(run.facts.logText.value_or("?"), "") << c.name << ": an assertion is not logged";
  }
}

TEST(EmulatorEndToEndTest, InstallationFailureIsReportedAndReturned) {
  emu::Scenario scenario = withHobs(true, true, true);
  scenario.smmCore.faults.push_back({sim::Service::SmmInstallProtocolInterface, 2, kEfiInvalidParameter});
  LoadRun run = runImage(scenario);
  ASSERT_EQ(run.facts.stop.kind, emu::StopKind::Returned) << run.facts.stop.message;
  EXPECT_EQ(run.facts.status, kEfiInvalidParameter);
  const std::string message = "\r\nASSERT_EFI_ERROR (Status = Invalid Parameter)\r\n";
  EXPECT_EQ(run.facts.logText.value_or(""), message);
  for (const auto& uart : run.facts.uarts) {
    EXPECT_EQ(uart.transcript.rfind(message + kAssertPrefix, 0), 0u) << text::printable(uart.transcript);
    EXPECT_NE(uart.transcript.find("): !EFI_ERROR (Status)\r\n"), std::string::npos)
        << text::printable(uart.transcript);
  }
  // Block 1 stays, and block 2's copy stays allocated although its installation failed.
  using Names = std::vector<std::vector<std::string>>;
  EXPECT_EQ(protocolNames(run.facts), (Names{{"gDataBlock1ProtocolGuid"}}));
  EXPECT_EQ(run.facts.livePool.size(), 2u);
}

// The log is the bootstrap processor's alone, whatever the APIC base's high half holds:
// the RDMSR's EDX half goes above bit 31 and never into the flag at bit 8.
TEST(EmulatorEndToEndTest, OnlyTheBootstrapProcessorLogsWhereverItsApicSits) {
  const struct {
    uint64_t apicBase;
    bool bsp;
  } cases[] = {
      {0xFEE00000, true},        {0xFEE00000, false},
      {0xFFFFFFEE00000, true},   {0xFFFFFFEE00000, false},  // EDX 0x000FFFFF: every bit a shift could move to 8
      {0x10000000000ull, false},                            // EDX 0x100 alone
  };
  const std::string message = "\r\nASSERT_EFI_ERROR (Status = Invalid Parameter)\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(emu::hex(c.apicBase) + (c.bsp ? " bootstrap" : " application") + " processor");
    emu::Scenario scenario = withHobs(true, true, true);
    scenario.smmCore.faults.push_back({sim::Service::SmmInstallProtocolInterface, 2, kEfiInvalidParameter});
    scenario.platform.apicBase = c.apicBase;
    scenario.platform.bsp = c.bsp;
    LoadRun run = runImage(scenario);
    ASSERT_EQ(run.facts.stop.kind, emu::StopKind::Returned) << run.facts.stop.message;
    EXPECT_EQ(run.facts.logText.value_or(""), c.bsp ? message : "");
    for (const auto& uart : run.facts.uarts) EXPECT_EQ(uart.transcript.rfind(message, 0), 0u);
  }
}

TEST(EmulatorEndToEndTest, ServiceFaultsEndTheLoadInAnErrorWithoutANullCall) {
  struct Case {
    const char* name;
    std::function<void(emu::Scenario&)> set;
    uint64_t status;
  };
  const Case cases[] = {
      {"pool failure at block 1's copy",
       [](emu::Scenario& s) {
         s.smmCore.faults.push_back({sim::Service::SmmAllocatePool, 2, kEfiOutOfResources});
       },
       kEfiOutOfResources},
      {"SMM Access2 missing", [](emu::Scenario& s) { s.smmCore.smmAccess2Present = false; }, kEfiOutOfResources},
  };
  for (const auto& c : cases) {
    emu::Scenario scenario = withHobs(true, true, true);
    c.set(scenario);
    LoadRun run = runImage(scenario);
    ASSERT_EQ(run.facts.stop.kind, emu::StopKind::Returned) << c.name << ": " << run.facts.stop.message;
    EXPECT_EQ(emu::statusName(run.facts.status), emu::statusName(c.status)) << c.name;
    EXPECT_TRUE(run.facts.handles.empty()) << c.name;
    EXPECT_EQ(run.load->core().callCount(sim::Service::Unexpected), 0u) << c.name;
    EXPECT_TRUE(run.facts.violations.empty()) << c.name;
  }
}

}  // namespace

namespace {

// The verdict is only worth something if it can fail: a copy one byte off, a handle too
// many and a wrong access count are each caught.
TEST(EmulatorEndToEndTest, VerdictCatchesWrongCopiesHandlesAndCounts) {
  emu::Scenario scenario = emu::Scenario::fromFile(std::string(SCENARIO_DIR) + "/typical-load.json");
  LoadRun run = runImage(scenario);
  ASSERT_TRUE(emu::judge(scenario, run.facts).pass);

  emu::RunFacts wrongCopy = run.facts;
  wrongCopy.handles[1].protocols[0].bytes[9] ^= 1;
  const emu::Verdict copy = emu::judge(scenario, wrongCopy);
  ASSERT_FALSE(copy.pass);
  EXPECT_NE(copy.failures[0].find("gDataBlock3ProtocolGuid interface holds 10 bytes"), std::string::npos)
      << copy.failures[0];

  emu::RunFacts extraHandle = run.facts;
  extraHandle.handles.push_back(extraHandle.handles[1]);
  EXPECT_FALSE(emu::judge(scenario, extraHandle).pass);

  // Each count the scenario gives is compared, and its failure says what was seen.
  const struct {
    std::function<void(emu::RunFacts&)> change;
    std::string failure;
  } counts[] = {
      {[](emu::RunFacts& f) { f.livePool.pop_back(); }, "3 live SMRAM allocations, expected 4"},
      {[](emu::RunFacts& f) { f.poolFrees.push_back(f.livePool[0]); }, "1 SMRAM frees, expected 0"},
      {[](emu::RunFacts& f) { f.breakpointCount = 2; }, "2 breakpoints, expected 0"},
  };
  for (const auto& c : counts) {
    emu::RunFacts changed = run.facts;
    c.change(changed);
    EXPECT_EQ(emu::judge(scenario, changed).failures, std::vector<std::string>{c.failure});
  }

  scenario.expect.accesses = {{"superio", 7}};
  const emu::Verdict accesses = emu::judge(scenario, run.facts);
  ASSERT_FALSE(accesses.pass);
  EXPECT_EQ(accesses.failures.back(), "28 accesses to superio, expected 7");
}

}  // namespace

namespace {

// What the fault matrix and the fuzz targets judge every load by: a sound load breaks
// nothing, a hang does (unless a stuck transmitter is what it waits on), and a protocol
// left behind whose interface is no copy in SMRAM pool (here one outside guest RAM) does.
TEST(EmulatorEndToEndTest, LoadInvariantsNameWhatAWrongLoadLeaves) {
  const LoadRun typical = runImage(withHobs(true, true, true));
  EXPECT_EQ(emu::brokenLoadInvariants(*typical.load), std::vector<std::string>{});

  const LoadRun stuck = runImage(emu::Scenario::fromFile(std::string(SCENARIO_DIR) + "/stuck-uart.json"));
  ASSERT_EQ(stuck.facts.stop.kind, emu::StopKind::Budget);
  EXPECT_EQ(emu::brokenLoadInvariants(*stuck.load), std::vector<std::string>{});

  emu::LoadOptions spinning;
  spinning.imagePath = std::string(GUARD_IMAGE_DIR) + "/LoopForever.efi";
  spinning.instructionBudget = 10'000;
  emu::SmmLoad hang(spinning);
  hang.run();
  const auto hung = emu::brokenLoadInvariants(hang);
  ASSERT_EQ(hung.size(), 1u);
  EXPECT_EQ(hung[0].rfind("did not return: hang: ", 0), 0u) << hung[0];

  // Block 1's protocol installed after the load, by hand, with an interface the guest has
  // no memory at; the GUID and the handle variable sit on the stack the load is done with.
  const LoadRun missing = runImage(withHobs(false, true, true));
  ASSERT_EQ(emu::brokenLoadInvariants(*missing.load), std::vector<std::string>{});
  const uefi::Guid guid = uefi::guids::dataBlock1Protocol();
  const uint64_t guidAt = emu::layout::kStackBase, handleAt = guidAt + 16, nowhere = 0x40000000;
  const uint64_t zero = 0;
  missing.load->guest().write(guidAt, guid.bytes.data(), guid.bytes.size());
  missing.load->guest().write(handleAt, &zero, sizeof zero);
  ASSERT_EQ(missing.load->core().call(sim::Service::SmmInstallProtocolInterface, {handleAt, guidAt, 0, nowhere}), 0u);
  EXPECT_EQ(emu::brokenLoadInvariants(*missing.load),
            std::vector<std::string>{"block 1's interface 0x40000000 is not a live SMRAM pool block"});
}

// An expectation silent on the outcome or on violations still fails a run that hangs,
// stops on a guard, or misuses the SMM core; only saying so accepts it.
TEST(EmulatorEndToEndTest, SilentExpectationStillFailsAStopOrAViolation) {
  emu::Scenario scenario = emu::Scenario::fromJson(R"({"expect": {}})", "silent.json");
  const LoadRun run = runImage(scenario);
  // With nothing expected, a load that returns without misusing the core passes.
  ASSERT_TRUE(emu::judge(scenario, run.facts).pass);

  for (const auto kind : {emu::StopKind::Budget, emu::StopKind::StackOverflow, emu::StopKind::WriteOutsideSmram,
                          emu::StopKind::CpuException}) {
    // Only the stop is replaced. The rest still describes a good load, so the verdict has to turn
    // on the stop alone.
    emu::RunFacts stopped = run.facts;
    stopped.stop = {kind, 0x7f101000, 0, "stopped here"};
    const emu::Verdict verdict = emu::judge(scenario, stopped);
    ASSERT_FALSE(verdict.pass) << emu::stopKindName(kind);
    EXPECT_EQ(verdict.failures[0], std::string("outcome ") + emu::stopKindName(kind) +
                                       ", expected returned (stopped here); only expect.outcome accepts another");
    emu::Scenario accepting = scenario;
    // The expectation names the outcome by the same text that stopKindName gives.
    accepting.expect.outcome = emu::stopKindName(kind);
    EXPECT_TRUE(emu::judge(accepting, stopped).pass) << emu::stopKindName(kind);
  }

  emu::RunFacts misused = run.facts;
  misused.violations = {"SmmFreePool of 0x1234, which was never allocated"};
  // Kept in step with the list above, as the facts carry the texts and their number separately.
  misused.violationCount = 1;
  EXPECT_FALSE(emu::judge(scenario, misused).pass);
  scenario.expect.violations = 1;
  EXPECT_TRUE(emu::judge(scenario, misused).pass);
}

// A fault on a call the load never makes would pass as the success path: it fails the
// scenario, naming the fault, unless the scenario says it may not fire.
TEST(EmulatorEndToEndTest, AFaultThatNeverFiresFailsTheScenario) {
  const std::string faults = R"({"smmCore": {"faults": [
      {"service": "SmmAllocatePool", "call": 4, "status": "EFI_WARN_STALE_DATA"},
      {"service": "SmmAllocatePool", "call": 7, "status": "EFI_OUT_OF_RESOURCES"MAY}]},
    "expect": {"status": "EFI_SUCCESS"}})";
  const auto scenario = [&](const char* may) {
    std::string text = faults;
    text.replace(text.find("MAY"), 3, may);
    return emu::Scenario::fromJson(text, "unfired.json");
  };
  const emu::Scenario strict = scenario("");
  const LoadRun run = runImage(strict);
  const emu::Verdict verdict = emu::judge(strict, run.facts);
  ASSERT_FALSE(verdict.pass);
  EXPECT_EQ(verdict.failures,
            std::vector<std::string>{"fault SmmAllocatePool call 7 (EFI_OUT_OF_RESOURCES) never fired: the load made 4 "
                                     "SmmAllocatePool call(s)"});
  EXPECT_TRUE(emu::judge(scenario(R"(, "mayNotFire": true)"), run.facts).pass);
}

// A log area whose write index is all ones holds 4 MiB that are nobody's text, and one
// the module fills is 4 MiB too: the reports show the start and say what they left out,
// while the verdict still judges the whole log.
TEST(EmulatorEndToEndTest, AFullOrCorruptLogAreaIsShownAsAnExcerptWithANote) {
  const struct {
    const char* file;
    const char* note;
  } cases[] = {
      {"typical-load.json",
       "write index 0xffffffff: past the data area's end (0x3FFFF0): not a log the module wrote; "
       "the first 4096 of 4194288 bytes shown"},
      // The module's message finds the index past the end and pins it there: full.
      {"install-failure.json",
       "write index 0x3ffff0: log full: later messages were dropped; the first 4096 of 4194288 "
       "bytes shown"},
  };
  for (const auto& c : cases) {
    emu::Scenario scenario = emu::Scenario::fromFile(std::string(SCENARIO_DIR) + "/" + c.file);
    scenario.platform.log.writeIndex = 0xFFFFFFFF;
    scenario.expect.logEquals.reset();
    const LoadRun run = runImage(scenario);
    ASSERT_TRUE(run.facts.logText) << c.file;
    EXPECT_EQ(run.facts.logText->size(), sim::LogDevice::kDataAreaSize) << c.file;
    EXPECT_NE(run.facts.logNote.find(c.note), std::string::npos) << c.file << ": " << run.facts.logNote;
    const std::string text = emu::textReport(run.facts, std::nullopt);
    const std::string json = emu::jsonReport(run.facts, std::nullopt).dump();
    EXPECT_LT(text.size(), 32u * 1024) << c.file;
    EXPECT_LT(json.size(), 32u * 1024) << c.file;
    EXPECT_NE(text.find(c.note), std::string::npos) << c.file;
    scenario.expect.logContains = {std::string(run.facts.logText->end() - 4, run.facts.logText->end())};
    EXPECT_TRUE(emu::judge(scenario, run.facts).pass) << c.file << ": judged on the whole log";
  }
}

// What a person reads after a failed load: the status by name and value, the escaped
// assertion line on both UARTs, and the breakpoint with the post code just before it.
TEST(EmulatorEndToEndTest, ReportShowsWhatTheLoadDid) {
  const emu::Scenario scenario = emu::Scenario::fromFile(std::string(SCENARIO_DIR) + "/missing-hob-1.json");
  LoadRun run = runImage(scenario);
  const std::string text = emu::textReport(run.facts, emu::judge(scenario, run.facts));
  for (const char* line :
       {"result        returned EFI_NOT_FOUND (0x800000000000000e)", "protocols     none installed",
        "  freed  0x7f300020 32 bytes", "115200 baud 8N1 (divisor 1), FIFOs on, answering at 0x3f8",
        "  \"ASSERT [Orvalisk] Universal/Smm/Orvalisk/Orvalisk.cpp(", "): GuidHob != ((void *) 0)\\r\\n\"",
        "transcripts   identical", "logical device 3 active base 0x3f8 IRQ 4; logical device 2 active base 0x2f8 IRQ 3",
        " (CpuBreakpoint), ", "port codes just before: 0xd2 on 0xcb0", "verdict       PASS"}) {
    EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "\n" << text;
  }
  // The call log: the range copy handed back by the library's destructor, its caller by name.
  EXPECT_NE(text.find("SmmFreePool(0x7f300020) -> EFI_SUCCESS  from "), std::string::npos) << text;
  emu::Scenario withCalls = scenario;
  withCalls.expect.calls = {{"SmmFreePool", {}, {}, sim::efi::kSuccess, "_ModuleEntryPoint", "SmmFreePool"}};
  withCalls.expect.noCalls = {{"SmmAllocatePool", {}, 248, {}, {}, "SmmAllocatePool with size 248"}};
  EXPECT_TRUE(emu::judge(withCalls, run.facts).pass) << emu::judge(withCalls, run.facts).failures[0];
  withCalls.expect.calls[0] = {
      "SmmFreePool", {}, {}, {}, "PublishSmmDataBlocks", "SmmFreePool from PublishSmmDataBlocks"};
  withCalls.expect.noCalls[0] = {"SmmAllocatePool", {}, 32, {}, {}, "SmmAllocatePool with size 32"};
  const emu::CallFacts& range = run.facts.calls[4];
  EXPECT_EQ(
      emu::judge(withCalls, run.facts).failures,
      (std::vector<std::string>{"no call SmmFreePool from PublishSmmDataBlocks in the call log",
                                "call #5 " + emu::callSignature(range, true) + " -> EFI_SUCCESS from " +
                                    range.caller.text() + " matches SmmAllocatePool with size 32, expected none"}));
  // In full: the slot, the arguments decoded with where they point, the caller.
  const std::string full = emu::textReport(run.facts, std::nullopt, true);
  for (const char* line : {"smst EFI_SMM_SYSTEM_TABLE2.SmmFreePool (+0x58)\n",
                           "SmmFreePool(Buffer=0x7f300020 in the freed 32-byte pool block at 0x7f300020)\n",
                           "LocateProtocol(Protocol=gEfiSmmAccess2ProtocolGuid, Registration=NULL, Interface=0x",
                           "SmmAllocatePool(PoolType=EfiRuntimeServicesData, Size=32, Buffer=0x"}) {
    EXPECT_NE(full.find(line), std::string::npos) << "missing: " << line << "\n" << full;
  }
  const nlohmann::json json = emu::jsonReport(run.facts, std::nullopt);
  ASSERT_EQ(json["calls"].size(), run.facts.callCount);
  const nlohmann::json& free = json["calls"][run.facts.callCount - 1];
  EXPECT_EQ(free["service"], "SmmFreePool");
  EXPECT_EQ(free["kind"], "smst");
  EXPECT_EQ(free["arguments"][0]["value"], "0x7f300020");
  EXPECT_EQ(free["status"]["name"], "EFI_SUCCESS");
  EXPECT_EQ(free["caller"]["text"], run.facts.calls.back().caller.text());
  EXPECT_EQ(json["status"]["name"], "EFI_NOT_FOUND");
  EXPECT_EQ(json["status"]["value"], "0x800000000000000e");
  EXPECT_EQ(json["uarts"][0]["transcript"], run.facts.uarts[0].transcript) << "the bytes, escaped only by JSON";
  EXPECT_EQ(json["uarts"][0]["transcript"], json["uarts"][1]["transcript"]);
  EXPECT_EQ(json["breakpoints"][0]["portCodesBefore"][0], (nlohmann::json{{"port", "0xcb0"}, {"value", "0xd2"}}));
  EXPECT_EQ(json["breakpoints"][0]["place"]["symbol"], "CpuBreakpoint");
}

// Wherever a report or a message names a place, the PDB beside the image gives its source
// line with the chain of inlined calls; without one the map's symbol stands alone.
TEST(EmulatorEndToEndTest, PlacesNameTheirSourceLineOrFallBackToTheMap) {
  for (const bool withPdb : {true, false}) {
    SCOPED_TRACE(withPdb ? "with the PDB" : "map only");
    const emu::RunSettings settings{
        .imagePath = ORVALISK_IMAGE, .mapPath = ORVALISK_IMAGE_MAP, .pdbPath = withPdb ? ORVALISK_IMAGE_PDB : ""};
    const auto hang =
        emu::runScenario(settings, emu::Scenario::fromFile(std::string(SCENARIO_DIR) + "/stuck-uart.json"));
    ASSERT_EQ(hang.facts.stop.kind, emu::StopKind::Budget);
    ASSERT_TRUE(hang.facts.stopPlace.has_value());
    const emu::Place& stuck = *hang.facts.stopPlace;
    EXPECT_NE(stuck.symbol.find("WaitForLineStatus"), std::string::npos) << stuck.symbol;
    EXPECT_NE(hang.facts.stop.message.find(stuck.text()), std::string::npos) << hang.facts.stop.message;

    const auto assertion =
        emu::runScenario(settings, emu::Scenario::fromFile(std::string(SCENARIO_DIR) + "/missing-hob-2.json"));
    ASSERT_EQ(assertion.facts.breakpoints.size(), 1u);
    const emu::Place& breakpoint = assertion.facts.breakpoints[0].place;
    EXPECT_EQ(breakpoint.symbol, "CpuBreakpoint");
    if (!withPdb) {
      EXPECT_TRUE(stuck.source().empty());
      EXPECT_EQ(stuck.text().find(" at "), std::string::npos) << stuck.text();
      EXPECT_EQ(breakpoint.text(), emu::hex(breakpoint.address) + " (CpuBreakpoint)");
      continue;
    }
    ASSERT_FALSE(stuck.source().empty());
    EXPECT_EQ(stuck.source()[0].function, "WaitForLineStatus");
    EXPECT_TRUE(stuck.source()[0].file.ends_with("SerialPortLib.cpp")) << stuck.source()[0].file;
    EXPECT_GT(stuck.source()[0].line, 0u);
    EXPECT_NE(
        stuck.text().find(" at WaitForLineStatus (SerialPortLib.cpp:" + std::to_string(stuck.source()[0].line) + ")"),
        std::string::npos)
        << stuck.text();
    ASSERT_FALSE(breakpoint.source().empty());
    EXPECT_EQ(breakpoint.source()[0].function, "CpuBreakpoint");
  }
}

}  // namespace
