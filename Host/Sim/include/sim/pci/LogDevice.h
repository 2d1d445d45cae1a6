// The log device behind root port 0:28.4 and the PCI-to-PCI bridge: a type-0 function
// whose BAR 0 places a 16 MiB memory window, with the log area at window offset 0xC00000
// (presence word, write index, data area).
//
// Configuration space and memory are two faces of one device: LogDeviceFunction sits on
// the bridge's downstream bus, LogDevice on the machine's memory bus. The window answers
// only while both bridges forward the address, the function's memory decode is on and its
// BAR 0 places the window there; otherwise nothing decodes and reads give all ones.
#pragma once

#include <OrvaliskFacts.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/BuiltState.h"
#include "sim/Device.h"
#include "sim/SparseBytes.h"
#include "sim/pci/PciBridge.h"

namespace sim {

struct LogDeviceConfig {
  bool present = true;  // the device at (S+1):0.0 answers
  uint16_t vendorId = 0x1D0F, deviceId = 0x4C47;
  bool areaPresent = true;  // a log area answers behind BAR 0 (presence word set)
  uint32_t presenceWord = 0x474F4C4D;
  uint32_t writeIndex = 0;
  // Earlier firmware has set the path up: root port bus numbers 0/1/2, windows, the
  // bridge, the device BAR and memory decode, all as the module's own set-up would.
  bool pathPreset = false;
  // With pathPreset: the BAR 0 earlier firmware left (the bridges' windows stay the module's).
  uint32_t presetBar0 = LOG_WINDOW_BASE;
  bool operator==(const LogDeviceConfig&) const = default;
};

class LogDeviceFunction : public PciFunction {
 public:
  static constexpr uint16_t kBar0 = 0x10;  // the 16 MiB window: 32-bit, non-prefetchable memory
  static constexpr uint16_t kBar1 = 0x14;  // two 4 KiB register ranges the log does not use
  static constexpr uint16_t kBar2 = 0x18;
  static constexpr uint32_t kBar0Size = LOG_WINDOW_SIZE;
  static constexpr uint32_t kBar12Size = 0x1000;
  static constexpr uint32_t kClassOtherSystemPeripheral = 0x088000;

  explicit LogDeviceFunction(const LogDeviceConfig& config);

  uint16_t command() const { return reg16(pci_header::kCommand); }
  bool memoryEnabled() const { return (command() & pci_header::kCommandMemorySpace) != 0; }
  // The window base BAR 0 holds; a BAR of 0 places nothing.
  std::optional<uint64_t> windowBase() const;
};

struct LogDeviceState {
  SparseBytes area_{LOG_AREA_SIZE};  // the area as stored; most of it is never written
};

class LogDevice : public Device, private BuiltState<LogDeviceState> {
 public:
  static constexpr uint64_t kWindowSize = LogDeviceFunction::kBar0Size;
  static constexpr uint32_t kAreaOffset = LOG_AREA_OFFSET;
  static constexpr uint32_t kPresenceWordOffset = LOG_PRESENCE_WORD_OFFSET;
  static constexpr uint32_t kWriteIndexOffset = LOG_WRITE_INDEX_OFFSET;
  static constexpr uint32_t kDataOffset = LOG_DATA_OFFSET;
  static constexpr uint32_t kDataAreaSize = LOG_DATA_AREA_SIZE;
  static constexpr uint32_t kAreaSize = LOG_AREA_SIZE;
  static constexpr uint32_t kAbsent = LOG_AREA_ABSENT;

  // function is nullptr when no device answers on the bridge's downstream bus.
  LogDevice(PciBridge& rootPort, PciBridge& bridge, LogDeviceFunction* function, const LogDeviceConfig& config);

  std::string name() const override { return "log-device"; }
  bool mmioRead(uint64_t address, unsigned width, uint64_t& value) override;
  bool mmioWrite(uint64_t address, unsigned width, uint64_t value) override;
  // What the window decodes is set in configuration space, never by the window's own bytes.
  bool writesMoveDecode() const override { return false; }
  void keepAsBuilt() override { keepState(); }
  void resetToBuilt() override { resetState(); }

  PciBridge& rootPort() { return rootPort_; }
  PciBridge& bridge() { return bridge_; }
  LogDeviceFunction* function() { return function_; }

  // Where the window decodes right now (path, memory decode and BAR 0 all agree), if anywhere.
  std::optional<uint64_t> decodedWindowBase() const;
  bool decodes(uint64_t address) const;
  // Both bridges forward the address, but the function does not decode it (absent, its
  // decode off, or outside its BAR): the access ends in a master abort.
  bool forwardedUnclaimed(uint64_t address) const;

  // The log area as the device holds it, whether or not the window decodes. With no log
  // area present every byte reads all ones.
  uint32_t presenceWord() const { return areaWord(kPresenceWordOffset); }
  uint32_t writeIndex() const { return areaWord(kWriteIndexOffset); }
  void setWriteIndex(uint32_t index);
  // Data-area bytes as stored (scrambled), from data offset `from`.
  std::vector<uint8_t> data(uint32_t from, uint32_t count) const;
  // A dump of the area from its start: the whole area (kAreaSize bytes) or its first
  // `length` bytes.
  std::vector<uint8_t> areaBytes(size_t length = kAreaSize) const;

 private:
  bool areaByteRead(uint64_t windowOffset, uint8_t& byte) const;
  void areaByteWrite(uint64_t windowOffset, uint8_t byte);
  uint32_t areaWord(uint32_t offset) const;

  PciBridge& rootPort_;
  PciBridge& bridge_;
  LogDeviceFunction* function_;
  bool areaPresent_;
};

}  // namespace sim
