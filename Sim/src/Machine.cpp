/*
 * Runs the simulated machine's buses: a port, MMIO or MSR access is resolved to a value and passed
 * to finish(), which enforces the budget, counts it by device, records it, advances the virtual
 * clock and calls the observers. Port and MMIO accesses are offered to the devices in list order
 * until one accepts. The Trace methods filter the resulting record, while breakpoints go into a
 * list of their own.
 */
#include "sim/Machine.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

std::string describe(const Access& access) {
  const char* space = access.space == Space::Port ? "port" : access.space == Space::Mmio ? "mmio" : "msr";
  char text[128];
  std::snprintf(text, sizeof text, "%c %s 0x%llx/%u = 0x%llx", access.isRead() ? 'R' : 'W', space,
                static_cast<unsigned long long>(access.address), access.width,
                static_cast<unsigned long long>(access.value));
  return text;
}

std::vector<Access> Trace::select(const std::function<bool(const Access&)>& keep) const {
  std::vector<Access> out;
  for (const auto& access : accesses_) {
    if (keep(access)) out.push_back(access);
  }
  return out;
}

// Both ends are inclusive and only the start address is tested: a 4-byte access at 0x3f6 is left
// out of ports(0x3f8, 0x3ff) although it reaches 0x3f8.
std::vector<Access> Trace::ports(uint16_t first, uint16_t last) const {
  return select([&](const Access& a) { return a.space == Space::Port && a.address >= first && a.address <= last; });
}

std::vector<Access> Trace::mmio(uint64_t first, uint64_t last) const {
  return select([&](const Access& a) { return a.space == Space::Mmio && a.address >= first && a.address <= last; });
}

std::vector<Access> Trace::since(size_t from) const {
  // A mark at or past the end gives an empty list and keeps the iterator below within the vector.
  if (from >= accesses_.size()) return {};
  return {accesses_.begin() + static_cast<std::ptrdiff_t>(from), accesses_.end()};
}

Machine::Machine() = default;
Machine::~Machine() = default;

void Machine::finish(Access access, uint64_t costNs) {
  // Zero means no limit. With a budget of 100, 100 accesses are recorded and the next one aborts.
  if (accessBudget_ != 0 && trace_.size() >= accessBudget_) {
    std::fprintf(stderr, "sim: access budget of %llu exhausted, last access %s (%s): polling a device that never answers\n",
                 static_cast<unsigned long long>(accessBudget_), describe(access).c_str(),
                 access.device.empty() ? "no device" : access.device.c_str());
    std::abort();
  }
  accessCounts_[access.device.empty() ? "none" : access.device]++;
  // Recorded before the observers run, so they find the access already in the trace.
  trace_.record(access);
  clock_.advance(costNs);
  for (const auto& observer : observers_) observer(access);
}

uint64_t Machine::portRead(uint16_t port, unsigned width) {
  uint64_t value = allOnes(width);
  std::string by;
  for (const auto& device : devices_) {
    // Fresh for each device, so a value left by one that declined is not carried over.
    uint64_t v = 0;
    if (device->portRead(port, width, v)) {
      value = v & allOnes(width);
      by = device->name();
      break;
    }
  }
  finish({Space::Port, Direction::Read, static_cast<uint8_t>(width), port, value, clock_.nowNs(), by}, kPortAccessNs);
  return value;
}

void Machine::portWrite(uint16_t port, unsigned width, uint64_t value) {
  value &= allOnes(width);
  std::string by;
  for (const auto& device : devices_) {
    if (device->portWrite(port, width, value)) {
      by = device->name();
      break;
    }
  }
  // A write that no device accepts has no effect but is still recorded, with an empty device name.
  finish({Space::Port, Direction::Write, static_cast<uint8_t>(width), port, value, clock_.nowNs(), by}, kPortAccessNs);
}

uint64_t Machine::mmioRead(uint64_t address, unsigned width) {
  uint64_t value = allOnes(width);
  std::string by;
  for (const auto& device : devices_) {
    uint64_t v = 0;
    if (device->mmioRead(address, width, v)) {
      value = v & allOnes(width);
      by = device->name();
      break;
    }
  }
  finish({Space::Mmio, Direction::Read, static_cast<uint8_t>(width), address, value, clock_.nowNs(), by}, kMmioAccessNs);
  return value;
}

void Machine::mmioWrite(uint64_t address, unsigned width, uint64_t value) {
  value &= allOnes(width);
  std::string by;
  for (const auto& device : devices_) {
    if (device->mmioWrite(address, width, value)) {
      by = device->name();
      break;
    }
  }
  finish({Space::Mmio, Direction::Write, static_cast<uint8_t>(width), address, value, clock_.nowNs(), by}, kMmioAccessNs);
}

uint64_t Machine::readMsr(uint32_t index) {
  auto it = msrs_.find(index);
  // An index with no entry reads as zero.
  uint64_t value = it == msrs_.end() ? 0 : it->second;
  finish({Space::Msr, Direction::Read, 8, index, value, clock_.nowNs(), "cpu"}, 0);
  return value;
}

void Machine::breakpoint(uint64_t address) {
  // The trace size marks the hit: accesses with a lower index came before it.
  breakpoints_.push_back({address, clock_.nowNs(), trace_.size()});
  for (const auto& observer : breakpointObservers_) observer(breakpoints_.back());
}

}  // namespace sim
