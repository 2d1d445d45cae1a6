// A 16550-compatible UART as a transmit-side model: the eight registers with the divisor
// latch behind LCR.DLAB, FIFO control and IIR bits 7:6, and a transmitter (holding
// register or 16-byte FIFO, 64 bytes on a part that has them, feeding a shift register)
// that drains on the machine's virtual clock at the rate the divisor and line control give:
//   character time = (start + data + parity + stop bits) * 16 * divisor / 1843200 s.
// Nothing is ever received (RBR reads 0, LSR.DR clear); MSR reports CTS, DSR and DCD.
//
// Where it answers is decided outside (the Super I/O logical device and the chipset
// decode): a locator gives the base the UART is reachable at right now, if any.
// The map below is kept apart from the module's on purpose: the model must not take its word.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/BuiltState.h"
#include "sim/Device.h"
#include "sim/Machine.h"

namespace sim {

struct UartConfig {
  bool present = true;
  // Left by earlier firmware at line control 0x03 and divisor 1 with FIFOs on.
  bool preInitialized = false;
  std::optional<uint16_t> divisor;     // preset divisor latch (power-on value otherwise)
  std::optional<uint8_t> lineControl;  // preset LCR
  // The transmitter shifts this many times slower than the divisor says (1 = on time).
  uint32_t slowdown = 1;
  // The transmitter never drains: THRE/TEMT never set once a byte is written (a hang).
  bool stuck = false;
  // IIR bits 7:6 as this part reports them when FIFOs are enabled (0xC0 for a 16550A,
  // 0x80 for the early 16550 with broken FIFOs, 0x00 for a 16450 without FIFOs).
  uint8_t fifoIdBits = 0xC0;
  // FIFO depth FCR bit 5 selects on a part with larger FIFOs (64); 0 for a 16550, which
  // ignores the bit.
  size_t extendedFifoDepth = 0;
  bool operator==(const UartConfig&) const = default;
};

namespace uart_reg {
constexpr unsigned kThr = 0, kRbr = 0, kDll = 0;
constexpr unsigned kIer = 1, kDlm = 1;
constexpr unsigned kIir = 2, kFcr = 2;
constexpr unsigned kLcr = 3;
constexpr unsigned kMcr = 4;
constexpr unsigned kLsr = 5;
constexpr unsigned kMsr = 6;
constexpr unsigned kScr = 7;
constexpr uint8_t kLcrDlab = 0x80;
constexpr uint8_t kFcrEnable = 0x01, kFcrResetRx = 0x02, kFcrResetTx = 0x04, kFcrFifo64 = 0x20;
constexpr uint8_t kLsrThre = 0x20, kLsrTemt = 0x40;
constexpr uint8_t kIerThre = 0x02;
constexpr uint8_t kIirNoInterrupt = 0x01, kIirThre = 0x02;
}  // namespace uart_reg

struct LineSettings {
  uint32_t baud;     // 0 with divisor 0 (no valid rate)
  uint8_t dataBits;  // 5..8
  char parity;       // 'N', 'O', 'E', 'M' (mark), 'S' (space)
  uint8_t stopBits;  // 1 or 2 (2 stands for 1.5 with 5 data bits)
  bool operator==(const LineSettings&) const = default;
};

struct TransmittedByte {
  uint8_t value;
  uint64_t startNs, endNs;  // on the wire, virtual time
  LineSettings line;        // in force when the character started
};

// A byte written while the holding register / FIFO was full, or thrown away by a FIFO
// reset before it was sent.
struct LostByte {
  uint8_t value;
  uint64_t timeNs;
  bool byFifoReset;
};

// Everything a run changes in the UART: registers, the transmitter and what it sent.
struct UartState {
  uint16_t divisor_ = 0;
  uint8_t lcr_ = 0, ier_ = 0, mcr_ = 0, scr_ = 0, fcr_ = 0;
  bool fifoEnabled_ = false;

  std::deque<uint8_t> txQueue_;
  std::optional<TransmittedByte> shifting_;
  std::vector<TransmittedByte> transmitted_;
  std::vector<LostByte> lost_;
};

class Uart16550 : public Device, private BuiltState<UartState> {
 public:
  static constexpr uint32_t kClockHz = 1843200;
  static constexpr size_t kFifoDepth = 16;
  static constexpr uint16_t kRegisterCount = 8;
  using Locator = std::function<std::optional<uint16_t>()>;

  Uart16550(std::string name, const UartConfig& config, const Clock& clock);
  void setLocator(Locator locator) {
    locator_ = std::move(locator);
    located_.reset();
  }

  std::string name() const override { return name_; }
  bool portRead(uint16_t port, unsigned width, uint64_t& value) override;
  bool portWrite(uint16_t port, unsigned width, uint64_t value) override;
  bool writesMoveDecode() const override { return false; }
  void keepAsBuilt() override { keepState(); }
  void resetToBuilt() override { resetState(); }
  uint64_t portReadSteadyUntil(uint16_t port, unsigned width) const override;

  // Register-level access (offset 0..7), as a port access at the base would see it.
  uint8_t read(unsigned offset);
  void write(unsigned offset, uint8_t value);

  // Where it answers now; nullopt when absent or not reachable. On a machine, the
  // locator is asked again only once a decode has moved.
  std::optional<uint16_t> base() const;
  bool present() const { return present_; }

  // What went out on the wire up to the current virtual time.
  const std::vector<TransmittedByte>& transmitted();
  std::string transcript();
  // Lets the line run dry as if enough time had passed, without moving the machine's
  // clock: for a report at the end of a run. A stuck transmitter keeps its bytes.
  void drain();
  const std::vector<LostByte>& lost() const { return lost_; }
  // Bytes written into a full holding register / FIFO.
  uint64_t overruns() const;

  uint16_t divisor() const { return divisor_; }
  uint32_t baudRate() const;
  uint8_t lineControl() const { return lcr_; }
  LineSettings lineSettings() const;
  bool fifoEnabled() const { return fifoEnabled_; }
  uint8_t fifoControl() const { return fcr_; }  // last FCR value written
  uint8_t interruptEnable() const { return ier_; }
  uint8_t modemControl() const { return mcr_; }
  // Holding register / FIFO plus shift register.
  size_t pendingBytes() const { return txQueue_.size() + (shifting_ ? 1 : 0); }

 private:
  void catchUp() { runUntil(clock_.nowNs()); }
  void runUntil(uint64_t nowNs);
  void startNextCharacter(uint64_t atNs);
  uint64_t characterTimeNs() const;
  void writeThr(uint8_t value);
  void writeFcr(uint8_t value);
  void discardTxQueue();
  uint8_t lineStatus() const;
  uint8_t interruptIdentification() const;
  size_t transmitCapacity() const;

  std::string name_;
  const Clock& clock_;
  Locator locator_;
  bool present_;
  bool stuck_;
  uint32_t slowdown_;
  uint8_t fifoIdBits_;
  size_t extendedFifoDepth_;
  struct Located {
    uint32_t epoch;
    std::optional<uint16_t> base;
  };
  mutable std::optional<Located> located_;  // what the locator said, at that decode epoch
};

}  // namespace sim
