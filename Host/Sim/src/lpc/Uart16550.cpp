#include "sim/lpc/Uart16550.h"

#include <limits>

namespace sim {

using namespace uart_reg;

Uart16550::Uart16550(std::string name, const UartConfig& config, const Clock& clock)
    : name_(std::move(name)),
      clock_(clock),
      present_(config.present),
      stuck_(config.stuck),
      slowdown_(config.slowdown == 0 ? 1 : config.slowdown),
      fifoIdBits_(config.fifoIdBits & 0xC0),
      extendedFifoDepth_(config.extendedFifoDepth) {
  // The preset is 8 data bits, no parity, one stop bit and divisor 1. An explicit divisor or line
  // control is applied afterwards, so it wins over the preset.
  if (config.preInitialized) {
    lcr_ = 0x03;
    divisor_ = 1;
    fifoEnabled_ = true;
    fcr_ = kFcrEnable;
  }
  if (config.divisor) divisor_ = *config.divisor;
  if (config.lineControl) lcr_ = *config.lineControl;
}

std::optional<uint16_t> Uart16550::base() const {
  if (!present_ || !locator_) return std::nullopt;
  const uint32_t epoch = decodeEpoch();
  if (epoch == 0) return locator_();
  if (!located_ || located_->epoch != epoch) located_ = Located{epoch, locator_()};
  return located_->base;
}

bool Uart16550::portRead(uint16_t port, unsigned width, uint64_t& value) {
  auto at = base();
  if (width != 1 || !at || port < *at || port >= *at + kRegisterCount) return false;
  value = read(port - *at);
  return true;
}

bool Uart16550::portWrite(uint16_t port, unsigned width, uint64_t value) {
  auto at = base();
  if (width != 1 || !at || port < *at || port >= *at + kRegisterCount) return false;
  write(port - *at, uint8_t(value));
  return true;
}

// Line and modem status change only when a character leaves the shift register (the
// modem lines never do); reading them takes nothing away.
uint64_t Uart16550::portReadSteadyUntil(uint16_t port, unsigned width) const {
  auto at = base();
  if (width != 1 || !at || port < *at || port >= *at + kRegisterCount) return 0;
  const unsigned offset = port - *at;
  if (offset == kMsr) return kSteadyForever;
  if (offset != kLsr) return 0;
  // With nothing shifting, the queue is empty or the transmitter is stuck, so only a write can
  // change the status.
  return shifting_ ? shifting_->endNs : kSteadyForever;
}

uint8_t Uart16550::read(unsigned offset) {
  catchUp();
  bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (offset) {
    case kRbr:
      return dlab ? uint8_t(divisor_) : 0;
    case kIer:
      return dlab ? uint8_t(divisor_ >> 8) : ier_;
    case kIir:
      return interruptIdentification();
    case kLcr:
      return lcr_;
    case kMcr:
      return mcr_;
    case kLsr:
      return lineStatus();
    case kMsr:
      return 0xB0;  // DCD, DSR, CTS: a cable with the far end ready
    case kScr:
      return scr_;
    default:
      return 0xFF;
  }
}

void Uart16550::write(unsigned offset, uint8_t value) {
  catchUp();
  bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (offset) {
    case kThr:
      if (dlab) {
        divisor_ = uint16_t((divisor_ & 0xFF00) | value);
      } else {
        writeThr(value);
      }
      break;
    case kIer:
      if (dlab) {
        divisor_ = uint16_t((divisor_ & 0x00FF) | (value << 8));
      } else {
        ier_ = value & 0x0F;
      }
      break;
    case kFcr:
      writeFcr(value);
      break;
    case kLcr:
      lcr_ = value;
      break;
    case kMcr:
      mcr_ = value & 0x1F;
      break;
    case kScr:
      scr_ = value;
      break;
    default:
      break;  // LSR and MSR are read-only
  }
}

uint8_t Uart16550::lineStatus() const {
  uint8_t lsr = 0;
  // The queue can be empty while the last character is still shifting: THRE is then set, but TEMT
  // is not.
  if (txQueue_.empty()) lsr |= kLsrThre;
  if (txQueue_.empty() && !shifting_) lsr |= kLsrTemt;
  return lsr;
}

uint8_t Uart16550::interruptIdentification() const {
  uint8_t iir = ((ier_ & kIerThre) && txQueue_.empty()) ? kIirThre : kIirNoInterrupt;
  return uint8_t(iir | (fifoEnabled_ ? fifoIdBits_ : 0));
}

size_t Uart16550::transmitCapacity() const {
  if (!fifoEnabled_) return 1;
  return (fcr_ & kFcrFifo64) != 0 && extendedFifoDepth_ != 0 ? extendedFifoDepth_ : kFifoDepth;
}

void Uart16550::writeThr(uint8_t value) {
  // A full queue keeps its contents and the new byte is lost. With the FIFO off, three quick
  // writes put the first in the shift register, the second in the queue and the third in lost_.
  if (txQueue_.size() >= transmitCapacity()) {
    lost_.push_back({value, clock_.nowNs(), false});
    return;
  }
  txQueue_.push_back(value);
  if (!shifting_) startNextCharacter(clock_.nowNs());
}

// Changing the enable clears both FIFOs; the reset bits act only with the enable set.
// The shift register is never cleared.
void Uart16550::writeFcr(uint8_t value) {
  bool enable = (value & kFcrEnable) != 0;
  if (enable != fifoEnabled_ || (enable && (value & kFcrResetTx))) discardTxQueue();
  fifoEnabled_ = enable;
  fcr_ = value;
}

void Uart16550::discardTxQueue() {
  for (uint8_t value : txQueue_) lost_.push_back({value, clock_.nowNs(), true});
  txQueue_.clear();
}

LineSettings Uart16550::lineSettings() const {
  static constexpr char kParity[] = {'O', 'E', 'M', 'S'};
  uint8_t dataBits = uint8_t(5 + (lcr_ & 0x03));
  // Bit 3 enables parity and bits 4 and 5 pick the kind: 0x1B means 8 data bits, even parity, one
  // stop bit.
  char parity = (lcr_ & 0x08) ? kParity[(lcr_ >> 4) & 0x03] : 'N';
  uint8_t stopBits = (lcr_ & 0x04) ? 2 : 1;
  return {baudRate(), dataBits, parity, stopBits};
}

uint32_t Uart16550::baudRate() const { return divisor_ == 0 ? 0 : kClockHz / 16 / divisor_; }

uint64_t Uart16550::characterTimeNs() const {
  LineSettings line = lineSettings();
  // In half bits, so that 1.5 stop bits stay exact.
  uint64_t halfBits = 2 * (1 + line.dataBits + (line.parity == 'N' ? 0 : 1));
  // With 8 data bits, no parity and one stop bit, 18 half bits become 20, which is 10 bit times.
  // Two stop bits shrink to 1.5 when there are 5 data bits.
  halfBits += line.stopBits == 1 ? 2 : (line.dataBits == 5 ? 3 : 4);
  uint64_t divisor = divisor_ == 0 ? 0x10000 : divisor_;  // 0 acts as the largest divisor
  // A bit lasts 16 * divisor clocks, and the 2 in the denominator undoes the half bits. Dividing
  // last means rounding down just once.
  return halfBits * 16 * divisor * 1'000'000'000ull * slowdown_ / (2ull * kClockHz);
}

// A stuck transmitter never takes a byte from the holding register or FIFO.
void Uart16550::startNextCharacter(uint64_t atNs) {
  if (stuck_ || txQueue_.empty()) return;
  // Timing and line settings are fixed as the character starts, so a later divisor or LCR write
  // does not alter one already on the line.
  shifting_ = TransmittedByte{txQueue_.front(), atNs, atNs + characterTimeNs(), lineSettings()};
  txQueue_.pop_front();
}

// Finishes every queued character without moving the clock, so their end times may lie in the
// future. A stuck transmitter keeps its queue.
void Uart16550::drain() { runUntil(std::numeric_limits<uint64_t>::max()); }

void Uart16550::runUntil(uint64_t now) {
  while (shifting_ && shifting_->endNs <= now) {
    transmitted_.push_back(*shifting_);
    uint64_t end = shifting_->endNs;
    // Cleared first because startNextCharacter() leaves shifting_ alone when the queue is empty,
    // and the loop would then record the same character forever. Starting the next one at the old
    // end, not at now, keeps characters back to back however late this runs.
    shifting_.reset();
    startNextCharacter(end);
  }
}

const std::vector<TransmittedByte>& Uart16550::transmitted() {
  catchUp();
  return transmitted_;
}

std::string Uart16550::transcript() {
  std::string out;
  for (const auto& byte : transmitted()) out.push_back(char(byte.value));
  return out;
}

uint64_t Uart16550::overruns() const {
  uint64_t count = 0;
  // Bytes thrown away by a FIFO reset are in lost_ too, but are not overruns.
  for (const auto& byte : lost_) count += byte.byFifoReset ? 0 : 1;
  return count;
}

}  // namespace sim
