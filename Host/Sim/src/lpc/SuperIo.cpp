#include "sim/lpc/SuperIo.h"

namespace sim {

SuperIo::SuperIo(const SuperIoConfig& config, std::function<bool()> configPortsOpen)
    : present_(config.present), configPortsOpen_(std::move(configPortsOpen)) {
  serial_[0] = {config.ldn2Activate, uint8_t(config.ldn2Base >> 8), uint8_t(config.ldn2Base), config.ldn2Irq};
  serial_[1] = {config.ldn3Activate, uint8_t(config.ldn3Base >> 8), uint8_t(config.ldn3Base), config.ldn3Irq};
}

bool SuperIo::answers(uint16_t port, unsigned width) const {
  // The callback is asked on every matching access, so closing the decode silences the ports at
  // once while the registers keep their contents.
  return present_ && width == 1 && (port == kIndexPort || port == kDataPort) && configPortsOpen_();
}

SuperIo::LogicalDevice* SuperIo::device(uint8_t logicalDevice) {
  // Slot 0 holds the ldn2 settings and slot 1 the ldn3 ones, as the constructor fills them; the
  // two places must agree.
  if (logicalDevice == kSerialBLogicalDevice) return &serial_[0];
  if (logicalDevice == kSerialALogicalDevice) return &serial_[1];
  return nullptr;
}

const SuperIo::LogicalDevice* SuperIo::device(uint8_t logicalDevice) const {
  return const_cast<SuperIo*>(this)->device(logicalDevice);
}

uint8_t* SuperIo::registerOf(uint8_t index) {
  if (index == kLogicalDeviceRegister) return &selected_;
  LogicalDevice* selected = device(selected_);
  if (!selected) return nullptr;
  switch (index) {
    case kActivateRegister:
      return &selected->activate;
    case kBaseHighRegister:
      return &selected->baseHigh;
    case kBaseLowRegister:
      return &selected->baseLow;
    case kIrqRegister:
      return &selected->irq;
    default:
      return nullptr;
  }
}

uint8_t SuperIo::readData() {
  uint8_t* reg = registerOf(index_);
  return reg ? *reg : 0xFF;
}

void SuperIo::writeData(uint8_t value) {
  if (uint8_t* reg = registerOf(index_)) *reg = value;
}

bool SuperIo::portRead(uint16_t port, unsigned width, uint64_t& value) {
  if (!answers(port, width)) return false;
  value = port == kIndexPort ? index_ : readData();
  return true;
}

bool SuperIo::portWrite(uint16_t port, unsigned width, uint64_t value) {
  if (!answers(port, width)) return false;
  if (port == kIndexPort) {
    index_ = uint8_t(value);
  } else {
    writeData(uint8_t(value));
  }
  return true;
}

uint8_t SuperIo::activateRegister(uint8_t logicalDevice) const {
  const LogicalDevice* d = device(logicalDevice);
  return d ? d->activate : 0;
}

uint16_t SuperIo::base(uint8_t logicalDevice) const {
  const LogicalDevice* d = device(logicalDevice);
  // High byte 0x03 and low byte 0xF8 give 0x3F8; an unknown device gives 0.
  return d ? uint16_t((d->baseHigh << 8) | d->baseLow) : 0;
}

uint8_t SuperIo::irq(uint8_t logicalDevice) const {
  const LogicalDevice* d = device(logicalDevice);
  return d ? d->irq : 0;
}

}  // namespace sim
