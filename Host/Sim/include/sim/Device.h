// A simulated device on the port and memory buses. A device answers only the accesses it
// decodes (returns true); an access nobody decodes reads all ones and is dropped.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

class Device {
 public:
  virtual ~Device() = default;
  virtual std::string name() const = 0;

  // width in bytes: 1, 2, 4 or 8.
  virtual bool portRead(uint16_t /*port*/, unsigned /*width*/, uint64_t& /*value*/) { return false; }
  virtual bool portWrite(uint16_t /*port*/, unsigned /*width*/, uint64_t /*value*/) { return false; }
  virtual bool mmioRead(uint64_t /*address*/, unsigned /*width*/, uint64_t& /*value*/) { return false; }
  virtual bool mmioWrite(uint64_t /*address*/, unsigned /*width*/, uint64_t /*value*/) { return false; }
};

inline uint64_t allOnes(unsigned width) {
  return width >= 8 ? ~0ull : ((1ull << (width * 8)) - 1);
}

}  // namespace sim
