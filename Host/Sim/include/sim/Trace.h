// The ordered record of every hardware access the module makes. A record is 32 bytes:
// the device that decoded the access is an index into one table of device names, so
// recording an access allocates nothing (a polling loop makes hundreds of thousands).
// A trace may be given a limit: a hang then keeps its most recent accesses, and the older
// ones are only counted, so its memory does not grow with the time it spins.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class Space : uint8_t { Port, Mmio, Msr };
enum class Direction : uint8_t { Read, Write };

// A device name by its place in the process-wide name table; the default is no device.
class DeviceId {
 public:
  DeviceId() = default;
  // The name's id, entered in the table on first use.
  static DeviceId of(std::string_view name);
  static DeviceId fromIndex(uint16_t index) { return DeviceId(index); }

  std::string_view name() const;  // "" for no device
  bool empty() const { return index_ == 0; }
  uint16_t index() const { return index_; }

  friend bool operator==(DeviceId a, DeviceId b) { return a.index_ == b.index_; }
  friend bool operator==(DeviceId a, std::string_view name) { return a.name() == name; }

 private:
  explicit DeviceId(uint16_t index) : index_(index) {}
  uint16_t index_ = 0;
};

struct Access {
  Space space;
  Direction direction;
  uint8_t width;    // bytes: 1, 2, 4 or 8
  DeviceId device;  // the device that decoded it; empty when none did
  uint64_t address;
  uint64_t value;
  uint64_t timeNs;  // virtual clock when the access was made

  bool isRead() const { return direction == Direction::Read; }
  bool isWrite() const { return direction == Direction::Write; }
};
static_assert(sizeof(Access) == 32);

// "W port 0x3f8/1 = 0x41" style, for failure messages and the report's full trace.
std::string describe(const Access& access);

class Trace {
 public:
  // Keeps at most `records` accesses (0: every one). When the trace is full the older half
  // goes at once, so recording stays cheap: the trace then holds the most recent half to
  // all of `records`.
  void limit(size_t records);
  size_t limit() const { return limit_; }

  // Field by field, so that an access built just before is never read back as a whole
  // (a wide load of bytes stored one by one waits for every store).
  void record(const Access& access) {
    if (limit_ != 0 && accesses_.size() == accesses_.capacity()) makeRoom();
    Access& slot = accesses_.emplace_back();
    slot.space = access.space;
    slot.direction = access.direction;
    slot.width = access.width;
    slot.device = access.device;
    slot.address = access.address;
    slot.value = access.value;
    slot.timeNs = access.timeNs;
  }
  // `times` records of `first` with the clock `stepNs` further on each time: what as many
  // record() calls would keep and count, at the cost of the records kept.
  void recordRepeated(const Access& first, uint64_t times, uint64_t stepNs);
  void clear() {
    accesses_.clear();
    dropped_ = 0;
  }
  // The accesses kept, oldest first: all()[0] is access number dropped().
  const std::vector<Access>& all() const { return accesses_; }
  // Accesses recorded so far, the dropped ones included (a mark for since()).
  size_t size() const { return dropped_ + accesses_.size(); }
  size_t dropped() const { return dropped_; }

  std::vector<Access> select(const std::function<bool(const Access&)>& keep) const;
  std::vector<Access> ports(uint16_t first, uint16_t last) const;
  std::vector<Access> mmio(uint64_t first, uint64_t last) const;
  // The kept accesses recorded at index `from` or later (use size() as a mark).
  std::vector<Access> since(size_t from) const;

 private:
  // Grows the kept records as a vector would, but never past the limit; at the limit,
  // drops the older half.
  void makeRoom();
  void dropOlderHalf();

  std::vector<Access> accesses_;
  size_t limit_ = 0;
  size_t dropped_ = 0;
};

}  // namespace sim
