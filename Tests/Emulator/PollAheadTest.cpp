// A polling loop run ahead reports exactly what it reports run turn by turn: every access
// with its time, the instruction count, the stop, every block the coverage counts. Only a
// loop that computes on the value it read and nothing else is run ahead.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "BareGuest.h"
#include "ShippedScenarios.h"
#include "emu/Runner.h"
#include "emu/engine/BlockCoverage.h"
#include "emu/engine/GuestMachine.h"
#include "emu/load/SmmLoad.h"
#include "emu/report/JsonReport.h"
#include "emu/scenario/Scenario.h"
#include "sim/Machine.h"
#include "sim/lpc/Uart16550.h"

namespace {

using bare::kCode, bare::kSentinel, bare::kSize, bare::kStack;

// xor ecx, ecx; mov dx, 0x3f8; mov al, 'A'; out dx, al; add dx, 5 (line status); then
// the loop; then mov eax, ecx; ret.
std::vector<uint8_t> sendThenPoll(const std::vector<uint8_t>& loop) {
  std::vector<uint8_t> code = {0x31, 0xC9, 0x66, 0xBA, 0xF8, 0x03, 0xB0, 0x41, 0xEE, 0x66, 0x83, 0xC2, 0x05};
  code.insert(code.end(), loop.begin(), loop.end());
  code.insert(code.end(), {0x89, 0xC8, 0xC3});
  return code;
}

struct Outcome {
  emu::Stop stop;
  uint64_t instructions, rax, clock, runAhead;
  std::vector<std::string> accesses;
};

// The code run by block on a board with one UART at 9600 baud (about a thousand polls a
// character), turns run ahead or not.
Outcome runOnBoard(const std::vector<uint8_t>& code, bool ahead, bool stuck, uint64_t budget) {
  sim::Machine machine;
  sim::UartConfig config;
  config.divisor = 12;
  config.stuck = stuck;
  auto& uart = machine.add<sim::Uart16550>("uart", config, machine.clock());
  uart.setLocator([] { return std::optional<uint16_t>(0x3F8); });
  emu::GuestMachine guest(false);
  bare::setUp(guest, code);
  guest.attach(machine);
  guest.runPollsAhead(ahead);
  std::optional<emu::Stop> stop = guest.callByBlocks(kCode, 0, 0, kStack + kSize, kSentinel, budget);
  EXPECT_TRUE(stop.has_value()) << "a run that returns or runs out of budget is counted by block";
  Outcome out{stop.value_or(emu::Stop{}), guest.instructions(),        guest.rax(),
              machine.clock().nowNs(),    guest.work().blocksRunAhead, {}};
  for (const sim::Access& access : machine.trace().all()) {
    out.accesses.push_back(sim::describe(access) + " @" + std::to_string(access.timeNs));
  }
  return out;
}

TEST(PollAheadTest, OnlyALoopOnTheValueAloneRunsAheadAndEveryLoopCountsAsRunTurnByTurn) {
  struct Case {
    const char* name;
    std::vector<uint8_t> loop;
    bool runsAhead;
  };
  const Case cases[] = {
      // in al, dx; test al, 0x40; jz back
      {"waits on TEMT", {0xEC, 0xA8, 0x40, 0x74, 0xFB}, true},
      // in al, dx; not al; test al, cl... as the module's: not al; test r8b-like register; jnz back
      {"waits as the module does", {0xEC, 0xF6, 0xD0, 0x41, 0x84, 0xC0, 0x75, 0xF8}, true},
      // in al, dx; inc ecx; test al, 0x40; jz back: the loop counts its turns
      {"counts its turns", {0xEC, 0xFF, 0xC1, 0xA8, 0x40, 0x74, 0xF9}, false},
      // in al, dx; mov [rsp-8], al; test al, 0x40; jz back: the loop stores what it read
      {"stores each value", {0xEC, 0x88, 0x44, 0x24, 0xF8, 0xA8, 0x40, 0x74, 0xF7}, false},
  };
  for (const Case& c : cases) {
    // r8 must have bit 6 set for the module's form (mov r8d, 0x40 ahead of the rest).
    std::vector<uint8_t> code = sendThenPoll(c.loop);
    code.insert(code.begin(), {0x41, 0xB8, 0x40, 0x00, 0x00, 0x00});
    for (const bool stuck : {false, true}) {
      const uint64_t budget = stuck ? 20'001 : 100'000;
      const Outcome ahead = runOnBoard(code, true, stuck, budget), turns = runOnBoard(code, false, stuck, budget);
      const std::string what = std::string(c.name) + (stuck ? ", stuck transmitter" : "");
      EXPECT_EQ(ahead.stop.kind, stuck ? emu::StopKind::Budget : emu::StopKind::Returned)
          << what << ": " << ahead.stop.message;
      EXPECT_EQ(ahead.stop.kind, turns.stop.kind) << what;
      EXPECT_EQ(ahead.stop.message, turns.stop.message) << what;
      EXPECT_EQ(ahead.instructions, turns.instructions) << what;
      EXPECT_EQ(ahead.rax, turns.rax) << what;
      EXPECT_EQ(ahead.clock, turns.clock) << what;
      EXPECT_EQ(ahead.accesses, turns.accesses) << what;
      EXPECT_GT(turns.accesses.size(), 500u) << what << ": the loop waited for the character";
      EXPECT_EQ(ahead.runAhead > 0, c.runsAhead) << what;
      EXPECT_EQ(turns.runAhead, 0u) << what;
    }
  }
}

// Every access the board kept, field by field (with the instruction that made it when the
// run records sites): what the report's full trace prints, without printing it (a stuck
// UART makes millions of accesses).
struct TraceDigest {
  size_t records = 0;
  uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a over the fields

