// A board put back as built is a new board: after a run that changed every device, it
// holds what a board just built holds, register by register and record by record, and it
// answers the same accesses the same way. And what a UART decodes follows every change
// of the decode, the host's own included.
#include <gtest/gtest.h>

#include <OrvaliskFacts.h>

#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "sim/DebuggerAgent.h"
#include "sim/board/Platform.h"
#include "sim/lpc/Cmos.h"
#include "sim/lpc/DiagnosticPorts.h"
#include "sim/lpc/Lpc.h"
#include "sim/lpc/SuperIo.h"
#include "sim/lpc/Uart16550.h"
#include "sim/pci/LogDevice.h"

namespace {

// Address of the decode ranges register inside the sideband window at 0xFD000000. drive() reaches
// the matching enables register as the next dword, at this address plus 4.
constexpr uint64_t kSidebandRanges = 0xFD000000 + sim::SidebandWindow::kDecodeRangesOffset;
constexpr uint64_t kLogArea = LOG_WINDOW_BASE + LOG_AREA_OFFSET;

// Packs the value port 0xCF8 expects: the enable bit on top, then bus, device, function and
// offset. Device 31, function 0, offset 0x80 on bus 0 gives 0x80000000 | 0xF800 | 0x80 =
// 0x8000F880. Nothing is masked, so a device above 31 or a function above 7 would spill into the
// field above it.
uint32_t configAddress(uint8_t bus, uint8_t device, uint8_t function, uint8_t offset) {
  return 0x80000000u | uint32_t(bus) << 16 | uint32_t(device) << 11 | uint32_t(function) << 8 | offset;
}

// Walks the tree depth first: a bridge prints its own 4 KB of configuration space, then everything
// on its secondary bus. The registers come from the function objects and not through bus routing,
// so functions that are hidden or behind an unnumbered bridge are printed as well.
void describeFunctions(sim::PciBus& bus, std::ostream& out) {
  for (const auto& [where, fn] : bus.functions()) {
    out << fn->name() << (fn->hidden() ? " hidden" : "") << ":";
    for (uint16_t offset = 0; offset < 0x1000; offset += 4) out << ' ' << fn->reg32(offset);
    out << '\n';
    if (sim::PciBus* below = fn->secondary()) describeFunctions(*below, out);
  }
}

// Every register and record the board shows, as text (a difference reads as one line).
std::string everything(sim::Platform& p) {
  std::ostringstream out;
  sim::Machine& m = p.machine();
  out << "clock " << m.clock().nowNs() << " trace " << m.trace().size() << " dropped " << m.trace().dropped() << '\n';
  for (const sim::Access& a : m.trace().all()) out << describe(a) << ' ' << a.device.name() << ' ' << a.timeNs << '\n';
  for (const auto& [name, count] : m.accessCounts()) out << "count " << name << ' ' << count << '\n';
  out << "breakpoints " << m.breakpointCount();
  for (const sim::Breakpoint& b : m.breakpoints()) out << ' ' << b.address << '@' << b.timeNs << '#' << b.traceIndex;
  out << '\n';
  for (unsigned i = 0; i < 2; ++i) {
    sim::Uart16550& u = p.uart(i);
    out << "uart" << i << " base " << u.base().value_or(0) << " dl " << u.divisor() << " lcr " << int(u.lineControl())
        << " ier " << int(u.interruptEnable()) << " mcr " << int(u.modemControl()) << " fcr " << int(u.fifoControl())
        << " fifo " << u.fifoEnabled() << " pending " << u.pendingBytes() << " scr " << int(u.read(7)) << " iir "
        << int(u.read(2)) << " lsr " << int(u.read(5)) << " overruns " << u.overruns() << '\n';
    for (const auto& b : u.transmitted()) out << " sent " << int(b.value) << ' ' << b.startNs << '-' << b.endNs << '\n';
    for (const auto& b : u.lost()) out << " lost " << int(b.value) << ' ' << b.timeNs << ' ' << b.byFifoReset << '\n';
  }
  sim::SuperIo& sio = p.superIo();
  out << "superio index " << int(sio.indexRegister()) << " ldn " << int(sio.selectedLogicalDevice());
  for (uint8_t ld : {2, 3})
    out << " " << int(sio.activateRegister(ld)) << '/' << sio.base(ld) << '/' << int(sio.irq(ld));
  out << "\nsideband " << p.sideband().decodeRanges() << ' ' << p.sideband().decodeEnables() << " cf8 "
      << p.pci().configAddress() << '\n';
  describeFunctions(p.pci().root(), out);
  const std::vector<uint8_t> area = p.logDevice().areaBytes();
  out << "log " << std::hash<std::string_view>()({reinterpret_cast<const char*>(area.data()), area.size()}) << '\n';
  out << "cmos " << int(p.cmos().index()) << ' ' << p.cmos().nmiMasked() << ' ' << p.cmos().dataWrites() << ':';
  for (uint8_t i = 0; i < sim::Cmos::kBankSize; ++i) out << ' ' << int(p.cmos().byte(i));
  sim::DiagnosticPorts& d = p.diagnostics();
  out << "\ndiagnostics " << d.delayReads();
  for (const auto& e : d.postCodes()) out << " post " << e.value << '@' << e.timeNs;
  for (const auto& e : d.markers()) out << " marker " << e.value << '@' << e.timeNs;
  sim::DebuggerAgent& agent = p.debugger();
  out << "\ndebugger " << agent.breakpointsResumed() << ' ' << agent.deadLoopsEntered() << ' '
      << agent.deadLoopsReleased() << ' ' << agent.releaseWrites() << ' ' << agent.spinning() << '\n';
  return out.str();
}

// What the module's serial set-up does, then a seeded storm of accesses over every device
// (and some nobody decodes), breakpoints, spin hints and the host's own settings.
void drive(sim::Platform& p, uint32_t seed) {
  sim::Machine& m = p.machine();
  m.portWrite(0xCF8, 4, configAddress(0, 31, 0, 0x80));
  m.portWrite(0xCFC, 4, 0x340B1010);
  m.mmioWrite(kSidebandRanges, 4, 0x1010);
  m.mmioWrite(kSidebandRanges + 4, 4, 0x000B);
  for (auto [ld, high, low] : {std::tuple{3, 0x03, 0xF8}, std::tuple{2, 0x02, 0xF8}}) {
    for (auto [reg, value] : {std::pair{0x07, ld}, std::pair{0x60, high}, std::pair{0x61, low}, std::pair{0x30, 1}}) {
      m.portWrite(0x4E, 1, reg);
      m.portWrite(0x4F, 1, value);
    }
  }
  p.debugger().releaseDeadLoops([&m] { m.setMsr(0x10, 1); }, sim::DebuggerAgent::ReleaseMode::AtSpinHints,
                                std::chrono::nanoseconds(3000));
  p.debugger().onBreakpoint([&m](const sim::Breakpoint&) { m.clock().advance(7); });
  m.observe([&m](const sim::Access& a) {
    if (a.address == 0x80) m.clock().advance(1);
  });
  m.trace().limit(1024);
  m.limitBreakpoints(3);

  std::mt19937 random(seed);
  auto pick = [&](std::initializer_list<uint64_t> values) { return *(values.begin() + random() % values.size()); };
  for (int step = 0; step < 4000; ++step) {
    const uint64_t value = random();
    switch (random() % 12) {
      case 0:
        m.portWrite(uint16_t(pick({0x3F8, 0x2F8}) + random() % 8), 1, value & 0xFF);
        break;
      case 1:
        m.portRead(uint16_t(pick({0x3F8, 0x2F8, 0x3E8, 0x220}) + random() % 8), 1);
        break;
      case 2:
        m.portWrite(0x4E, 1, pick({0x07, 0x30, 0x60, 0x61, 0x70, 0xF0}));
        m.portWrite(0x4F, 1, random() % 4 ? pick({2, 3, 1, 0xF8, 0x03}) : value & 0xFF);
        break;
      case 3:
        m.portWrite(0xCF8, 4,
                    pick({configAddress(0, 31, 0, 0x80), configAddress(0, 31, 1, 0x10), configAddress(0, 28, 4, 0x18),
                          configAddress(0, 28, 4, 0x04), configAddress(1, 0, 0, 0x18), configAddress(2, 0, 0, 0x10),
                          configAddress(2, 0, 0, 0x04)}));
        if (random() % 3)
          m.portWrite(0xCFC, 4, random() % 2 ? value : 0x340B1010);
        else
          m.portRead(0xCFC, 4);
        break;
      case 4:
        m.mmioWrite(kSidebandRanges + 4 * (random() % 2), 4, random() % 4 ? pick({0x1010, 0x000B, 0x3}) : value);
        break;
      case 5:
        m.mmioWrite(kLogArea + random() % 0x100000, unsigned(pick({1, 4, 8})), value);
        break;
      case 6:
        m.mmioRead(pick({kLogArea, kSidebandRanges, PCI_EXPRESS_BASE_ADDRESS + 0xF8080, 0xFEC00000}), 4);
        break;
      case 7:
        m.portWrite(0x70, 1, value & 0xFF);
        if (random() % 2)
          m.portWrite(0x71, 1, value >> 8 & 0xFF);
        else
          m.portRead(0x71, 1);
        break;
      case 8:
        m.portWrite(uint16_t(pick({0xCB0, 0xE8, 0x80})), random() % 2 ? 4 : 1,
                    pick({sim::DebuggerAgent::kDeadLoopEnter, sim::DebuggerAgent::kDeadLoopExit, value}));
        m.portRead(0x84, 1);
        break;
      case 9:
        m.pause();
        break;
      case 10:
        m.breakpoint(value & 0xFFFF);
        break;
      default:
        m.clock().advance(value % 200000);
        break;
    }
  }
  m.setMsr(0x1B, 0);
  for (unsigned i = 0; i < 2; ++i) p.uart(i).drain();
}

// Boards of several configurations: the default cold one, those earlier firmware has set
// up, and seeded mixtures of every setting.
std::vector<sim::PlatformConfig> configurations() {
  std::vector<sim::PlatformConfig> configs(3);
  configs[1].log.pathPreset = true;
  configs[1].superIo = {true, 0x01, 0x01, 0x3F8, 0x2F8, 4, 3};
  configs[2].chipset.sidebandBridge = sim::SidebandBridgeState::Hidden;
  configs[2].uarts[0] = {true, true, 3, 0x1B, 2, false, 0x80, 64};
  std::mt19937 random(19);
  for (int i = 0; i < 6; ++i) {
    sim::PlatformConfig c;
    for (auto& byte : c.cmos) byte = uint8_t(random());
    c.bsp = random() % 2;
    c.chipset.sidebandBridge = static_cast<sim::SidebandBridgeState>(random() % 3);
    c.chipset.lpcDecode = random() % 2 ? 0x340B1010 : uint32_t(random());
    c.chipset.sidebandDecodeRanges = random() % 2 ? 0x1010 : 0;
    c.chipset.sidebandDecodeEnables = random() % 2 ? 0xB : uint32_t(random());
    c.chipset.platformMode = uint8_t(random());
    c.superIo = {random() % 4 != 0, uint8_t(random() % 2), uint8_t(random() % 2), 0x3F8, 0x2F8, 4, 3};
    for (auto& uart : c.uarts) {
      uart = {random() % 4 != 0,
              random() % 2 == 0,
              std::nullopt,
              std::nullopt,
              uint32_t(1 + random() % 3),
              random() % 5 == 0,
              uint8_t(random() % 2 ? 0xC0 : 0x00),
              random() % 2 ? 64u : 0u};
    }
    c.log = {random() % 4 != 0,       0x1D0F,           0x4C47, random() % 4 != 0, 0x474F4C4D,
             uint32_t(random() % 64), random() % 2 == 0};
    configs.push_back(c);
  }
  return configs;
}

TEST(BoardResetTest, AResetBoardIsANewBoardAndBehavesAsOne) {
  int config = 0;
  for (const sim::PlatformConfig& c : configurations()) {
    SCOPED_TRACE("configuration " + std::to_string(config++));
    sim::Platform used(c);
    drive(used, 1);
    // Taken before the reset, to prove below that the run left a mark. Without that, a drive()
    // that reached nothing would let the comparison pass.
    const std::string afterRun = everything(used);
    used.reset();
    sim::Platform fresh(c);
    // A failure here ends the whole test, while the EXPECT lines let the remaining configurations
    // run. The new board is described here and again on the next line, but the reset one only
    // once, so everything() must not change what it prints.
    ASSERT_NE(afterRun, everything(fresh)) << "the run changed nothing to reset";
    EXPECT_EQ(everything(used), everything(fresh));
    // Whatever a reset forgot that the registers do not show (a decode it still holds, an
    // observer it kept) shows in what the same accesses do next.
    drive(used, 2);
    // The same seed as for the used board, and a different one from the first run, so the steps
    // are not a repeat of those before the reset.
    drive(fresh, 2);
    EXPECT_EQ(everything(used), everything(fresh));
    EXPECT_EQ(used.machine().readMsr(0x1B), fresh.machine().readMsr(0x1B)) << "the MSRs as built";
  }
}

// A UART's decode is remembered until something moves it: the guest's writes do, and so
// does the host reprogramming configuration space behind the machine's back.
TEST(BoardResetTest, WhereAUartAnswersFollowsTheHostsOwnConfigurationWrites) {
  // Everything but the LPC bridge is set up: the sideband decode is open and the UART is active at
  // 0x3F8. The LPC register at offset 0x80 alone then decides whether port 0x3FF, the scratch
  // register at 0x3F8 + 7, answers.
  sim::PlatformConfig c;
  c.chipset.sidebandDecodeRanges = 0x1010;
  c.chipset.sidebandDecodeEnables = 0x000B;
  c.superIo.ldn3Activate = 0x01;
  c.superIo.ldn3Base = 0x3F8;
  sim::Platform p(c);
  sim::Machine& m = p.machine();
  EXPECT_EQ(m.portRead(0x3FF, 1), 0xFFu) << "the LPC bridge forwards nothing yet";
  EXPECT_TRUE(m.trace().all().back().device.empty());

  // Goes to configuration space directly, without an access on the machine's buses. A remembered
  // decode that was refreshed only by the guest's port and memory writes would still say closed
  // here.
  p.pci().write(0, 31, 0, 0x80, 4, 0x340B1010);
  m.portWrite(0x3FF, 1, 0x5A);
  EXPECT_EQ(m.portRead(0x3FF, 1), 0x5Au) << "open once the host opened the range";
  EXPECT_EQ(m.trace().all().back().device, "uart0");

  p.pci().write(0, 31, 0, 0x80, 4, 0);
  EXPECT_EQ(m.portRead(0x3FF, 1), 0xFFu) << "closed again";
  EXPECT_TRUE(m.trace().all().back().device.empty());

  // A reset puts the decode back as built, whatever the run and the host left.
  p.pci().write(0, 31, 0, 0x80, 4, 0x340B1010);
  // The 0x5A is still the one written before the range was closed: closing the decode hides the
  // scratch register but does not clear it.
  EXPECT_EQ(m.portRead(0x3FF, 1), 0x5Au);
  p.reset();
  EXPECT_EQ(m.portRead(0x3FF, 1), 0xFFu);
  EXPECT_EQ(p.lpc().decodeRanges(), 0u);
}

}  // namespace
