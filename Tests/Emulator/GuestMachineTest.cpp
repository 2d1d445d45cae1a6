// The engine on its own: code that host code rewrites runs as rewritten, on the run under
// way and after a restore, never from a translation of the old bytes.
#include <gtest/gtest.h>

#include <vector>

#include "emu/GuestMachine.h"
#include "sim/Machine.h"

namespace {

constexpr uint64_t kCode = 0x100000, kStack = 0x110000, kSize = 0x1000;
constexpr uint64_t kSentinel = kCode + 0x800;  // `hlt`: where the call returns to

// mov eax, imm32; ret
std::vector<uint8_t> returning(uint32_t value) {
  return {0xB8, uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24), 0xC3};
}

struct Engine {
  sim::Machine machine;
  emu::GuestMachine guest{true};

  Engine() {
    guest.addArena(kCode, kSize);
    guest.addArena(kStack, kSize);
    const uint8_t hlt = 0xF4;
    guest.write(kSentinel, &hlt, 1);
    guest.mapRam(kCode, kSize, emu::GuestMachine::kRead | emu::GuestMachine::kExec, "code", false);
    guest.mapRam(kStack, kSize, emu::GuestMachine::kRead | emu::GuestMachine::kWrite, "stack", false);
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

}  // namespace
