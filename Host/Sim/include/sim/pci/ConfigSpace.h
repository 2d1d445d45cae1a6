// PCI configuration space: functions on buses, type-1 bridges that forward to the buses
// between their secondary and subordinate numbers, and the two ways in (legacy CF8/CFC
// ports and the memory-mapped ECAM window). Both reach the same functions.
#pragma once

#include <OrvaliskFacts.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "sim/BuiltState.h"
#include "sim/Device.h"

namespace sim {

class PciBus;

struct PciLocation {
  uint8_t bus, device, function;
  bool operator<(const PciLocation& o) const {
    return std::tie(bus, device, function) < std::tie(o.bus, o.device, o.function);
  }
};

// The registers as they stand, and whether the function hides.
struct PciFunctionState {
  bool hidden_ = false;
  std::array<uint8_t, 4096> config_{};
};

// One function's configuration space. Registers are stored as 4 KiB of bytes; writes
// pass through writeMask (bits a write may change, fixed once built) and then onWrite
// for side effects.
class PciFunction : private BuiltState<PciFunctionState> {
 public:
  explicit PciFunction(std::string name);
  virtual ~PciFunction() = default;

  const std::string& name() const { return name_; }

  // offset is the register address (0..0xFFF); width 1, 2 or 4 and naturally aligned.
  virtual uint32_t configRead(uint16_t offset, unsigned width);
  virtual void configWrite(uint16_t offset, unsigned width, uint32_t value);

  // Bridges return the bus behind them; endpoints nullptr.
  virtual PciBus* secondary() { return nullptr; }

  // Direct register access for set-up and tests, bypassing the write mask.
  uint32_t reg32(uint16_t offset) const;
  void setReg32(uint16_t offset, uint32_t value);
  uint16_t reg16(uint16_t offset) const;
  uint8_t reg8(uint16_t offset) const;
  void setReg8(uint16_t offset, uint8_t value);

  // A hidden function keeps decoding what its registers say but claims no
  // configuration cycle: reads give all ones and writes are dropped.
  bool hidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }

  // The registers as the board built them, and back (a function with state of its own
  // keeps that too).
  virtual void keepAsBuilt() { keepState(); }
  virtual void resetToBuilt() { resetState(); }

 protected:
  // Which bits of each byte software may change (default: everything but the
  // identifier dword); clearWriteMask makes every register read-only.
  void setWriteMask32(uint16_t offset, uint32_t mask);
  void clearWriteMask() { writeMask_.fill(0); }

  // After a write has been applied to the stored bytes.
  virtual void onWrite(uint16_t /*offset*/, unsigned /*width*/) {}

 private:
  std::string name_;
  std::array<uint8_t, 4096> writeMask_{};
};

// A bus: functions by device and function number. Owns them.
class PciBus {
 public:
  PciFunction& attach(uint8_t device, uint8_t function, std::unique_ptr<PciFunction> fn);
  template <class T, class... Args>
  T& add(uint8_t device, uint8_t function, Args&&... args) {
    return static_cast<T&>(attach(device, function, std::make_unique<T>(std::forward<Args>(args)...)));
  }
  PciFunction* at(uint8_t device, uint8_t function) const;
  const std::map<std::pair<uint8_t, uint8_t>, std::unique_ptr<PciFunction>>& functions() const { return functions_; }

 private:
  std::map<std::pair<uint8_t, uint8_t>, std::unique_ptr<PciFunction>> functions_;
};

// Type-1 header fields a forwarding decision needs.
struct BridgeBusNumbers {
  uint8_t primary, secondary, subordinate;
};
BridgeBusNumbers bridgeBusNumbers(const PciFunction& bridge);

struct PciConfigSpaceState {
  uint32_t configAddress_ = 0;
};

// Routes a configuration request from the root bus (bus 0) through bridges. Type-1
// forwarding: a bridge passes a request for bus B on only when secondary <= B <=
// subordinate, and the request becomes type 0 on the secondary bus when B == secondary.
//
// A write that reaches a function may move a decode anywhere (a BAR, a bridge window, the
// LPC ranges), whoever made it: the machine through the ports or the window, or the host.
class PciConfigSpace : public Device, private BuiltState<PciConfigSpaceState> {
 public:
  static constexpr uint64_t kEcamBase = PCI_EXPRESS_BASE_ADDRESS;
  static constexpr uint64_t kEcamSize = PCI_EXPRESS_WINDOW_SIZE;  // 256 buses
  static constexpr uint16_t kConfigAddressPort = 0xCF8;
  static constexpr uint16_t kConfigDataPort = 0xCFC;

  std::string name() const override { return "pci-config"; }
  PciBus& root() { return root_; }

  // nullptr when nothing answers (reads all ones, writes dropped).
  PciFunction* resolve(uint8_t bus, uint8_t device, uint8_t function);
  uint32_t read(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width);
  void write(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width, uint32_t value);

  bool portRead(uint16_t port, unsigned width, uint64_t& value) override;
  bool portWrite(uint16_t port, unsigned width, uint64_t value) override;
  bool mmioRead(uint64_t address, unsigned width, uint64_t& value) override;
  bool mmioWrite(uint64_t address, unsigned width, uint64_t value) override;
  bool writesMoveDecode() const override { return false; }  // write() says when one does
  // The configuration address and every function below the root bus.
  void keepAsBuilt() override;
  void resetToBuilt() override;

  uint32_t configAddress() const { return configAddress_; }

 private:
  PciFunction* resolveOn(PciBus& bus, uint8_t busNumber, uint8_t target, uint8_t device, uint8_t function, int depth);

  PciBus root_;
};

}  // namespace sim
