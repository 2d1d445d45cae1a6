#include "sim/Trace.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace sim {

namespace {

// Names are entered once and never removed; readers need no lock, since a slot is
// written before the count that makes it visible.
class NameTable {
 public:
  static constexpr size_t kCapacity = 1024;

  NameTable() { names_[0] = new std::string(); }

  uint16_t enter(std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t count = count_.load(std::memory_order_relaxed);
    for (size_t i = 1; i < count; ++i) {
      if (*names_[i] == name) return static_cast<uint16_t>(i);
    }
    if (count == kCapacity) throw std::length_error("sim: more than 1023 device names");
    names_[count] = new std::string(name);
    count_.store(count + 1, std::memory_order_release);
    return static_cast<uint16_t>(count);
  }

  std::string_view name(uint16_t index) const {
    return index < count_.load(std::memory_order_acquire) ? std::string_view(*names_[index]) : std::string_view();
  }

 private:
  std::mutex mutex_;
  std::array<const std::string*, kCapacity> names_{};
  std::atomic<size_t> count_{1};
};

NameTable& table() {
  static NameTable* instance = new NameTable();  // outlives every static Machine
  return *instance;
}

}  // namespace

DeviceId DeviceId::of(std::string_view name) { return name.empty() ? DeviceId() : DeviceId(table().enter(name)); }

std::string_view DeviceId::name() const { return table().name(index_); }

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

std::vector<Access> Trace::ports(uint16_t first, uint16_t last) const {
  return select([&](const Access& a) { return a.space == Space::Port && a.address >= first && a.address <= last; });
}

std::vector<Access> Trace::mmio(uint64_t first, uint64_t last) const {
  return select([&](const Access& a) { return a.space == Space::Mmio && a.address >= first && a.address <= last; });
}

void Trace::limit(size_t records) {
  limit_ = records;
  if (limit_ == 0) return;
  while (accesses_.size() >= limit_) dropOlderHalf();
  if (accesses_.capacity() > limit_) {
    std::vector<Access> kept;
    kept.reserve(limit_);
    kept.assign(accesses_.begin(), accesses_.end());
    accesses_.swap(kept);
  }
}

void Trace::makeRoom() {
  if (accesses_.size() >= limit_) {
    dropOlderHalf();
    return;
  }
  accesses_.reserve(std::min(limit_, std::max<size_t>(64, 2 * accesses_.size())));
}

void Trace::recordRepeated(const Access& first, uint64_t times, uint64_t stepNs) {
  // How many records one record() at a time would keep, and drop: a full trace drops down
  // to half its limit before the record that found it full, then fills up again.
  uint64_t kept = accesses_.size(), dropped = dropped_, left = times;
  if (limit_ != 0 && kept < limit_) {
    const uint64_t fill = std::min<uint64_t>(left, limit_ - kept);
    kept += fill;
    left -= fill;
  }
  if (limit_ == 0) {
    kept += left;
  } else if (left > 0) {  // full (a limited trace never holds more than its limit)
    const uint64_t drop = std::max<uint64_t>(1, limit_ - limit_ / 2), cycles = (left + drop - 1) / drop;
    dropped += cycles * drop;
    kept = limit_ - drop + (left - (cycles - 1) * drop);
  }
  // The records kept: the newest of those there now, then the newest of the new ones.
  const uint64_t keptNew = std::min(kept, times), keptOld = kept - keptNew;
  accesses_.erase(accesses_.begin(), accesses_.end() - static_cast<std::ptrdiff_t>(keptOld));
  // Grown as a vector grows (never past the limit), not to the size needed: a trace filled
  // by many runs would otherwise be copied whole at each.
  if (kept > accesses_.capacity()) {
    const size_t grown = std::max<size_t>(static_cast<size_t>(kept), 2 * accesses_.capacity());
    accesses_.reserve(limit_ != 0 ? std::min(grown, limit_) : grown);
  }
  Access access = first;
  for (uint64_t i = times - keptNew; i < times; ++i) {
    access.timeNs = first.timeNs + i * stepNs;
    accesses_.push_back(access);
  }
  dropped_ = static_cast<size_t>(dropped);
}

void Trace::dropOlderHalf() {
  const size_t drop = std::max<size_t>(1, accesses_.size() - limit_ / 2);
  accesses_.erase(accesses_.begin(), accesses_.begin() + static_cast<std::ptrdiff_t>(drop));
  dropped_ += drop;
}

std::vector<Access> Trace::since(size_t from) const {
  const size_t kept = from > dropped_ ? from - dropped_ : 0;
  if (kept >= accesses_.size()) return {};
  return {accesses_.begin() + static_cast<std::ptrdiff_t>(kept), accesses_.end()};
}

}  // namespace sim
