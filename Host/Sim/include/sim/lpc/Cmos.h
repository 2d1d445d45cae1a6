// The standard CMOS bank (128 bytes) behind the RTC index and data ports. Bit 7 of an
// index write masks NMI while the index is latched; bits 6:0 select the byte.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sim/BuiltState.h"
#include "sim/Device.h"

namespace sim {

struct CmosState {
  std::array<uint8_t, 128> bank_{};
  uint8_t index_ = 0;
  bool nmiMasked_ = false;
  uint64_t dataWrites_ = 0;
};

class Cmos : public Device, private BuiltState<CmosState> {
 public:
  static constexpr uint16_t kIndexPort = 0x70;  // write only: reads are not decoded
  static constexpr uint16_t kDataPort = 0x71;
  static constexpr uint8_t kNmiDisable = 0x80;
  static constexpr uint8_t kIndexMask = 0x7F;
  static constexpr size_t kBankSize = 128;

  explicit Cmos(const std::array<uint8_t, kBankSize>& preset) { bank_ = preset; }

  std::string name() const override { return "cmos"; }
  bool portRead(uint16_t port, unsigned width, uint64_t& value) override;
  bool portWrite(uint16_t port, unsigned width, uint64_t value) override;
  // The bank is storage behind fixed ports: nothing it holds moves a decode.
  bool writesMoveDecode() const override { return false; }
  void keepAsBuilt() override { keepState(); }
  void resetToBuilt() override { resetState(); }

  uint8_t byte(uint8_t offset) const { return bank_[offset & kIndexMask]; }
  void setByte(uint8_t offset, uint8_t value) { bank_[offset & kIndexMask] = value; }

  uint8_t index() const { return index_; }
  bool nmiMasked() const { return nmiMasked_; }
  // Data-port writes since power-on: firmware that only reads the bank leaves this at 0.
  uint64_t dataWrites() const { return dataWrites_; }
};

}  // namespace sim
