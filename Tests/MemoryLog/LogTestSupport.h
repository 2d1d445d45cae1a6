// A simulated platform bound to the host build of the module, and the access tables the
// log path tests compare against.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostPlatform.h"
#include "RecordingDebugLib.h"
#include "memlog/MemoryLogReader.h"
#include "sim/board/Platform.h"
#include "sim/pci/LogDevice.h"

namespace memlog_test {

// Runs the log module on a simulated board and builds the access lists its behaviour is checked
// against. A test constructs a LogMachine, calls the module, and then compares the recorded trace
// with a list put together by concat from the set-up writes, the log accesses and the clearing
// writes. Both sides go through described first, so the comparison is on text. The addresses and
// register values below belong to one path of root port, bridge and device, and must stay
// consistent with each other.
inline constexpr uint64_t kEcam = 0x80000000;
// A function's configuration space sits at bus << 20, device << 15 and function << 12 from the
// ECAM base: device 28 gives 0xE0000 and function 4 adds 0x4000, hence 0xE4000.
inline constexpr uint64_t kRootPort = kEcam + 0xE4000;  // 0:28.4
inline constexpr uint64_t kBridge = kEcam + 0x100000;   // 1:0.0
inline constexpr uint64_t kDevice = kEcam + 0x200000;   // 2:0.0
inline constexpr uint64_t kLogBase = 0x91C00000;
// Bridge base/limit pair: the low half 0x9100 opens the window at 0x91000000, the high half 0x91F0
// closes it at 0x91FFFFFF. Both kBar and kLogBase, which is kBar + 0xC00000, have to lie inside
// it.
inline constexpr uint32_t kWindow = 0x91F09100;
inline constexpr uint32_t kBar = 0x91000000;

inline sim::Access access(sim::Space space, sim::Direction direction, unsigned width, uint64_t address,
                          uint64_t value) {
  return {space, direction, uint8_t(width), {}, address, value, 0};
}
inline sim::Access write(uint64_t address, unsigned width, uint64_t value) {
  return access(sim::Space::Mmio, sim::Direction::Write, width, address, value);
}
inline sim::Access read(uint64_t address, unsigned width, uint64_t value) {
  return access(sim::Space::Mmio, sim::Direction::Read, width, address, value);
}
inline sim::Access apicBaseRead(uint64_t value) {
  // MSR 0x1B is the APIC base register; bit 8 marks the bootstrap processor, so 0xFEE00900 has it
  // set and 0xFEE00800 has it clear.
  return access(sim::Space::Msr, sim::Direction::Read, 8, 0x1B, value);
}

// Set-up of the path with root bus 0 and secondary bus 1, in order.
inline std::vector<sim::Access> enableWrites() {
  // Bus numbers read from the low byte up: 0x00020100 is primary 0, secondary 1, subordinate 2.
  // Each bridge gets its numbers before anything behind it is addressed. Writing 0x00F0 to 0x1C
  // puts the I/O base above the limit, which closes the I/O window.
  return {
      write(kRootPort + 0x18, 4, 0x00020100), write(kRootPort + 0x1C, 2, 0x00F0),
      write(kRootPort + 0x20, 4, kWindow),    write(kRootPort + 0x24, 4, kWindow),
      write(kRootPort + 0x04, 2, 0x0003),     write(kBridge + 0x18, 4, 0x00020201),
      write(kBridge + 0x20, 4, kWindow),      write(kBridge + 0x24, 4, kWindow),
      write(kBridge + 0x04, 2, 0x0003),       write(kDevice + 0x10, 4, kBar),
      write(kDevice + 0x14, 4, 0xFFFFFFFF),   write(kDevice + 0x18, 4, 0xFFFFFFFF),
      write(kDevice + 0x04, 4, 0x00000003),
  };
}

// Clearing of that path, device first, root-port bus numbers last.
inline std::vector<sim::Access> disableWrites() {
  // The bridge can lose its own bus numbers before its other registers because it sits on bus 1,
  // which the root port still routes.
  return {
      write(kDevice + 0x04, 4, 0),   write(kDevice + 0x10, 4, 0),   write(kDevice + 0x14, 4, 0),
      write(kDevice + 0x18, 4, 0),   write(kBridge + 0x18, 4, 0),   write(kBridge + 0x04, 2, 0),
      write(kBridge + 0x20, 4, 0),   write(kBridge + 0x24, 4, 0),   write(kRootPort + 0x04, 2, 0),
      write(kRootPort + 0x1C, 2, 0), write(kRootPort + 0x20, 4, 0), write(kRootPort + 0x24, 4, 0),
      write(kRootPort + 0x18, 4, 0),
  };
}

// Accesses as text, so a mismatch prints both sequences readably.
inline std::vector<std::string> described(const std::vector<sim::Access>& accesses) {
  std::vector<std::string> out;
  out.reserve(accesses.size());
  for (const auto& a : accesses) out.push_back(sim::describe(a));
  return out;
}

inline std::vector<sim::Access> concat(std::initializer_list<std::vector<sim::Access>> parts) {
  std::vector<sim::Access> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline uint8_t scrambled(char byte) { return uint8_t(uint8_t(byte) ^ memlog::kScrambleMask); }
inline std::vector<uint8_t> scrambled(const std::string& text) {
  std::vector<uint8_t> out;
  for (char c : text) out.push_back(scrambled(c));
  return out;
}

// One simulated board with the module's hardware accesses routed to it.
class LogMachine {
 public:
  // The debug records outlive a single machine, so they are emptied here; otherwise a test would
  // count those of an earlier one.
  explicit LogMachine(const sim::PlatformConfig& config = {}) : platform_(config), binding_(platform_) {
    testing_support::debugRecords().clear();
  }

  sim::Platform& platform() { return platform_; }
  sim::LogDevice& log() { return platform_.logDevice(); }
  const std::vector<sim::Access>& trace() { return platform_.machine().trace().all(); }
  std::vector<sim::Access> configAccesses() {
    // The second argument is the last address of the range, not one past it.
    return platform_.machine().trace().mmio(kEcam, kEcam + sim::PciConfigSpace::kEcamSize - 1);
  }
  std::vector<sim::Access> logAccesses() {
    return platform_.machine().trace().mmio(kBar, kBar + sim::LogDevice::kWindowSize - 1);
  }

 private:
  // Declared before the binding, which is constructed from it: members are built in this order and
  // destroyed in reverse, so the binding never outlives its platform.
  sim::Platform platform_;
  testing_support::HostPlatformBinding binding_;
};

inline sim::PlatformConfig withLog(sim::LogDeviceConfig log) {
  sim::PlatformConfig config;
  config.log = log;
  return config;
}

}  // namespace memlog_test
