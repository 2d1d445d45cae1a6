// The ordered record of every hardware access the module makes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

enum class Space : uint8_t { Port, Mmio, Msr };
enum class Direction : uint8_t { Read, Write };

struct Access {
  Space space;
  Direction direction;
  uint8_t width;  // bytes: 1, 2, 4 or 8
  uint64_t address;
  uint64_t value;
  uint64_t timeNs;  // virtual clock when the access was made
  std::string device;  // name of the device that decoded it; empty when none did

  bool isRead() const { return direction == Direction::Read; }
  bool isWrite() const { return direction == Direction::Write; }
};

// "W port 0x3f8/1 = 0x41" style, for failure messages and the report's full trace.
std::string describe(const Access& access);

class Trace {
 public:
  void record(Access access) { accesses_.push_back(std::move(access)); }
  void clear() { accesses_.clear(); }
  const std::vector<Access>& all() const { return accesses_; }
  size_t size() const { return accesses_.size(); }

  std::vector<Access> select(const std::function<bool(const Access&)>& keep) const;
  std::vector<Access> ports(uint16_t first, uint16_t last) const;
  std::vector<Access> mmio(uint64_t first, uint64_t last) const;
  // Accesses recorded at index `from` or later (use size() as a mark).
  std::vector<Access> since(size_t from) const;

 private:
  std::vector<Access> accesses_;
};

}  // namespace sim
