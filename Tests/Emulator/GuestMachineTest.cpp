// The engine on its own: code that host code rewrites runs as rewritten, on the run under
// way and after a restore, never from a translation of the old bytes; counting by block
// gives the count and the stop that counting every instruction gives.
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "BareGuest.h"
#include "emu/engine/GuestMachine.h"
#include "sim/Machine.h"

namespace {

using bare::kCode, bare::kSentinel, bare::kSize, bare::kStack;

// mov eax, imm32; ret
std::vector<uint8_t> returning(uint32_t value) {
  return {0xB8, uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24), 0xC3};
}

struct Engine {
  sim::Machine machine;
  emu::GuestMachine guest{true};

  Engine() {
    bare::setUp(guest);
    guest.attach(machine);
  }
  uint64_t call() {
    const emu::Stop stop = guest.call(kCode, 0, 0, kStack + kSize, kSentinel, 1000);
    EXPECT_EQ(stop.kind, emu::StopKind::Returned) << stop.message;
    return guest.rax();
  }
  void load(uint32_t value) {
    const auto code = returning(value);
    guest.write(kCode, code.data(), code.size());
  }
};

TEST(GuestMachineTest, RewrittenCodeRunsAsRewritten) {
  Engine e;
  e.load(1);
  e.guest.snapshot();
  EXPECT_EQ(e.call(), 1u);
  e.load(2);  // after the first run has translated the old bytes
  EXPECT_EQ(e.call(), 2u);
  e.guest.restore();
  EXPECT_EQ(e.call(), 1u) << "the snapshot's code, not a translation of the rewritten bytes";
}

// A loop of two blocks run 100 times, with an RDMSR in the middle of the first, then a
// store to `storeAt` and a return.
std::vector<uint8_t> loopWithMsr(uint32_t storeAt) {
  return {0xB9,
          0x1B,
          0x00,
          0x00,
          0x00,  // mov ecx, 0x1B
          0xBB,
          0x64,
          0x00,
          0x00,
          0x00,  // mov ebx, 100
          0x0F,
          0x32,  // L: rdmsr
          0xFF,
          0xC6,  // inc esi
          0xEB,
          0x00,  // jmp M
          0xFF,
          0xCB,  // M: dec ebx
          0x75,
          0xF6,  // jnz L
          0x89,
          0x34,
          0x25,
          uint8_t(storeAt),
          uint8_t(storeAt >> 8),
          uint8_t(storeAt >> 16),
          uint8_t(storeAt >> 24),  // mov [storeAt], esi
          0xC3};                   // ret
}
constexpr uint64_t kLoopInstructions = 2 + 100 * 5 + 2;

TEST(GuestMachineTest, CountingByBlockAgreesWithCountingEachInstruction) {
  struct Case {
    uint64_t budget;
    bool storeUnmapped;
  };
  for (const Case c : {Case{1000, false}, Case{kLoopInstructions, false}, Case{kLoopInstructions - 1, false},
                       Case{257, false}, Case{3, false}, Case{1000, true}}) {
    std::optional<emu::Stop> stops[2];
    uint64_t counts[2] = {};
    for (int exact = 0; exact < 2; ++exact) {
      Engine e;
      const auto code = loopWithMsr(c.storeUnmapped ? 0x40000000 : kStack + 0x100);
      e.guest.write(kCode, code.data(), code.size());
      e.guest.interceptRdmsr(kCode + 10);
      stops[exact] = exact ? e.guest.call(kCode, 0, 0, kStack + kSize, kSentinel, c.budget)
                           : e.guest.callByBlocks(kCode, 0, 0, kStack + kSize, kSentinel, c.budget);
      counts[exact] = e.guest.instructions();
    }
    ASSERT_TRUE(stops[1]);
    if (c.storeUnmapped) {
      EXPECT_FALSE(stops[0]) << "a guard stop is left to the exact call";
      EXPECT_EQ(stops[1]->kind, emu::StopKind::UnmappedAccess) << stops[1]->message;
      continue;
    }
    ASSERT_TRUE(stops[0]) << "budget " << c.budget;
    EXPECT_EQ(stops[0]->kind, stops[1]->kind) << "budget " << c.budget;
    EXPECT_EQ(stops[0]->rip, stops[1]->rip) << "budget " << c.budget;
    EXPECT_EQ(stops[0]->message, stops[1]->message);
    EXPECT_EQ(counts[0], counts[1]) << "budget " << c.budget;
    EXPECT_EQ(counts[1], std::min(c.budget, kLoopInstructions));
  }
}

