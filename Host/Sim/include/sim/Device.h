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

  // Whether a write this device takes may change what any device decodes (a bridge's
  // ranges, a Super I/O's bases, a BAR). The machine remembers which device decodes each
  // port and address until such a write: a device that answers from fixed or located
  // registers only (a UART, the POST ports) says no, and its accesses skip the scan.
  virtual bool writesMoveDecode() const { return true; }

  // The board keeps every device's state as it was built (keepAsBuilt, once it is set up)
  // and puts it back between loads (resetToBuilt) instead of being built again.
  virtual void keepAsBuilt() = 0;
  virtual void resetToBuilt() = 0;

  // How long the answer to a read of `port` stands: the virtual time from which a read
  // may answer otherwise than the one just made, while nothing else touches the device
  // (kSteadyForever: never). 0 when the device cannot say, or a read has an effect of its
  // own. A guest polling such a register can then be run ahead (Machine::repeatPortRead).
  static constexpr uint64_t kSteadyForever = ~uint64_t{0};
  virtual uint64_t portReadSteadyUntil(uint16_t /*port*/, unsigned /*width*/) const { return 0; }

 protected:
  // A decode moved where the machine cannot see it (a write this device passed on to a
  // part behind it): the machine forgets which device decodes what.
  void decodeMoved() {
    if (decodeEpoch_) ++*decodeEpoch_;
  }
  // Changes whenever what the buses decode may have moved; 0 on no machine, where nothing
  // tells the device, so that it must look everything up each time.
  uint32_t decodeEpoch() const { return decodeEpoch_ ? *decodeEpoch_ : 0; }

 private:
  friend class Machine;
  uint32_t* decodeEpoch_ = nullptr;  // the machine's, once the device is added
};

inline uint64_t allOnes(unsigned width) { return width >= 8 ? ~0ull : ((1ull << (width * 8)) - 1); }

}  // namespace sim
