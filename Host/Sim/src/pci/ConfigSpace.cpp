#include "sim/pci/ConfigSpace.h"

#include <cstring>
#include <tuple>

namespace sim {

PciFunction::PciFunction(std::string name) : name_(std::move(name)) {
  // Bits start out writable by software; a derived constructor that wants the opposite default
  // clears the mask first and then opens single registers.
  writeMask_.fill(0xFF);
  for (int i = 0; i < 4; ++i) writeMask_[i] = 0;  // vendor and device identifier
}

uint32_t PciFunction::configRead(uint16_t offset, unsigned width) {
  uint32_t value = 0;
  // Bytes are assembled little-endian and each index wraps at 4 KiB, so a 2-byte read at 0xFFF
  // takes its high byte from offset 0.
  for (unsigned i = 0; i < width; ++i) value |= uint32_t(config_[(offset + i) & 0xFFF]) << (8 * i);
  return value;
}

void PciFunction::configWrite(uint16_t offset, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width; ++i) {
    size_t at = (offset + i) & 0xFFF;
    uint8_t byte = uint8_t(value >> (8 * i));
    // Bits outside the mask keep their stored value: with 0x12 stored, mask 0xF0 and 0xFF written,
    // the byte becomes 0xF2.
    config_[at] = uint8_t((config_[at] & ~writeMask_[at]) | (byte & writeMask_[at]));
  }
  // Runs after the merge, so it sees the new register contents, and runs even when the mask let
  // nothing through.
  onWrite(offset, width);
}

uint32_t PciFunction::reg32(uint16_t offset) const {
  uint32_t v;
  std::memcpy(&v, &config_[offset & 0xFFC], 4);
  return v;
}
void PciFunction::setReg32(uint16_t offset, uint32_t value) { std::memcpy(&config_[offset & 0xFFC], &value, 4); }
uint16_t PciFunction::reg16(uint16_t offset) const {
  uint16_t v;
  std::memcpy(&v, &config_[offset & 0xFFE], 2);
  return v;
}
uint8_t PciFunction::reg8(uint16_t offset) const { return config_[offset & 0xFFF]; }
void PciFunction::setReg8(uint16_t offset, uint8_t value) { config_[offset & 0xFFF] = value; }
void PciFunction::setWriteMask32(uint16_t offset, uint32_t mask) { std::memcpy(&writeMask_[offset & 0xFFC], &mask, 4); }

// Takes ownership; fn must not be null, as it is dereferenced on return. Attaching to an occupied
// slot destroys the function there, and references to it dangle.
PciFunction& PciBus::attach(uint8_t device, uint8_t function, std::unique_ptr<PciFunction> fn) {
  auto& slot = functions_[{device, function}];
  slot = std::move(fn);
  return *slot;
}

PciFunction* PciBus::at(uint8_t device, uint8_t function) const {
  auto it = functions_.find({device, function});
  return it == functions_.end() ? nullptr : it->second.get();
}

BridgeBusNumbers bridgeBusNumbers(const PciFunction& bridge) {
  // The low three bytes are the primary, secondary and subordinate bus numbers: 0x00030201 gives
  // 1, 2 and 3.
  uint32_t v = bridge.reg32(0x18);
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
}

PciFunction* PciConfigSpace::resolveOn(PciBus& bus, uint8_t busNumber, uint8_t target, uint8_t device, uint8_t function,
                                       int depth) {
  if (target == busNumber) {
    PciFunction* fn = bus.at(device, function);
    return fn && !fn->hidden() ? fn : nullptr;
  }
  if (depth > 8) return nullptr;
  for (auto& [where, fn] : bus.functions()) {
    PciBus* below = fn->secondary();
    if (!below) continue;
    BridgeBusNumbers numbers = bridgeBusNumbers(*fn);
    // Secondary 0 is an unconfigured bridge: it forwards nothing.
    if (numbers.secondary == 0 || target < numbers.secondary || target > numbers.subordinate) continue;
    return resolveOn(*below, numbers.secondary, target, device, function, depth + 1);
  }
  return nullptr;
}

PciFunction* PciConfigSpace::resolve(uint8_t bus, uint8_t device, uint8_t function) {
  return resolveOn(root_, 0, bus, device, function, 0);
}

uint32_t PciConfigSpace::read(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width) {
  PciFunction* fn = resolve(bus, device, function);
  return fn ? fn->configRead(offset, width) : uint32_t(allOnes(width));
}

