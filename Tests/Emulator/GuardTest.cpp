// The runner's guards, on small images built to misbehave, and its plumbing (ports,
// RDMSR, INT3, the return value) on one that behaves.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "emu/load/SmmLoad.h"
#include "emu/report/RunFacts.h"
#include "emu/report/TextReport.h"
#include "emu/report/Verdict.h"
#include "emu/scenario/Scenario.h"
#include "sim/board/MemoryWindows.h"
#include "sim/board/Platform.h"
#include "sim/lpc/DiagnosticPorts.h"

namespace {

emu::LoadOptions guardImage(const std::string& entry) {
  emu::LoadOptions options;
  options.imagePath = std::string(GUARD_IMAGE_DIR) + "/" + entry + ".efi";
  options.mapPath = std::string(GUARD_IMAGE_DIR) + "/" + entry + ".map";
  options.smmCore.hobList = emu::typicalHobList();
  options.instructionBudget = 200'000;
  return options;
}

// With its PDB: places are named with their source lines.
emu::LoadOptions guardImageWithLines(const std::string& entry) {
  emu::LoadOptions options = guardImage(entry);
  options.pdbPath = std::string(GUARD_IMAGE_DIR) + "/" + entry + ".pdb";
  return options;
}

struct GuardCase {
  const char* entry;
  emu::StopKind kind;
  std::vector<std::string> mentions;  // in the message: the cause and where it happened
};

TEST(EmulatorGuardTest, StopsEachBadImageAndSaysWhere) {
  const GuardCase cases[] = {
      {"WriteIntoCode",
       emu::StopKind::CodeWrite,
       {"write into the image's code 0x", "(PatchOwnCode)", "by the instruction at 0x"}},
      {"WriteOutsideSmram",
       emu::StopKind::WriteOutsideSmram,
       {"write outside SMRAM", "boot-services memory", "(ScribbleOnSystemTable"}},
      {"OverflowStack", emu::StopKind::StackOverflow, {"stack overflow into the guard page", "(Recurse"}},
      {"TouchUnmapped", emu::StopKind::UnmappedAccess, {"unmapped read of 8 bytes at 0x40000000", "(ReadNowhere"}},
      {"LoopForever", emu::StopKind::Budget, {"instruction budget of 200000 exhausted", "(SpinForever"}},
      {"CallNull",
       emu::StopKind::UnmappedAccess,
       {"unmapped instruction fetch", "at 0x0 reached from the instruction at 0x", "(CallNull", "null pointer"}},
  };
  for (const auto& c : cases) {
    emu::SmmLoad load(guardImage(c.entry));
    const emu::Stop& stop = load.run();
    EXPECT_EQ(stop.kind, c.kind) << c.entry << ": " << stop.message;
    for (const auto& text : c.mentions) {
      EXPECT_NE(stop.message.find(text), std::string::npos)
          << c.entry << ": \"" << text << "\" not in: " << stop.message;
    }
  }
}

// The heap guard: each image misuses the SMRAM pool (or the SMST) once. The stop names the
// block (its size, the call that allocated it and that call's source line), the access and
// the instruction with its source line.
TEST(EmulatorGuardTest, StopsEachPoolMisuseAndNamesTheBlock) {
  const std::string allocated = "allocated by call 3 from 0x";
  const std::string allocator = "(AllocateFromSmst+0x";
  const GuardCase cases[] = {
      {"OverrunPool",
       emu::StopKind::PoolOverrun,
       {"pool overrun, write of 1 byte at 0x", ", 0 bytes past the end of the 248-byte block at 0x", allocated,
        allocator, "at AllocateFromSmst (GuardImages.cpp:", "by the instruction at 0x", "(StoreByte",
        "at StoreByte (GuardImages.cpp:"}},
      {"UnderrunPool",
       emu::StopKind::PoolUnderrun,
       {"pool underrun, write of 1 byte at 0x", ", 1 byte before the 16-byte block at 0x", allocated, allocator,
        "(StoreByte"}},
      {"WriteAfterFree",
       emu::StopKind::UseAfterFree,
       {"use after free, write of 1 byte at 0x", " in the freed 32-byte block at 0x", allocated,
        ", freed by call 4 from 0x", "(FreeToSmst+0x", "(StoreByte"}},
      {"WriteIntoSmst",
       emu::StopKind::TableWrite,
       {"write into the SMST at 0x7f200000 (the SMM core's table, read-only for the module), write of ",
        " at 0x7f200058 by the instruction at 0x", "(PatchSmst"}},
      {"WriteInstalledInterface",
       emu::StopKind::TableWrite,
       {"write into the interface installed as 44332211-6655-8877-99AA-BBCCDDEEFF00 (read-only for the module from "
        "then on), write of 1 byte at 0x",
        ", 1 byte into the 8-byte block at 0x", allocated, "(StoreByte"}},
      // Page ranges have a guard page either side.
      {"OverrunPages",
       emu::StopKind::PoolOverrun,
       {"guard page after a page range, write of 1 byte at 0x", ", 0 bytes past the end of the 2-page range at 0x",
        allocated, "(AllocatePagesFromSmst+0x", "(StoreByte"}},
      {"UnderrunPages",
       emu::StopKind::PoolUnderrun,
       {"guard page before a page range, write of 1 byte at 0x", ", 8 bytes before the 1-page range at 0x"}},
      {"WriteAfterFreePages",
       emu::StopKind::UseAfterFree,
       {"use after free, write of 1 byte at 0x", " in the freed 1-page range at 0x", ", freed by call 4 from 0x"}},
  };
  for (const auto& c : cases) {
    emu::SmmLoad load(guardImageWithLines(c.entry));
    const emu::Stop& stop = load.run();
    EXPECT_EQ(stop.kind, c.kind) << c.entry << ": " << stop.message;
    for (const auto& text : c.mentions) {
      EXPECT_NE(stop.message.find(text), std::string::npos)
          << c.entry << ": \"" << text << "\" not in: " << stop.message;
    }
    ASSERT_EQ(load.guardViolations().size(), 1u) << c.entry;
    EXPECT_STREQ(load.guardViolations()[0].direction, "write") << c.entry;
    EXPECT_EQ(load.guardViolations()[0].address, stop.address) << c.entry;
  }
}

// A free the pool refuses is a violation of the core's that names the block and both calls,
// and the load goes on with EFI_INVALID_PARAMETER, as the real core answers it.
TEST(EmulatorGuardTest, RefusesASecondFreeAndNamesTheBlock) {
  emu::SmmLoad load(guardImageWithLines("FreeTwice"));
  ASSERT_EQ(load.run().kind, emu::StopKind::Returned) << load.stop().message;
  EXPECT_EQ(load.status(), sim::efi::kInvalidParameter);
  ASSERT_EQ(load.core().violations().size(), 1u);
  const std::string& v = load.core().violations()[0];
  for (const std::string text :
       {"SmmFreePool: double free of the 16-byte block at 0x", "allocated by call 3 from 0x",
        ", freed by call 4 from 0x", "(FreeToSmst+0x", " (called from 0x", "at FreeToSmst (GuardImages.cpp:"}) {
    EXPECT_NE(v.find(text), std::string::npos) << "\"" << text << "\" not in: " << v;
  }
  const emu::RunFacts facts = emu::collectFacts(load, emu::Scenario::typical(), false);
  EXPECT_FALSE(emu::judge(emu::Scenario::typical(), facts).pass);
}

// A read of pool bytes nothing wrote yet is let pass and reported once, with the block and
// the instruction; the same byte read after a write is not.
TEST(EmulatorGuardTest, ReportsAReadOfUninitialisedPool) {
  emu::SmmLoad load(guardImageWithLines("ReadFreshPool"));
  ASSERT_EQ(load.run().kind, emu::StopKind::Returned) << load.stop().message;
  EXPECT_EQ(load.status(), sim::kFreshPoolByte + 0x5Au) << "the fresh byte, then the written one";
  ASSERT_EQ(load.uninitialisedReads().size(), 1u);
  const std::string& what = load.uninitialisedReads()[0].what;
  for (const std::string text : {"read of uninitialised pool, read of 1 byte at 0x",
                                 ", 2 bytes into the 8-byte block at 0x", "by the instruction at 0x", "(LoadByte"}) {
    EXPECT_NE(what.find(text), std::string::npos) << "\"" << text << "\" not in: " << what;
  }
  const emu::RunFacts facts = emu::collectFacts(load, emu::Scenario::typical(), false);
  EXPECT_NE(emu::textReport(facts, std::nullopt).find("1 read(s) of uninitialised pool"), std::string::npos);
  emu::Scenario scenario = emu::Scenario::typical();
  EXPECT_FALSE(emu::judge(scenario, facts).pass) << "a finding fails the run";
  scenario.expect.uninitialisedReads = 1;
  EXPECT_TRUE(emu::judge(scenario, facts).pass) << "unless the scenario counts it";
}

// The guest sees SMRAM, the boot-services memory the core handed out and the windows the
// board decodes at that moment; anything else is a violation that stops the run and
// says where, with the access's address, size and direction.
TEST(EmulatorGuardTest, OnlyWhatDecodesOrWasHandedOutIsReachable) {
  struct Case {
    const char* entry;
    std::function<void(emu::LoadOptions&)> board;
    uint64_t address;
    const char* symbol;
    std::string mention;
  };
  const Case cases[] = {
      {"TouchClosedWindow", [](emu::LoadOptions& o) { o.platform.log.pathPreset = true; }, 0x91C00000, "ReadLogArea",
       "read of 4 bytes at 0x91c00000 in the log device window, where no device decodes now"},
      {"ReadUnallocatedBootMemory", [](emu::LoadOptions&) {}, 0, "ReadPastTables", "unmapped read of 8 bytes at 0x"},
      {"TouchUnassignedSideband",
       [](emu::LoadOptions& o) { o.platform.chipset.sidebandBridge = sim::SidebandBridgeState::Unassigned; }, 0xEF2770,
       "ReadSidebandAtZero", "unmapped read of 4 bytes at 0xef2770"},
  };
  for (const auto& c : cases) {
    emu::LoadOptions options = guardImage(c.entry);
    c.board(options);
    emu::SmmLoad load(options);
    const emu::Stop& stop = load.run();
    EXPECT_EQ(stop.kind, emu::StopKind::UnmappedAccess) << c.entry << ": " << stop.message;
    EXPECT_NE(stop.message.find(c.mention), std::string::npos) << c.entry << ": " << stop.message;
    ASSERT_EQ(load.guardViolations().size(), 1u) << c.entry;
    const emu::GuardViolation& v = load.guardViolations()[0];
    if (c.address) {
      EXPECT_EQ(v.address, c.address) << c.entry;
    }
    EXPECT_STREQ(v.direction, "read") << c.entry;
    EXPECT_NE(v.where.find(c.symbol), std::string::npos) << c.entry << ": " << v.where;
  }
}

// The window that decodes is mapped where the board's registers put it, and nowhere
// else: the log window only once the path is open, no sideband window for a BAR of 0.
TEST(EmulatorGuardTest, DecodedWindowsFollowTheBoardsRegisters) {
  auto names = [](sim::Platform& platform) {
    std::vector<std::string> out;
    for (const auto& w : sim::decodedMemoryWindows(platform)) out.push_back(w.name + (" at " + std::to_string(w.base)));
    return out;
  };
  sim::PlatformConfig cold;
  sim::Platform coldBoard(cold);
  EXPECT_EQ(names(coldBoard), (std::vector<std::string>{"PCI Express configuration window at 2147483648",
                                                        "sideband register window at 4244635648"}));
  sim::PlatformConfig preset;
  preset.log.pathPreset = true;
  preset.chipset.sidebandBridge = sim::SidebandBridgeState::Unassigned;
  sim::Platform presetBoard(preset);
  EXPECT_EQ(names(presetBoard), (std::vector<std::string>{"PCI Express configuration window at 2147483648",
                                                          "log device window at 2432696320"}));
  EXPECT_FALSE(sim::decodedWindowAt(presetBoard, 0xEF2770));
}

TEST(EmulatorGuardTest, BudgetCountsEveryInstructionUpToTheLimit) {
  emu::LoadOptions options = guardImage("LoopForever");
  options.instructionBudget = 12345;
  emu::SmmLoad load(options);
  EXPECT_EQ(load.run().kind, emu::StopKind::Budget);
  EXPECT_EQ(load.instructions(), 12345u);
}

// A hang's records do not grow with its budget: the board keeps the most recent accesses
// and the first breakpoints and counts the rest, and the report says how many it left out.
TEST(EmulatorGuardTest, ALongHangKeepsBoundedRecords) {
  emu::LoadOptions options = guardImage("PostAndBreakForever");
  options.instructionBudget = 1'200'000;  // three instructions a round: past the trace's limit
  emu::SmmLoad load(options);
  ASSERT_EQ(load.run().kind, emu::StopKind::Budget);

  const sim::Machine& machine = load.platform().machine();
  const sim::Trace& trace = machine.trace();
  EXPECT_LE(trace.all().capacity(), emu::kTraceRecordsKept);
  EXPECT_GE(trace.all().size(), emu::kTraceRecordsKept / 2);
  EXPECT_GT(trace.dropped(), 0u);
  EXPECT_EQ(sim::describe(trace.all().back()), "W port 0xcb0/1 = 0xa5") << "the most recent access is kept";
  EXPECT_EQ(machine.breakpoints().size(), emu::kBreakpointsKept);
  // One post code before each breakpoint, from the first to the last.
  EXPECT_GE(machine.breakpointCount(), trace.size() - 1);
  EXPECT_LE(machine.breakpointCount(), trace.size());

  const emu::RunFacts facts = emu::collectFacts(load, emu::Scenario::typical(), true);
  EXPECT_EQ(facts.breakpointCount, machine.breakpointCount());
  EXPECT_EQ(facts.trace.size(), trace.all().size());
  const std::string report = emu::textReport(facts, std::nullopt);
  EXPECT_NE(
      report.find(fmt::format("breakpoints   {} (the first {} shown)", facts.breakpointCount, emu::kBreakpointsKept)),
      std::string::npos);
  EXPECT_NE(report.find(fmt::format("the most recent; {} earlier accesses not kept", trace.dropped())),
            std::string::npos);
}

// The same for a hang in a service: the SMM core keeps the first calls and refusals and
// counts every one.
TEST(EmulatorGuardTest, ALongHangInAServiceKeepsBoundedRecords) {
  emu::LoadOptions options = guardImage("CallForever");
  options.instructionBudget = 300'000;
  emu::SmmLoad load(options);
  ASSERT_EQ(load.run().kind, emu::StopKind::Budget);

  const sim::SmmCore& core = load.core();
  const unsigned calls = core.callCount(sim::Service::LocateProtocol);
  EXPECT_GT(calls, sim::SmmCore::kCallsKept);
  EXPECT_EQ(core.calls().size(), sim::SmmCore::kCallsKept);
  EXPECT_EQ(core.violationCount(), calls);
  EXPECT_EQ(core.violations().size(), sim::SmmCore::kViolationsKept);
  EXPECT_EQ(core.violations().back().rfind("LocateProtocol: null protocol GUID (called from 0x", 0), 0u)
      << core.violations().back();
  EXPECT_NE(core.violations().back().find("(CallForever+0x"), std::string::npos) << core.violations().back();

  const emu::RunFacts facts = emu::collectFacts(load, emu::Scenario::typical(), false);
  EXPECT_NE(emu::textReport(facts, std::nullopt)
                .find(fmt::format("{} violation(s) (the first {} shown)", calls, sim::SmmCore::kViolationsKept)),
            std::string::npos);
}

// OUT, RDMSR (which Unicorn cannot answer itself), INT3 and IN reach the simulated
// machine in program order, and the entry point's RAX comes back.
TEST(EmulatorGuardTest, PortsMsrAndBreakpointReachTheMachine) {
  emu::LoadOptions options = guardImage("TalkToMachine");
  options.platform.cmos[0x7A] = 0x42;
  options.platform.bsp = true;
  emu::SmmLoad load(options);
  const emu::Stop& stop = load.run();
  ASSERT_EQ(stop.kind, emu::StopKind::Returned) << stop.message;
  EXPECT_EQ(load.rdmsrSites(), 1u);

  sim::Machine& machine = load.platform().machine();
  const uint64_t apicBase =
      machine.trace().select([](const sim::Access& a) { return a.space == sim::Space::Msr; }).at(0).value;
  EXPECT_NE(apicBase & 0x100, 0u) << "the BSP flag of MSR 0x1B";
  EXPECT_EQ(load.status(), (uint64_t{0x42} << 32) | (apicBase & 0xFFFFFFFF) | ((apicBase >> 32) << 40));

  const auto& trace = machine.trace().all();
  ASSERT_GE(trace.size(), 4u);
  EXPECT_EQ(sim::describe(trace[0]), "W port 0xcb0/1 = 0x5a");
  EXPECT_EQ(trace[1].space, sim::Space::Msr);
  EXPECT_EQ(trace[1].address, 0x1Bu);
  EXPECT_EQ(sim::describe(trace[2]), "W port 0x70/1 = 0x7a");
  EXPECT_EQ(sim::describe(trace[3]), "R port 0x71/1 = 0x42");

  ASSERT_EQ(machine.breakpoints().size(), 1u);
  EXPECT_EQ(machine.breakpoints()[0].traceIndex, 2u) << "after the MSR read, before the CMOS access";
  EXPECT_NE(load.where(machine.breakpoints()[0].address).find("(TalkToMachine+0x"), std::string::npos);
  EXPECT_EQ(load.platform().diagnostics().postCodeValues(), std::vector<uint8_t>{0x5A});
  EXPECT_GT(load.stackHighWater(), 0u);
}

}  // namespace