// A window page the last run mapped may stay mapped for the next, but the next run reaches
// it only where its own board decodes it: elsewhere the access is refused exactly as if
// the page had never been mapped, and no access reaches the board.
TEST(GuestMachineTest, AWindowMappedByOneRunIsReachableInTheNextOnlyWhereItDecodes) {
  constexpr uint64_t kWindow = 0x120000;
  // mov eax, [kWindow]; ret  /  mov dword [kWindow], eax; ret
  const std::vector<uint8_t> readIt = {0x8B, 0x04, 0x25, 0x00, 0x00, 0x12, 0x00, 0xC3};
  const std::vector<uint8_t> writeIt = {0x89, 0x04, 0x25, 0x00, 0x00, 0x12, 0x00, 0xC3};
  struct Step {
    bool decodes;
    emu::StopKind kind;
    const char* mention;
  };
  struct Case {
    bool mmio, write;
    std::vector<Step> steps;
  };
  const char* unmappedRead = "unmapped read of 4 bytes at 0x120000";
  const Case cases[] = {
      {false,
       false,
       {{true, emu::StopKind::Returned, ""},
        {false, emu::StopKind::UnmappedAccess, unmappedRead},
        {true, emu::StopKind::Returned, ""},
        {false, emu::StopKind::UnmappedAccess, unmappedRead}}},
      {false,
       true,
       {{true, emu::StopKind::WriteOutsideSmram, "write outside SMRAM and the device windows, into test window"},
        {false, emu::StopKind::UnmappedAccess, "unmapped write of 4 bytes at 0x120000"},
        {true, emu::StopKind::WriteOutsideSmram, "into test window"}}},
      {true,
       false,
       {{true, emu::StopKind::UnmappedAccess, "in the test window, where no device decodes now"},
        {false, emu::StopKind::UnmappedAccess, unmappedRead},
        {true, emu::StopKind::UnmappedAccess, "in the test window, where no device decodes now"}}},
  };
  // With room for the engine's own code (as the loader gives it) and without.
  for (const bool engineCode : {true, false})
    for (const Case& c : cases) {
      Engine e;
      if (engineCode) e.guest.setEngineCode(kCode + 0x400);
      e.guest.addArena(kWindow, kSize);
      const uint32_t pattern = 0x5A5A5A5A;
      e.guest.write(kWindow, &pattern, sizeof pattern);
      const auto& code = c.write ? writeIt : readIt;
      e.guest.write(kCode, code.data(), code.size());
      bool decodes = false;
      e.guest.setResolver([&](uint64_t) -> std::optional<emu::GuestMachine::Window> {
        if (!decodes) return std::nullopt;
        return emu::GuestMachine::Window{kWindow, kSize, "test window", c.mmio};
      });
      e.guest.snapshot();
      for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        const std::string what = std::string(c.mmio ? "MMIO" : "RAM") + (c.write ? " write" : " read") + ", run " +
                                 std::to_string(i + 1) + (engineCode ? "" : ", no engine code");
        if (i) e.guest.restore();
        e.machine.trace().clear();
        decodes = step.decodes;
        const emu::Stop stop = e.guest.call(kCode, 0, 0, kStack + kSize, kSentinel, 1000);
        EXPECT_EQ(stop.kind, step.kind) << what << ": " << stop.message;
        EXPECT_NE(stop.message.find(step.mention), std::string::npos) << what << ": " << stop.message;
        if (stop.kind == emu::StopKind::Returned) EXPECT_EQ(e.guest.rax(), pattern) << what;
        if (!step.decodes) EXPECT_TRUE(e.machine.trace().all().empty()) << what;
        EXPECT_EQ(e.guest.violations().size(), stop.kind == emu::StopKind::Returned ? 0u : 1u) << what;
      }
    }
}