void PciConfigSpace::write(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width,
                           uint32_t value) {
  PciFunction* fn = resolve(bus, device, function);
  if (!fn) return;
  fn->configWrite(offset, width, value);
  // The write may have changed a BAR or a bridge window, so this follows each write that reached a
  // function.
  decodeMoved();
}

namespace {

// Visits parents before children by following the bus objects, not the bus numbers, so it also
// reaches hidden functions and those behind unconfigured bridges, which resolve() does not return.
template <class Visit>
void forEachFunction(PciBus& bus, const Visit& visit) {
  for (const auto& [where, fn] : bus.functions()) {
    visit(*fn);
    if (PciBus* below = fn->secondary()) forEachFunction(*below, visit);
  }
}

}  // namespace

void PciConfigSpace::keepAsBuilt() {
  keepState();
  forEachFunction(root_, [](PciFunction& fn) { fn.keepAsBuilt(); });
}

void PciConfigSpace::resetToBuilt() {
  resetState();
  forEachFunction(root_, [](PciFunction& fn) { fn.resetToBuilt(); });
}

bool PciConfigSpace::portRead(uint16_t port, unsigned width, uint64_t& value) {
  if (port == kConfigAddressPort && width == 4) {
    value = configAddress_;
    return true;
  }
  if (port >= kConfigDataPort && port < kConfigDataPort + 4) {
    // Bit 31 enables the data ports. While it is clear they are still claimed, but read all ones
    // and ignore writes.
    if (!(configAddress_ & 0x80000000u)) {
      value = allOnes(width);
      return true;
    }
    // The port supplies the two low offset bits: address 0x80010810 read at kConfigDataPort + 2
    // means bus 1, device 1, function 0, offset 0x12.
    uint16_t offset = uint16_t((configAddress_ & 0xFC) | (port - kConfigDataPort));
    value = read(uint8_t(configAddress_ >> 16), uint8_t((configAddress_ >> 11) & 0x1F),
                 uint8_t((configAddress_ >> 8) & 7), offset, width);
    return true;
  }
  return false;
}

bool PciConfigSpace::portWrite(uint16_t port, unsigned width, uint64_t value) {
  if (port == kConfigAddressPort && width == 4) {
    configAddress_ = uint32_t(value);
    return true;
  }
  if (port >= kConfigDataPort && port < kConfigDataPort + 4) {
    if (configAddress_ & 0x80000000u) {
      uint16_t offset = uint16_t((configAddress_ & 0xFC) | (port - kConfigDataPort));
      write(uint8_t(configAddress_ >> 16), uint8_t((configAddress_ >> 11) & 0x1F), uint8_t((configAddress_ >> 8) & 7),
            offset, width, uint32_t(value));
    }
    return true;
  }
  return false;
}

namespace {

// Where an offset into the configuration window lands: bus, device, function, register.
struct EcamTarget {
  uint8_t bus, device, function;
  uint16_t offset;
};

EcamTarget ecamTarget(uint64_t at) {
  return {uint8_t(at >> 20), uint8_t((at >> 15) & 0x1F), uint8_t((at >> 12) & 7), uint16_t(at & 0xFFF)};
}

}  // namespace

// A 64-bit access is two dword accesses, the low one first, at the address and 4 bytes
// past it: at the end of a function's space the upper half belongs to the next function,
// and past the end of the window it reads all ones and writes nothing.
bool PciConfigSpace::mmioRead(uint64_t address, unsigned width, uint64_t& value) {
  if (address < kEcamBase || address >= kEcamBase + kEcamSize) return false;
  const uint64_t a = address - kEcamBase;
  auto dword = [&](uint64_t at, unsigned bytes) -> uint64_t {
    if (at >= kEcamSize) return allOnes(bytes);
    const EcamTarget t = ecamTarget(at);
    return read(t.bus, t.device, t.function, t.offset, bytes);
  };
  value = width > 4 ? dword(a, 4) | dword(a + 4, 4) << 32 : dword(a, width);
  return true;
}

bool PciConfigSpace::mmioWrite(uint64_t address, unsigned width, uint64_t value) {
  if (address < kEcamBase || address >= kEcamBase + kEcamSize) return false;
  const uint64_t a = address - kEcamBase;
  auto dword = [&](uint64_t at, unsigned bytes, uint32_t part) {
    if (at >= kEcamSize) return;
    const EcamTarget t = ecamTarget(at);
    write(t.bus, t.device, t.function, t.offset, bytes, part);
  };
  dword(a, width > 4 ? 4 : width, uint32_t(value));
  if (width > 4) dword(a + 4, 4, uint32_t(value >> 32));
  return true;
}

}  // namespace sim
