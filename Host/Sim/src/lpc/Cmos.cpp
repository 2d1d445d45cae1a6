/*
 * Models an index/data port pair: an index write selects the bank byte that later data accesses
 * reach, and its kNmiDisable bit is kept apart from the index.
 */
#include "sim/lpc/Cmos.h"

namespace sim {

bool Cmos::portRead(uint16_t port, unsigned /*width*/, uint64_t& value) {
  if (port != kDataPort) return false;
  value = bank_[index_];
  return true;
}

bool Cmos::portWrite(uint16_t port, unsigned /*width*/, uint64_t value) {
  if (port == kIndexPort) {
    index_ = static_cast<uint8_t>(value) & kIndexMask;
    nmiMasked_ = (value & kNmiDisable) != 0;
    return true;
  }
  if (port == kDataPort) {
    bank_[index_] = static_cast<uint8_t>(value);
    dataWrites_++;
    return true;
  }
  return false;
}

}  // namespace sim