// RAM a run maps past the snapshot (as a load maps boot-services memory) is kept for the
// next run, with what that run maps it as: read and written where it allows that, refused
// where it does not or is not mapped at all, however the run before left it, and the same
// by block as instruction by instruction.
TEST(GuestMachineTest, RamMappedByOneRunHasTheNextRunsPermissions) {
  constexpr uint64_t kSpan = 0x130000;
  // mov [kSpan], eax; ret  /  mov eax, [kSpan]; ret
  const std::vector<uint8_t> writeIt = {0x89, 0x04, 0x25, 0x00, 0x00, 0x13, 0x00, 0xC3};
  const std::vector<uint8_t> readIt = {0x8B, 0x04, 0x25, 0x00, 0x00, 0x13, 0x00, 0xC3};
  constexpr uint32_t kR = emu::GuestMachine::kRead, kRw = kR | emu::GuestMachine::kWrite;
  constexpr uint32_t kSnapshotWord = 0x5A5A5A5A;
  struct Run {
    uint32_t perms;  // 0: not mapped
    bool write;
    emu::StopKind kind;
  };
  const Run runs[] = {
      {kRw, true, emu::StopKind::Returned},         {kR, true, emu::StopKind::WriteOutsideSmram},
      {kRw, true, emu::StopKind::Returned},         {kRw, true, emu::StopKind::Returned},
      {0, true, emu::StopKind::UnmappedAccess},     {kR, false, emu::StopKind::Returned},
      {0, false, emu::StopKind::UnmappedAccess},    {kR, false, emu::StopKind::Returned},
      {kR, true, emu::StopKind::WriteOutsideSmram}, {kRw, true, emu::StopKind::Returned},
  };
  for (const bool byBlock : {false, true}) {
    Engine e;
    e.guest.setEngineCode(kCode + 0x400);
    e.guest.addArena(kSpan, kSize);
    e.guest.write(kSpan, &kSnapshotWord, sizeof kSnapshotWord);
    e.guest.write(kCode, writeIt.data(), writeIt.size());
    e.guest.write(kCode + 0x100, readIt.data(), readIt.size());
    e.guest.snapshot();
    for (size_t i = 0; i < std::size(runs); ++i) {
      const Run& run = runs[i];
      const std::string what = std::string(byBlock ? "by block" : "by instruction") + ", run " + std::to_string(i + 1);
      const uint64_t entry = run.write ? kCode : kCode + 0x100, eax = 0xA0 + i;
      auto prepare = [&] {
        if (i) e.guest.restore();
        if (run.perms) e.guest.mapRam(kSpan, kSize, run.perms, "run's RAM", false);
        e.guest.writeRegister(UC_X86_REG_RAX, &eax);
      };
      prepare();
      std::optional<emu::Stop> stop;
      if (byBlock) stop = e.guest.callByBlocks(entry, 0, 0, kStack + kSize, kSentinel, 1000);
      if (!stop) {
        if (byBlock) prepare();  // a stop by block is told exactly by a call from the start
        stop = e.guest.call(entry, 0, 0, kStack + kSize, kSentinel, 1000);
      }
      EXPECT_EQ(stop->kind, run.kind) << what << ": " << stop->message;
      if (run.kind == emu::StopKind::Returned) EXPECT_EQ(e.guest.rax(), run.write ? eax : kSnapshotWord) << what;
      uint32_t stored = 0;
      e.guest.read(kSpan, &stored, sizeof stored);
      EXPECT_EQ(stored, run.write && run.kind == emu::StopKind::Returned ? eax : kSnapshotWord) << what;
    }
  }
}

// Windows that move every run (as a fuzzer's boards put them) leave no more than a bound of
// kept pages behind, and what was dropped is refused as unmapped again.
TEST(GuestMachineTest, WindowsThatMoveEveryRunAreRefusedAsUnmappedOnceGone) {
  constexpr uint64_t kFirst = 0x40000000;
  const std::vector<uint8_t> readArg = {0x8B, 0x01, 0xC3};  // mov eax, [rcx]; ret
  Engine e;
  e.guest.setEngineCode(kCode + 0x400);
  e.guest.write(kCode, readArg.data(), readArg.size());
  uint64_t decoded = 0;
  e.guest.setResolver([&](uint64_t address) -> std::optional<emu::GuestMachine::Window> {
    if (address != decoded) return std::nullopt;
    return emu::GuestMachine::Window{address, kSize, "moving window", true};
  });
  e.guest.snapshot();
  for (uint64_t run = 0; run <= 200; ++run) {
    if (run) e.guest.restore();
    const uint64_t address = kFirst + (run % 100) * kSize;
    decoded = run == 200 ? 0 : address;  // the last run: the first page decodes no longer
    const emu::Stop stop = e.guest.call(kCode, address, 0, kStack + kSize, kSentinel, 1000);
    const std::string expected =
        run == 200 ? "unmapped read of 4 bytes at 0x40000000" : "in the moving window, where no device decodes now";
    ASSERT_NE(stop.message.find(expected), std::string::npos) << "run " << run << ": " << stop.message;
  }
}

}  // namespace
