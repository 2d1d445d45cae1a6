#include "sim/pci/LogDevice.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

// BAR type bits 3:0 read 0: 32-bit memory, not prefetchable. The size sets how many low
// address bits stay 0 when software writes all ones.
constexpr uint32_t barWritable(uint32_t size) { return ~(size - 1); }

}  // namespace

LogDeviceFunction::LogDeviceFunction(const LogDeviceConfig& config) : PciFunction("log-device") {
  using namespace pci_header;
  setReg32(kVendorId, uint32_t(config.vendorId) | uint32_t(config.deviceId) << 16);
  setReg32(kRevisionClass, kClassOtherSystemPeripheral << 8);
  // Has to precede the masks below, since it wipes the whole mask; registers not opened afterwards
  // stay read-only.
  clearWriteMask();
  setWriteMask32(kCommand, kCommandWritable);  // status bits are not modelled
  setWriteMask32(kCacheLineSize, 0x000000FF);
  // Software sizes a BAR by writing all ones and reading back: a 0x10000-byte BAR would return
  // 0xFFFF0000. This works only for power-of-two sizes.
  setWriteMask32(kBar0, barWritable(kBar0Size));
  setWriteMask32(kBar1, barWritable(kBar12Size));
  setWriteMask32(kBar2, barWritable(kBar12Size));
  setWriteMask32(kInterruptLine, 0x000000FF);
}

std::optional<uint64_t> LogDeviceFunction::windowBase() const {
  uint32_t base = reg32(kBar0) & barWritable(kBar0Size);
  // Address 0 counts as not yet programmed, so the window cannot be placed there.
  if (base == 0) return std::nullopt;
  return base;
}

LogDevice::LogDevice(PciBridge& rootPort, PciBridge& bridge, LogDeviceFunction* function, const LogDeviceConfig& config)
    : rootPort_(rootPort), bridge_(bridge), function_(function), areaPresent_(config.areaPresent) {
  area_.write(kPresenceWordOffset, &config.presenceWord, 4);
  area_.write(kWriteIndexOffset, &config.writeIndex, 4);
}

std::optional<uint64_t> LogDevice::decodedWindowBase() const {
  // The function may be null; the device then decodes nothing.
  if (!function_ || !function_->memoryEnabled()) return std::nullopt;
  return function_->windowBase();
}

bool LogDevice::decodes(uint64_t address) const {
  std::optional<uint64_t> base = decodedWindowBase();
  if (!base || address < *base || address >= *base + kWindowSize) return false;
  return rootPort_.forwardsMemory(address) && bridge_.forwardsMemory(address);
}

bool LogDevice::areaByteRead(uint64_t windowOffset, uint8_t& byte) const {
  if (windowOffset < kAreaOffset || windowOffset >= uint64_t(kAreaOffset) + kAreaSize) return false;
  // An absent area still claims its range but reads 0xFF, unlike the rest of the window, which
  // reads 0.
  byte = areaPresent_ ? area_.get(windowOffset - kAreaOffset) : 0xFF;
  return true;
}

void LogDevice::areaByteWrite(uint64_t windowOffset, uint8_t byte) {
  if (!areaPresent_ || windowOffset < kAreaOffset || windowOffset >= uint64_t(kAreaOffset) + kAreaSize) return;
  area_.set(windowOffset - kAreaOffset, byte);
}

bool LogDevice::forwardedUnclaimed(uint64_t address) const {
  return !decodes(address) && rootPort_.forwardsMemory(address) && bridge_.forwardsMemory(address);
}

// Outside the log area the window holds nothing: it reads 0 and drops writes. An address
// both bridges forward that no function below them claims ends in a master abort: the
// read completes with all ones and the write is dropped.
bool LogDevice::mmioRead(uint64_t address, unsigned width, uint64_t& value) {
  if (forwardedUnclaimed(address)) {
    // Eight bytes are handled apart because shifting a 64-bit value by 64 is undefined; width 2
    // gives 0xFFFF.
    value = width >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1;
    return true;
  }
  if (!decodes(address)) return false;
  uint64_t offset = address - *decodedWindowBase();
  value = 0;
  for (unsigned i = 0; i < width; ++i) {
    uint8_t byte = 0;
    // An access may run past the window's end, where bytes read 0xFF: four bytes from the last
    // window byte give 0xFFFFFF00 if that byte lies outside the log area.
    if (!areaByteRead(offset + i, byte)) byte = offset + i < kWindowSize ? 0 : 0xFF;
    value |= uint64_t(byte) << (8 * i);
  }
  return true;
}

bool LogDevice::mmioWrite(uint64_t address, unsigned width, uint64_t value) {
  if (forwardedUnclaimed(address)) return true;
  if (!decodes(address)) return false;
  uint64_t offset = address - *decodedWindowBase();
  // Going byte by byte lets a write that straddles the area's edge store just the part inside.
  for (unsigned i = 0; i < width; ++i) areaByteWrite(offset + i, uint8_t(value >> (8 * i)));
  return true;
}

uint32_t LogDevice::areaWord(uint32_t offset) const {
  if (!areaPresent_) return kAbsent;
  uint32_t word;
  area_.read(offset, &word, 4);
  return word;
}

void LogDevice::setWriteIndex(uint32_t index) { area_.write(kWriteIndexOffset, &index, 4); }

std::vector<uint8_t> LogDevice::data(uint32_t from, uint32_t count) const {
  std::vector<uint8_t> out;
  // Testing the start first keeps the subtraction below from wrapping; a start past the end gives
  // an empty result, and a long count is cut to what remains.
  if (from >= kDataAreaSize) return out;
  count = std::min(count, kDataAreaSize - from);
  if (!areaPresent_) return std::vector<uint8_t>(count, 0xFF);
  return area_.slice(kDataOffset + from, count);
}

std::vector<uint8_t> LogDevice::areaBytes(size_t length) const {
  length = std::min<size_t>(length, kAreaSize);
  if (!areaPresent_) return std::vector<uint8_t>(length, 0xFF);
  return area_.slice(0, length);
}

}  // namespace sim
