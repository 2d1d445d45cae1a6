// Super I/O chip at ports 0x4E (index) / 0x4F (data), Plug and Play ISA register layout:
// 0x07 selects the logical device; per device 0x30 activate (bit 0), 0x60/0x61 I/O base
// high/low, 0x70 interrupt. Logical devices 3 and 2 are the two serial ports. The
// configuration registers answer without an entry key.
//
// Registers the model does not implement (anything else, or any register of another
// logical device) read 0xFF and ignore writes, as an empty bus would. The ports answer
// only while the chipset decodes 0x4E/0x4F; an absent chip never answers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "sim/BuiltState.h"
#include "sim/Device.h"

namespace sim {

struct SuperIoConfig {
  bool present = true;
  // Preset by earlier firmware: logical device active (activate register 0x30 value).
  uint8_t ldn3Activate = 0x00;
  uint8_t ldn2Activate = 0x00;
  uint16_t ldn3Base = 0, ldn2Base = 0;
  uint8_t ldn3Irq = 0, ldn2Irq = 0;
  bool operator==(const SuperIoConfig&) const = default;
};

// The configuration registers as software leaves them.
struct SuperIoState {
  struct LogicalDevice {
    uint8_t activate = 0, baseHigh = 0, baseLow = 0, irq = 0;
  };
  uint8_t index_ = 0;
  uint8_t selected_ = 0;
  std::array<LogicalDevice, 2> serial_{};  // [0] logical device 2, [1] logical device 3
};

class SuperIo : public Device, private BuiltState<SuperIoState> {
 public:
  static constexpr uint16_t kIndexPort = 0x4E;
  static constexpr uint16_t kDataPort = 0x4F;
  static constexpr uint8_t kLogicalDeviceRegister = 0x07;
  static constexpr uint8_t kActivateRegister = 0x30;
  static constexpr uint8_t kBaseHighRegister = 0x60;
  static constexpr uint8_t kBaseLowRegister = 0x61;
  static constexpr uint8_t kIrqRegister = 0x70;
  static constexpr uint8_t kSerialALogicalDevice = 3;  // UART 0
  static constexpr uint8_t kSerialBLogicalDevice = 2;  // UART 1

  // configPortsOpen: whether the chipset currently forwards 0x4E/0x4F.
  SuperIo(const SuperIoConfig& config, std::function<bool()> configPortsOpen);

  std::string name() const override { return "superio"; }
  bool portRead(uint16_t port, unsigned width, uint64_t& value) override;
  bool portWrite(uint16_t port, unsigned width, uint64_t value) override;
  void keepAsBuilt() override { keepState(); }
  void resetToBuilt() override { resetState(); }

  uint8_t indexRegister() const { return index_; }  // what 0x4E last latched
  uint8_t selectedLogicalDevice() const { return selected_; }
  // For logical devices 2 and 3; others report inactive at base 0.
  uint8_t activateRegister(uint8_t logicalDevice) const;
  bool active(uint8_t logicalDevice) const { return present_ && (activateRegister(logicalDevice) & 0x01) != 0; }
  uint16_t base(uint8_t logicalDevice) const;
  uint8_t irq(uint8_t logicalDevice) const;

 private:
  bool answers(uint16_t port, unsigned width) const;
  LogicalDevice* device(uint8_t logicalDevice);
  const LogicalDevice* device(uint8_t logicalDevice) const;
  uint8_t* registerOf(uint8_t index);
  uint8_t readData();
  void writeData(uint8_t value);

  bool present_;
  std::function<bool()> configPortsOpen_;
};

}  // namespace sim
