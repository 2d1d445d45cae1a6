#include "sim/Machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sim {

Machine::Machine() {
  enlist(DeviceId());
  enlist(DeviceId::of(kCpu));
}

// Every id an access may be counted under has its counter before the first access.
void Machine::enlist(DeviceId id) {
  // Only ever grows, so ids can come in any order and running counters keep their values.
  if (id.index() >= accessCounts_.size()) accessCounts_.resize(id.index() + 1);
}

std::map<std::string, uint64_t> Machine::accessCounts() const {
  std::map<std::string, uint64_t> counts;
  for (size_t index = 0; index < accessCounts_.size(); ++index) {
    if (!accessCounts_[index]) continue;
    const std::string_view name = DeviceId::fromIndex(static_cast<uint16_t>(index)).name();
    // Adding rather than assigning keeps the total right if two ids share a name.
    counts[index == 0 ? kUndecoded : std::string(name)] += accessCounts_[index];
  }
  return counts;
}
Machine::~Machine() = default;

void Machine::budgetExhausted(const Access& access) const {
  std::fprintf(stderr,
               "sim: access budget of %llu exhausted, last access %s (%s): polling a device that never answers\n",
               static_cast<unsigned long long>(accessBudget_), describe(access).c_str(),
               access.device.empty() ? "no device" : std::string(access.device.name()).c_str());
  std::abort();
}

// The access goes straight into the trace (no copy of it on the way); the observers are
// given their own copy, since one of them may make an access of its own.
void Machine::finish(Space space, Direction direction, unsigned width, DeviceId device, uint64_t address,
                     uint64_t value, uint64_t costNs) {
  // Stamped with the time the access starts. The clock moves on by costNs before the observers
  // run, so one that reads the clock sees the end of the access instead.
  const Access made{space, direction, static_cast<uint8_t>(width), device, address, value, clock_.nowNs()};
  // Tested before recording: with a budget of 100, the access that finds 100 already in the trace
  // aborts. A budget of 0 sets no limit.
  if (accessBudget_ != 0 && trace_.size() >= accessBudget_) budgetExhausted(made);
  ++accessCounts_[device.index()];
  trace_.record(made);
  clock_.advance(costNs);
  const bool write = direction == Direction::Write;
  if (observers_.empty() && (!write || writeObservers_.empty())) return;
  const Access access = made;
  for (const auto& observer : observers_) observer(access);
  if (write) {
    for (const auto& observer : writeObservers_) observer(access);
  }
}

// The device that takes the access, by `access(device)` (true: decoded), -1 for none.
// A cached device is asked first; one that no longer decodes sends the access to the scan.
template <class Access>
int32_t Machine::decode(DecodeCache& cache, uint64_t address, unsigned width, Access&& access) {
  DecodeSlot& slot = slotOf(cache, address, width);
  const bool known = current(slot, address, width);
  // A remembered miss is answered without asking any device, so a write that changes what a device
  // decodes has to move decodeEpoch_, or the miss would persist.
  if (known && slot.device < 0) return -1;
  if (known && access(*devices_[static_cast<size_t>(slot.device)])) return slot.device;
  int32_t by = -1;
  // Asking a device is also doing the access, so the scan must stop at the first taker. Where
  // devices overlap, their order in devices_ decides. A cached device that has just refused is
  // asked again here, so a refusal must have no side effects.
  for (size_t i = 0; i < devices_.size(); ++i) {
    if (access(*devices_[i])) {
      by = static_cast<int32_t>(i);
      break;
    }
  }
  slot = {address, width, decodeEpoch_, by};
  return by;
}

uint64_t Machine::portRead(uint16_t port, unsigned width) {
  uint64_t value = allOnes(width);
  const int32_t by = decode(portDecode_, port, width, [&](Device& device) {
    // A separate variable keeps a device that refuses from spoiling the all-ones default.
    uint64_t v = 0;
    if (!device.portRead(port, width, v)) return false;
    value = v & allOnes(width);
    return true;
  });
  finish(Space::Port, Direction::Read, width, idOf(by), port, value, kPortAccessNs);
  return value;
}

