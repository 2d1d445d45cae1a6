// A simulated board bound to the host build of the module, plus helpers to compare the
// access trace with an expected list.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HostPlatform.h"
#include "sim/board/Platform.h"
#include "sim/lpc/Lpc.h"
#include "sim/lpc/SuperIo.h"
#include "sim/lpc/Uart16550.h"

namespace serial_test {

// One access as a test expects it: 'R' or 'W', port or MMIO, width, address, value.
struct Expected {
  char direction;
  sim::Space space;
  unsigned width;
  uint64_t address;
  uint64_t value;
};

inline Expected portW(uint64_t port, uint64_t value, unsigned width = 1) {
  return {'W', sim::Space::Port, width, port, value};
}
inline Expected portR(uint64_t port, uint64_t value, unsigned width = 1) {
  return {'R', sim::Space::Port, width, port, value};
}
inline Expected mmioW(uint64_t address, uint64_t value) { return {'W', sim::Space::Mmio, 4, address, value}; }
inline Expected mmioR(uint64_t address, uint64_t value) { return {'R', sim::Space::Mmio, 4, address, value}; }

inline std::string describe(const Expected& e) {
  sim::Access a{e.space,
                e.direction == 'R' ? sim::Direction::Read : sim::Direction::Write,
                uint8_t(e.width),
                {},
                e.address,
                e.value,
                0};
  return sim::describe(a);
}

inline ::testing::AssertionResult sameAccesses(const std::vector<sim::Access>& actual,
                                               const std::vector<Expected>& expected) {
  size_t n = std::max(actual.size(), expected.size());
  for (size_t i = 0; i < n; ++i) {
    std::string got = i < actual.size() ? sim::describe(actual[i]) : "(nothing)";
    std::string want = i < expected.size() ? describe(expected[i]) : "(nothing)";
    if (got != want) {
      return ::testing::AssertionFailure() << "access " << i << ": got " << got << ", expected " << want << " ("
                                           << actual.size() << " accesses, " << expected.size() << " expected)";
    }
  }
  return ::testing::AssertionSuccess();
}

inline bool isUartPort(const sim::Access& a) {
  return a.space == sim::Space::Port &&
         ((a.address >= 0x3F8 && a.address <= 0x3FF) || (a.address >= 0x2F8 && a.address <= 0x2FF));
}

inline std::vector<sim::Access> writesOnly(const std::vector<sim::Access>& accesses) {
  std::vector<sim::Access> out;
  for (const auto& a : accesses) {
    if (a.isWrite()) out.push_back(a);
  }
  return out;
}

// Everything earlier firmware would have left behind on a warm machine: decode open, both
// serial logical devices active at their bases, both UARTs at 115200 8N1 with FIFOs on.
inline sim::PlatformConfig preInitialisedConfig() {
  sim::PlatformConfig config;
  config.chipset.lpcDecode = 0x340B1010;
  config.chipset.sidebandDecodeRanges = 0x1010;
  config.chipset.sidebandDecodeEnables = 0x000B;
  config.superIo.ldn3Activate = 0x01;
  config.superIo.ldn3Base = 0x3F8;
  config.superIo.ldn3Irq = 4;
  config.superIo.ldn2Activate = 0x01;
  config.superIo.ldn2Base = 0x2F8;
  config.superIo.ldn2Irq = 3;
  for (auto& uart : config.uarts) uart.preInitialized = true;
  return config;
}

class SerialFixture : public ::testing::Test {
 protected:
  // Tests adjust config_ first, then build the board.
  void boot() {
    platform_ = std::make_unique<sim::Platform>(config_);
    binding_ = std::make_unique<testing_support::HostPlatformBinding>(*platform_);
  }
  void TearDown() override { binding_.reset(); }

  sim::Machine& machine() { return platform_->machine(); }
  sim::Trace& trace() { return platform_->machine().trace(); }
  sim::Uart16550& uart(unsigned index) { return platform_->uart(index); }

  sim::PlatformConfig config_;
  std::unique_ptr<sim::Platform> platform_;
  std::unique_ptr<testing_support::HostPlatformBinding> binding_;
};

}  // namespace serial_test