  void add(uint64_t field) {
    for (int byte = 0; byte < 8; ++byte) {
      hash = (hash ^ ((field >> (8 * byte)) & 0xFF)) * 0x100000001b3ull;
    }
  }
  bool operator==(const TraceDigest&) const = default;
};

TraceDigest digest(emu::SmmLoad& run) {
  TraceDigest d;
  const auto& accesses = run.platform().machine().trace().all();
  const auto& sites = run.accessSites();
  for (size_t i = 0; i < accesses.size(); ++i) {
    const sim::Access& a = accesses[i];
    d.add(uint64_t(a.space) | uint64_t(a.direction) << 8 | uint64_t(a.width) << 16);
    d.add(std::hash<std::string_view>{}(a.device.name()));
    d.add(a.address);
    d.add(a.value);
    d.add(a.timeNs);
    d.add(i < sites.size() ? sites[i] : 0);
  }
  d.records = accesses.size();
  return d;
}

std::ostream& operator<<(std::ostream& out, const TraceDigest& d) {
  return out << d.records << " accesses, digest " << std::hex << d.hash << std::dec;
}

struct Load {
  std::string report;  // the JSON report without its trace: the trace is in `trace`
  TraceDigest trace;
  std::map<emu::BlockCoverage::Block, uint64_t> blocks;
  std::map<emu::BlockCoverage::Edge, uint64_t> edges;
  uint64_t runAhead;
};

Load load(emu::LoadEngine& engine, const emu::Scenario& scenario, const std::function<void(emu::LoadOptions&)>& vary,
          bool ahead) {
  emu::BlockCoverage coverage(emu::layout::kImageBase, engine.image().sizeOfImage());
  emu::LoadOptions options = emu::loadOptions({}, scenario);
  vary(options);
  options.pollsAhead = ahead;
  options.blocks = &coverage;
  const uint64_t before = engine.guestWork().blocksRunAhead;
  emu::SmmLoad run(engine, options);
  run.run();
  const emu::RunFacts facts = emu::collectFacts(run, scenario, false);
  return {emu::jsonReport(facts, emu::judge(scenario, facts)).dump(1), digest(run), coverage.blocks(), coverage.edges(),
          engine.guestWork().blocksRunAhead - before};
}

// The real image on every shipped scenario, and on boards that make it wait long or
// forever under a few of them: the report, every access of its trace and the coverage are
// the same either way.
TEST(PollAheadTest, TheImageReportsTheSameWithLoopsRunAhead) {
  struct Board {
    const char* name;
    std::function<void(emu::LoadOptions&)> vary;
    bool waits;  // the module polls long enough to be run ahead: tried on `waiting` only
  };
  const std::vector<std::string> waiting = {"typical-load", "missing-hob-1", "stuck-uart", "strict-fifo-mode"};
  const Board boards[] = {
      {"as the scenario has it", [](emu::LoadOptions&) {}, false},
      {"slow transmitters",
       [](emu::LoadOptions& o) {
         o.platform.uarts[0].slowdown = 5;
         o.platform.uarts[1].slowdown = 3;
       },
       true},
      {"COM2 stuck",
       [](emu::LoadOptions& o) {
         o.platform.uarts[1].stuck = true;
         o.instructionBudget = 100'001;
       },
       true},
  };
  emu::LoadEngine engine(ORVALISK_IMAGE, ORVALISK_IMAGE_MAP);
  uint64_t ranAhead = 0;
  for (const emu::Scenario& scenario : shippedScenarios()) {
    for (const Board& board : boards) {
      if (board.waits && std::find(waiting.begin(), waiting.end(), scenario.name) == waiting.end()) continue;
      const Load ahead = load(engine, scenario, board.vary, true), turns = load(engine, scenario, board.vary, false);
      const std::string what = scenario.name + ", " + board.name;
      EXPECT_EQ(ahead.report, turns.report) << what;
      EXPECT_EQ(ahead.trace, turns.trace) << what;
      EXPECT_EQ(ahead.blocks, turns.blocks) << what;
      EXPECT_EQ(ahead.edges, turns.edges) << what;
      EXPECT_EQ(turns.runAhead, 0u) << what;
      ranAhead += ahead.runAhead;
      if (board.waits && scenario.name == "missing-hob-1") EXPECT_GT(ahead.runAhead, 0u) << what;
    }
  }
  EXPECT_GT(ranAhead, 0u);
}

}  // namespace