uint64_t Machine::repeatPortRead(uint16_t port, unsigned width, uint64_t value, uint64_t times) {
  const DecodeSlot& slot = slotOf(portDecode_, port, width);
  if (times == 0 || !current(slot, port, width)) return 0;
  // A port nobody decodes reads all ones until a write moves a decode, and reads move none.
  const uint64_t until = slot.device < 0 ? Device::kSteadyForever
                                         : devices_[static_cast<size_t>(slot.device)]->portReadSteadyUntil(port, width);
  const uint64_t now = clock_.nowNs();
  if (until <= now) return 0;
  uint64_t reads = times;
  if (until != Device::kSteadyForever) reads = std::min(reads, (until - now + kPortAccessNs - 1) / kPortAccessNs);
  // A host test's access budget still stops the poll at the same access.
  if (accessBudget_ != 0) reads = std::min(reads, accessBudget_ > trace_.size() ? accessBudget_ - trace_.size() : 0);
  const DeviceId by = idOf(slot.device);
  const Access first{Space::Port, Direction::Read, static_cast<uint8_t>(width), by, port, value, now};
  if (!observers_.empty()) {
    // Each observer sees each read, with the clock as it stood.
    for (uint64_t i = 0; i < reads; ++i) {
      finish(Space::Port, Direction::Read, width, by, port, value, kPortAccessNs);
    }
    return reads;
  }
  accessCounts_[by.index()] += reads;
  trace_.recordRepeated(first, reads, kPortAccessNs);
  clock_.advance(reads * kPortAccessNs);
  return reads;
}

void Machine::portWrite(uint16_t port, unsigned width, uint64_t value) {
  value &= allOnes(width);
  const int32_t by =
      decode(portDecode_, port, width, [&](Device& device) { return device.portWrite(port, width, value); });
  if (by >= 0 && devices_[by]->writesMoveDecode()) ++decodeEpoch_;
  finish(Space::Port, Direction::Write, width, idOf(by), port, value, kPortAccessNs);
}

uint64_t Machine::mmioRead(uint64_t address, unsigned width) {
  uint64_t value = allOnes(width);
  const int32_t by = decode(mmioDecode_, address, width, [&](Device& device) {
    uint64_t v = 0;
    if (!device.mmioRead(address, width, v)) return false;
    value = v & allOnes(width);
    return true;
  });
  finish(Space::Mmio, Direction::Read, width, idOf(by), address, value, kMmioAccessNs);
  return value;
}

void Machine::mmioWrite(uint64_t address, unsigned width, uint64_t value) {
  value &= allOnes(width);
  const int32_t by =
      decode(mmioDecode_, address, width, [&](Device& device) { return device.mmioWrite(address, width, value); });
  if (by >= 0 && devices_[by]->writesMoveDecode()) ++decodeEpoch_;
  finish(Space::Mmio, Direction::Write, width, idOf(by), address, value, kMmioAccessNs);
}

// An index with no entry reads 0. The read costs no time, so a loop of MSR reads alone never
// advances the clock, though it does use up the access budget.
uint64_t Machine::readMsr(uint32_t index) {
  auto it = msrs_.find(index);
  uint64_t value = it == msrs_.end() ? 0 : it->second;
  static const DeviceId cpu = DeviceId::of(kCpu);
  finish(Space::Msr, Direction::Read, 8, cpu, index, value, 0);
  return value;
}

std::vector<std::string> Machine::deviceNames() const {
  std::vector<std::string> names;
  for (const auto& device : devices_) names.push_back(device->name());
  names.push_back(kCpu);
  names.push_back(kUndecoded);
  return names;
}

void Machine::pause() {
  // Time moves before the observers run, so one waiting for a delay gets there through pauses
  // alone. A pause is no access and leaves no trace entry.
  clock_.advance(kPauseNs);
  for (const auto& observer : spinObservers_) observer();
}

void Machine::breakpoint(uint64_t address) {
  const Breakpoint taken{address, clock_.nowNs(), trace_.size()};
  ++breakpointCount_;
  // The limit bounds only what is kept, with 0 keeping all; later breakpoints are still counted
  // and reported to the observers.
  if (breakpointLimit_ == 0 || breakpoints_.size() < breakpointLimit_) breakpoints_.push_back(taken);
  for (const auto& observer : breakpointObservers_) observer(taken);
}

}  // namespace sim
