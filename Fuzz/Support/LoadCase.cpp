#include "LoadCase.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "ByteReader.h"
#include "DataBlocks.h"
#include "sim/smm/HobBuilder.h"
#include "uefi/KnownGuids.h"

namespace fuzz {
namespace {

constexpr uint8_t kPrintLevelCmosOffset = CMOS_PRINT_LEVEL_MASK_OFFSET;
using sim::hob::kGenericHeaderSize;
using sim::hob::kGuidHeaderSize;
// The padded record length is cast to uint16_t, so the larger of the two headers and one alignment
// step are held back: header, data and padding together stay within 0xFFFF.
constexpr size_t kMaxHobData = 0xFFFF - kGuidHeaderSize - sim::hob::kAlignment;
// Well inside the boot-services memory the host target and the emulator give the list.
constexpr size_t kMaxHobListBytes = 128 * 1024;

// EFI_WARN_UNKNOWN_GLYPH .. EFI_WARN_BUFFER_TOO_SMALL: a call that warns.
constexpr uint64_t kWarnings[] = {1, 2, 3, 4};
// The services an input's fault byte picks among, in a fixed order so that a service added
// to the core does not change what the corpus's inputs mean: every service the module
// calls or may call, and the stale interface (never Unexpected: the slots it leaves alone).
constexpr sim::Service kFaultableServices[] = {
    sim::Service::LocateProtocol,
    sim::Service::HandleProtocol,
    sim::Service::BootAllocatePool,
    sim::Service::BootFreePool,
    sim::Service::SmmAllocatePool,
    sim::Service::SmmFreePool,
    sim::Service::SmmInstallProtocolInterface,
    sim::Service::SmmBase2InSmm,
    sim::Service::SmmBase2GetSmstLocation,
    sim::Service::SmmAccess2Open,
    sim::Service::SmmAccess2Close,
    sim::Service::SmmAccess2Lock,
    sim::Service::SmmAccess2GetCapabilities,
    sim::Service::StaleInterface,
};
constexpr uint8_t kFifoIdBits[] = {0xC0, 0x80, 0x00, 0x40};

// Most flags are inverted, so a zero byte, which is also what an exhausted input reads as, gives a
// boot processor with every device present.
void decodeBoard(ByteReader& in, sim::PlatformConfig& platform) {
  const uint8_t board = in.u8();
  platform.bsp = (board & 0x01) == 0;
  const unsigned sideband = (board >> 1) & 3;
  platform.superIo.present = (board & 0x08) == 0;
  platform.log.present = (board & 0x10) == 0;
  platform.log.areaPresent = (board & 0x20) == 0;
  platform.log.pathPreset = (board & 0x40) != 0;

  const uint32_t mask = in.u32();
  // Lowest byte first: a mask of 0x80000042 puts 0x42 at the first offset and 0x80 at the fourth.
  // summary() reassembles it in the same order.
  for (int i = 0; i < 4; ++i) platform.cmos[kPrintLevelCmosOffset + i] = static_cast<uint8_t>(mask >> (8 * i));

  auto& chipset = platform.chipset;
  // Values 0 and 3 both leave the bridge present; 3 also takes its BAR from the input. A board
  // byte of 0x06 is such a case, since (0x06 >> 1) & 3 is 3.
  chipset.sidebandBridge = sideband == 1   ? sim::SidebandBridgeState::Hidden
                           : sideband == 2 ? sim::SidebandBridgeState::Unassigned
                                           : sim::SidebandBridgeState::Present;
  if (sideband == 3) chipset.sidebandBar = in.u32();
  if (board & 0x80) {
    chipset.lpcDecode = in.u32();
    chipset.sidebandDecodeRanges = in.u32();
    chipset.sidebandDecodeEnables = in.u32();
    chipset.platformMode = in.u8();
  }
}

void decodeSuperIo(ByteReader& in, sim::SuperIoConfig& superIo) {
  // With the bit clear, only this byte is consumed and the registers keep their configured
  // defaults.
  if ((in.u8() & 1) == 0) return;
  superIo.ldn3Activate = in.u8();
  superIo.ldn2Activate = in.u8();
  superIo.ldn3Base = in.u16();
  superIo.ldn2Base = in.u16();
  superIo.ldn3Irq = in.u8();
  superIo.ldn2Irq = in.u8();
}

void decodeUart(ByteReader& in, sim::UartConfig& uart, bool allowStuck) {
  const uint8_t flags = in.u8();
  uart.present = (flags & 0x01) == 0;
  uart.preInitialized = (flags & 0x02) != 0;
  // The bit is masked after the byte is read, so both settings of allowStuck consume the same
  // bytes and the rest of the input decodes alike.
  uart.stuck = allowStuck && (flags & 0x04) != 0;
  // For example, flags 0x68 pick index 1, ID bits 0x80, and a slowdown of 1 + 3 = 4.
  uart.fifoIdBits = kFifoIdBits[(flags >> 3) & 3];
  uart.slowdown = 1u + ((flags >> 5) & 3);
  if (flags & 0x80) {
    uart.divisor = in.u16();
    uart.lineControl = in.u8();
  }
}

void decodeLogArea(ByteReader& in, sim::LogDeviceConfig& log) {
  const uint8_t flags = in.u8();
  if (flags & 0x01) log.presenceWord = 0xFFFFFFFF;
  // When bits 0 and 1 are both set, the word from the input replaces the all-ones value.
  if (flags & 0x02) log.presenceWord = in.u32();
  if (flags & 0x04) log.writeIndex = in.u32();
}

void decodeSmmCore(ByteReader& in, sim::SmmCoreConfig& core) {
  const uint8_t flags = in.u8();
  core.smmBase2Present = (flags & 0x01) == 0;
  core.smmAccess2Present = (flags & 0x02) == 0;
  core.hobListInConfigurationTable = (flags & 0x04) == 0;
  if (flags & 0x08) core.systemTableRevision = 0;
  if (flags & 0x10) core.otherConfigurationTables.push_back({uefi::guids::dataBlock1Hob(), 0});

  const unsigned faults = in.u8() % 4;
  for (unsigned i = 0; i < faults; ++i) {
    const sim::Service service = kFaultableServices[in.u8() % std::size(kFaultableServices)];
    const unsigned call = 1u + in.u8() % 6;
    // The errors firmware answers this service with, then the warnings, then any status.
    const auto errors = sim::serviceSpec(service).faultStatuses;
    const size_t pick = in.u8() % (errors.size() + std::size(kWarnings) + 1);
    const uint64_t status = pick < errors.size()                          ? errors[pick]
                            : pick < errors.size() + std::size(kWarnings) ? kWarnings[pick - errors.size()]
                                                                          : in.u64();
    core.faults.push_back({service, call, status});
  }
}

uefi::Guid guidFrom(ByteReader& in) {
  uefi::Guid guid;
  const std::vector<uint8_t> bytes = in.bytes(guid.bytes.size());
  std::copy(bytes.begin(), bytes.end(), guid.bytes.begin());
  return guid;
}

// One record; returns false when the input has nothing left for one.
bool decodeHob(ByteReader& in, sim::HobBuilder& list, std::vector<HobRecord>& records) {
  if (in.empty()) return false;
  const uint8_t kind = in.u8();
  const DataBlock& block = dataBlocks()[(kind >> 4) % dataBlocks().size()];
  std::optional<uefi::Guid> name;
  uint16_t type = sim::hob::kGuidExtension;
  switch (kind & 7) {
    case 0:
    case 1:
    case 2:
      name = dataBlocks()[kind & 7].hob;
      break;
    case 3: {
      name = dataBlocks()[in.u8() % dataBlocks().size()].hob;
      name->bytes[in.u8() % name->bytes.size()] ^= 0x01;
      break;
    }
    case 4:
      name = guidFrom(in);
      break;
    case 5:
      name = block.protocol;
      break;
    case 6: {
      type = in.u16();
      // Another record type: a GUID-extension or end record here would be a malformed one.
      if (type == sim::hob::kGuidExtension || type == sim::hob::kEndOfList) type = 0x0006;
      break;
    }
    case 7: {
      list.end();
      records.push_back({sim::hob::kEndOfList, kGenericHeaderSize, std::nullopt, {}});
      return true;
    }
  }
  size_t length = 0;
  if (kind & 0x08) {
    const size_t nominal = name ? dataBlocks()[(kind & 7) % 3].size : 0;
    length = std::max<ptrdiff_t>(0, static_cast<ptrdiff_t>(nominal) + (in.u8() % 9) - 4);
  } else {
    length = in.u16();
  }
  const size_t room = kMaxHobListBytes - std::min(kMaxHobListBytes, list.bytes().size());
  std::vector<uint8_t> data = in.bytes(std::min({length, kMaxHobData, room}));
  const size_t header = name ? kGuidHeaderSize : kGenericHeaderSize;
  const size_t padded = (header + data.size() + sim::hob::kAlignment - 1) / sim::hob::kAlignment * sim::hob::kAlignment;
  data.resize(padded - header, 0);
  if (name) {
    list.guid(*name, data);
  } else {
    list.raw(type, static_cast<uint16_t>(padded), data);
  }
  records.push_back({type, static_cast<uint16_t>(padded), name, std::move(data)});
  return true;
}

}  // namespace

LoadCase decodeLoadCase(std::span<const uint8_t> input, bool allowStuckUart) {
  LoadCase load;
  ByteReader in(input);
  decodeBoard(in, load.platform);
  decodeSuperIo(in, load.platform.superIo);
  for (auto& uart : load.platform.uarts) decodeUart(in, uart, allowStuckUart);
  decodeLogArea(in, load.platform.log);
  decodeSmmCore(in, load.smmCore);

  sim::HobBuilder list;
  // Each record consumes at least its kind byte, so the loop ends with the input or at kMaxHobs.
  // The closing record comes on top of that limit.
  while (load.hobs.size() < kMaxHobs && decodeHob(in, list, load.hobs)) {
  }
  // The end record goes into both forms, and before bytes() is taken. hobsJson relies on it being
  // the last record.
  list.end();
  load.hobs.push_back({sim::hob::kEndOfList, kGenericHeaderSize, std::nullopt, {}});
  load.smmCore.hobList = list.bytes();
  return load;
}

// The answer selects the smaller instruction budget and makes a written scenario expect a hang.
bool LoadCase::anyUartStuck() const {
  return std::any_of(platform.uarts.begin(), platform.uarts.end(), [](const auto& uart) { return uart.stuck; });
}

std::string LoadCase::summary() const {
  std::string text;
  char line[128];
  uint32_t mask = 0;
  for (int i = 0; i < 4; ++i) mask |= static_cast<uint32_t>(platform.cmos[kPrintLevelCmosOffset + i]) << (8 * i);
  std::snprintf(line, sizeof line, "mask 0x%08X, %zu HOB records, %zu faults", mask, hobs.size(),
                smmCore.faults.size());
  text = line;
  for (const auto& fault : smmCore.faults) {
    std::snprintf(line, sizeof line, " [%s #%u -> 0x%llX]", sim::serviceName(fault.service), fault.call,
                  static_cast<unsigned long long>(fault.status));
    text += line;
  }
  const auto& chipset = platform.chipset;
  if (!platform.bsp) text += ", an AP";
  if (chipset.sidebandBridge == sim::SidebandBridgeState::Hidden) text += ", 0:31.1 hidden";
  if (chipset.sidebandBridge == sim::SidebandBridgeState::Unassigned) text += ", 0:31.1 unassigned";
  std::snprintf(line, sizeof line, ", sideband BAR 0x%08X, LPC decode 0x%08X", chipset.sidebandBar, chipset.lpcDecode);
  text += line;
  if (!platform.superIo.present) text += ", no Super I/O";
  if (!platform.log.present) text += ", no log device";
  if (!platform.log.areaPresent) text += ", no log area";
  if (platform.log.pathPreset) text += ", log path preset";
  std::snprintf(line, sizeof line, ", log presence 0x%08X index 0x%X", platform.log.presenceWord,
                platform.log.writeIndex);
  text += line;
  for (size_t i = 0; i < platform.uarts.size(); ++i) {
    const auto& uart = platform.uarts[i];
    if (!uart.present) text += ", UART " + std::to_string(i) + " absent";
    if (uart.preInitialized) text += ", UART " + std::to_string(i) + " left initialised";
  }
  if (!smmCore.smmBase2Present) text += ", no SMM Base2";
  if (!smmCore.smmAccess2Present) text += ", no SMM Access2";
  if (!smmCore.hobListInConfigurationTable) text += ", no HOB list entry";
  if (anyUartStuck()) text += ", a UART stuck";
  return text;
}

void failInvariant(const std::string& reason, const LoadCase& load) {
  std::fprintf(stderr, "fuzz invariant broken: %s (%s)\n", reason.c_str(), load.summary().c_str());
  std::abort();
}

}  // namespace fuzz
