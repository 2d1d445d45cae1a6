/*
 * Models the firmware that an SMM module sees when it loads: tables and protocols laid out in
 * simulated memory, and the services behind their function pointers. The constructor checks the
 * SMRAM layout; build() must then run before services are called, since it writes the tables,
 * fills bootHandles_ and sets up the boot pool. A service call goes through serve(), which counts
 * and logs it and may return a configured fault in place of the real work. Calls that break a
 * service's rules are also noted by refuse(). The boot and SMRAM pools share one allocator but
 * keep separate state.
 */
#include "sim/SmmCore.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace sim {
namespace {

// Layouts of the platform structures the model writes (x64).
namespace layout {
constexpr uint64_t kHeaderSignature = 0x00, kHeaderRevision = 0x08, kHeaderSize = 0x0C, kHeaderCrc32 = 0x10;
constexpr uint64_t kTableHeaderBytes = 24;

constexpr uint64_t kSystemTableBytes = 0x78;
constexpr uint64_t kStFirmwareVendor = 0x18, kStFirmwareRevision = 0x20;
constexpr uint64_t kStRuntimeServices = 0x58, kStBootServices = 0x60;
constexpr uint64_t kStNumberOfTableEntries = 0x68, kStConfigurationTable = 0x70;

constexpr uint64_t kBootServicesBytes = 0x178;
constexpr uint64_t kBsAllocatePool = 0x40, kBsFreePool = 0x48, kBsHandleProtocol = 0x98;
constexpr uint64_t kBsReserved = 0xA0, kBsLocateProtocol = 0x140;

constexpr uint64_t kRuntimeServicesBytes = 0x88;
constexpr uint64_t kConfigurationEntryBytes = 24, kConfigurationVendorTable = 16;

constexpr uint64_t kSmstBytes = 0xF0;
constexpr uint64_t kSmstFirmwareVendor = 0x18, kSmstFirmwareRevision = 0x20;
constexpr uint64_t kSmstAllocatePool = 0x50, kSmstFreePool = 0x58;
constexpr uint64_t kSmstCurrentlyExecutingCpu = 0x78, kSmstNumberOfCpus = 0x80;
constexpr uint64_t kSmstInstallProtocolInterface = 0xA8;

constexpr uint64_t kSmmBase2Bytes = 0x10, kSmmBase2InSmm = 0x00, kSmmBase2GetSmstLocation = 0x08;
constexpr uint64_t kSmmAccess2Bytes = 0x28;
constexpr uint64_t kSmmAccess2Open = 0x00, kSmmAccess2Close = 0x08, kSmmAccess2Lock = 0x10;
// The two state fields are single bytes, so they sit side by side, and padding brings the
// structure to 0x28.
constexpr uint64_t kSmmAccess2GetCapabilities = 0x18, kSmmAccess2LockState = 0x20, kSmmAccess2OpenState = 0x21;

constexpr uint64_t kLoadedImageBytes = 0x60;
constexpr uint64_t kLiRevision = 0x00, kLiSystemTable = 0x10, kLiImageBase = 0x40, kLiImageSize = 0x48;
constexpr uint64_t kLiImageCodeType = 0x50, kLiImageDataType = 0x54, kLiUnload = 0x58;

constexpr uint64_t kSmramDescriptorBytes = 32;
constexpr uint64_t kHandleRecordBytes = 0x10;  // boot handles: a small record each, like firmware's
}  // namespace layout

constexpr uint64_t kSystemTableSignature = 0x5453595320494249ull;   // "IBI SYST"
constexpr uint64_t kBootServicesSignature = 0x56524553544f4f42ull;  // "BOOTSERV"
constexpr uint64_t kRuntimeServicesSignature = 0x56524553544e5552ull;  // "RUNTSERV"
constexpr uint64_t kSmstSignature = 0x54534D53ull;                  // "SMST"
constexpr uint32_t kSmstRevision = (1u << 16) | 70;                 // PI 1.7
constexpr uint32_t kLoadedImageRevision = 0x1000;
constexpr uint32_t kFirmwareRevision = 0x00010000;
constexpr char16_t kFirmwareVendor[] = u"Sim";

constexpr uint64_t kPoolAlignment = 16;
constexpr uint8_t kFreshPoolByte = 0xAF;  // new blocks are not zero: a reader of unwritten bytes shows
constexpr uint64_t kBootAlignment = 16;

// Rounds up to a multiple: with alignment 16, 20 gives 32 and 32 stays 32. A value within 15 of
// 2^64 wraps and gives 0, which poolAllocate() tests for.
uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// Bitwise CRC-32 with the reflected polynomial, the checksum that UEFI table headers use.
uint32_t crc32(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : bytes) {
    crc ^= byte;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}


}  // namespace

const char* serviceName(Service service) {
  switch (service) {
    case Service::LocateProtocol: return "LocateProtocol";
    case Service::HandleProtocol: return "HandleProtocol";
    case Service::BootAllocatePool: return "BootAllocatePool";
    case Service::BootFreePool: return "BootFreePool";
    case Service::SmmAllocatePool: return "SmmAllocatePool";
    case Service::SmmFreePool: return "SmmFreePool";
    case Service::SmmInstallProtocolInterface: return "SmmInstallProtocolInterface";
    case Service::SmmBase2InSmm: return "SmmBase2InSmm";
    case Service::SmmBase2GetSmstLocation: return "SmmBase2GetSmstLocation";
    case Service::SmmAccess2Open: return "SmmAccess2Open";
    case Service::SmmAccess2Close: return "SmmAccess2Close";
    case Service::SmmAccess2Lock: return "SmmAccess2Lock";
    case Service::SmmAccess2GetCapabilities: return "SmmAccess2GetCapabilities";
    case Service::Unexpected: return "Unexpected";
  }
  return "?";
}

std::optional<Service> serviceFromName(const std::string& name) {
  // Relies on the enumerators running upward from 0 with Unexpected last; one placed after it
  // would not be found.
  for (int i = 0; i <= static_cast<int>(Service::Unexpected); ++i) {
    auto service = static_cast<Service>(i);
    if (name == serviceName(service)) return service;
  }
  return std::nullopt;
}

SmmCore::SmmCore(Memory& memory, SmmLayout layout, SmmCoreConfig config)
    : memory_(memory), layout_(layout), config_(std::move(config)) {
  // Subtracts only after the comparisons, so a base and size near the top of the address space
  // cannot wrap and pass. A region of 0x800 bytes at 0x1800 fits in 0x1000 bytes at 0x1000: its
  // offset 0x800 is no more than 0x1000 - 0x800.
  auto inside = [](uint64_t base, uint64_t size, uint64_t outerBase, uint64_t outerSize) {
    return base >= outerBase && size <= outerSize && base - outerBase <= outerSize - size;
  };
  if (!inside(layout_.poolBase, layout_.poolSize, layout_.smramBase, layout_.smramSize) ||
      !inside(layout_.smstBase, layout::kSmstBytes, layout_.smramBase, layout_.smramSize)) {
    throw std::invalid_argument("SmmLayout: the pool and the SMST must lie inside SMRAM");
  }
  // Half-open ranges overlap when each starts before the other ends, so an SMST that begins
  // exactly at the pool's end is accepted.
  bool smstInPool = layout_.smstBase < layout_.poolBase + layout_.poolSize &&
                    layout_.poolBase < layout_.smstBase + layout::kSmstBytes;
  if (smstInPool) throw std::invalid_argument("SmmLayout: the SMST overlaps the pool");
  smramPool_.base = layout_.poolBase;
  smramPool_.size = layout_.poolSize;
  // An empty pool gets no range at all, so requests on it run out of resources.
  if (layout_.poolSize) smramPool_.freeRanges[layout_.poolBase] = layout_.poolSize;
}

// ---- layout of the tables ----

uint64_t SmmCore::carveBoot(uint64_t size) {
  // Boot memory is handed out from bottom to top and not given back. With bootNext_ at 0x1008, a
  // 16-byte request lands at 0x1010 and moves bootNext_ to 0x1020.
  uint64_t address = alignUp(bootNext_, kBootAlignment);
  if (address + size > layout_.bootBase + layout_.bootSize) {
    throw std::length_error("SmmLayout: boot-services memory too small for the tables and the HOB list");
  }
  bootNext_ = address + size;
  // Cleared here, so fields that the table builders do not set read as zero.
  std::vector<uint8_t> zero(size, 0);
  if (size) memory_.write(address, zero.data(), size);
  return address;
}

// Call this after the last store to a table. The CRC covers as many bytes as the header's size
// field says, so that field must already be set, and a later change to the table makes the
// checksum stale.
void SmmCore::sealTable(uint64_t table) {
  uint32_t size = memory_.load<uint32_t>(table + layout::kHeaderSize);
  // The checksum is defined over the table with its own CRC field at zero.
  memory_.store<uint32_t>(table + layout::kHeaderCrc32, 0);
  memory_.store<uint32_t>(table + layout::kHeaderCrc32, crc32(memory_.bytes(table, size)));
}

void SmmCore::build(const ServiceEntries& entries) {
  // A second build() starts boot memory over, while the call log, the SMM handles and the SMRAM
  // pool keep what they hold.
  bootNext_ = layout_.bootBase;
  bootHandles_.clear();
  // Must come first: it sets vendor_, hobList_ and loadedImage_, which the later builders use.
  buildProtocols(entries);
  buildSystemTable(entries);
  buildSmst(entries);

  // Whatever boot memory is left serves the boot-services pool.
  uint64_t poolBase = alignUp(bootNext_, kPoolAlignment);
  uint64_t end = layout_.bootBase + layout_.bootSize;
  bootPool_ = Pool{};
  bootPool_.base = poolBase;
  // Rounding up can push the base to the end or past it; the test keeps the unsigned subtraction
  // from wrapping.
  bootPool_.size = poolBase < end ? end - poolBase : 0;
  if (bootPool_.size) bootPool_.freeRanges[poolBase] = bootPool_.size;
}

void SmmCore::buildProtocols(const ServiceEntries& entries) {
  vendor_ = carveBoot(sizeof kFirmwareVendor);
  memory_.write(vendor_, kFirmwareVendor, sizeof kFirmwareVendor);

  imageHandle_ = carveBoot(layout::kHandleRecordBytes);
  // Only reserved here; buildSystemTable() fills it in once the system table has an address.
  loadedImage_ = carveBoot(layout::kLoadedImageBytes);
  bootHandles_.push_back({imageHandle_, {{guids::loadedImage(), loadedImage_}}});

  platformHandle_ = carveBoot(layout::kHandleRecordBytes);
  HandleRecord platform{platformHandle_, {}};
  // A protocol that the configuration leaves out gets no entry on the handle, so locateProtocol()
  // answers not found.
  smmBase2_ = smmAccess2_ = 0;
  if (config_.smmBase2Present) {
    smmBase2_ = carveBoot(layout::kSmmBase2Bytes);
    memory_.store<uint64_t>(smmBase2_ + layout::kSmmBase2InSmm, entries.smmBase2InSmm);
    memory_.store<uint64_t>(smmBase2_ + layout::kSmmBase2GetSmstLocation, entries.smmBase2GetSmstLocation);
    platform.protocols.push_back({guids::smmBase2(), smmBase2_});
  }
  if (config_.smmAccess2Present) {
    smmAccess2_ = carveBoot(layout::kSmmAccess2Bytes);
    memory_.store<uint64_t>(smmAccess2_ + layout::kSmmAccess2Open, entries.smmAccess2Open);
    memory_.store<uint64_t>(smmAccess2_ + layout::kSmmAccess2Close, entries.smmAccess2Close);
    memory_.store<uint64_t>(smmAccess2_ + layout::kSmmAccess2Lock, entries.smmAccess2Lock);
    memory_.store<uint64_t>(smmAccess2_ + layout::kSmmAccess2GetCapabilities, entries.smmAccess2GetCapabilities);
    // Taken from the flags, so a rebuild shows the current lock and open state.
    memory_.store<uint8_t>(smmAccess2_ + layout::kSmmAccess2LockState, smramLocked_);
    memory_.store<uint8_t>(smmAccess2_ + layout::kSmmAccess2OpenState, smramOpen_);
    platform.protocols.push_back({guids::smmAccess2(), smmAccess2_});
  }
  if (!platform.protocols.empty()) bootHandles_.push_back(platform);

  std::vector<uint8_t> hobs = config_.hobList;
  if (hobs.empty()) hobs = {0xFF, 0xFF, 0x08, 0x00, 0, 0, 0, 0};  // end of list
  hobList_ = carveBoot(hobs.size());
  memory_.write(hobList_, hobs.data(), hobs.size());
}

void SmmCore::buildSystemTable(const ServiceEntries& entries) {
  systemTable_ = carveBoot(layout::kSystemTableBytes);
  bootServices_ = carveBoot(layout::kBootServicesBytes);
  runtimeServices_ = carveBoot(layout::kRuntimeServicesBytes);

  std::vector<ConfigurationEntry> tables = config_.otherConfigurationTables;
  if (config_.hobListInConfigurationTable) tables.push_back({guids::hobList(), hobList_});
  // With no entries the table pointer is null, to go with the count of 0 in the system table.
  configurationTable_ = tables.empty() ? 0 : carveBoot(tables.size() * layout::kConfigurationEntryBytes);
  for (size_t i = 0; i < tables.size(); ++i) {
    // An entry is 24 bytes, the GUID in the first 16 and the table address in the last 8, so entry
    // 2 starts at offset 48.
    uint64_t entry = configurationTable_ + i * layout::kConfigurationEntryBytes;
    memory_.write(entry, tables[i].guid.bytes.data(), 16);
    memory_.store<uint64_t>(entry + layout::kConfigurationVendorTable, tables[i].table);
  }

  // Slots first point at the unexpected handler, then the modelled services replace theirs. In the
  // other order this fill would overwrite them.
  for (uint64_t slot = layout::kTableHeaderBytes; slot < layout::kBootServicesBytes; slot += 8) {
    memory_.store<uint64_t>(bootServices_ + slot, entries.unexpected);
  }
  memory_.store<uint64_t>(bootServices_ + layout::kBsAllocatePool, entries.bootAllocatePool);
  memory_.store<uint64_t>(bootServices_ + layout::kBsFreePool, entries.bootFreePool);
  memory_.store<uint64_t>(bootServices_ + layout::kBsHandleProtocol, entries.handleProtocol);
  memory_.store<uint64_t>(bootServices_ + layout::kBsReserved, 0);
  memory_.store<uint64_t>(bootServices_ + layout::kBsLocateProtocol, entries.locateProtocol);
  memory_.store<uint64_t>(bootServices_ + layout::kHeaderSignature, kBootServicesSignature);
  memory_.store<uint32_t>(bootServices_ + layout::kHeaderRevision, config_.systemTableRevision);
  memory_.store<uint32_t>(bootServices_ + layout::kHeaderSize, layout::kBootServicesBytes);
  sealTable(bootServices_);

  // No runtime service is modelled, so all (0x88 - 0x18) / 8 = 14 slots stay on the unexpected
  // handler.
  for (uint64_t slot = layout::kTableHeaderBytes; slot < layout::kRuntimeServicesBytes; slot += 8) {
    memory_.store<uint64_t>(runtimeServices_ + slot, entries.unexpected);
  }
  memory_.store<uint64_t>(runtimeServices_ + layout::kHeaderSignature, kRuntimeServicesSignature);
  memory_.store<uint32_t>(runtimeServices_ + layout::kHeaderRevision, config_.systemTableRevision);
  memory_.store<uint32_t>(runtimeServices_ + layout::kHeaderSize, layout::kRuntimeServicesBytes);
  sealTable(runtimeServices_);

  memory_.store<uint64_t>(systemTable_ + layout::kHeaderSignature, kSystemTableSignature);
  memory_.store<uint32_t>(systemTable_ + layout::kHeaderRevision, config_.systemTableRevision);
  memory_.store<uint32_t>(systemTable_ + layout::kHeaderSize, layout::kSystemTableBytes);
  memory_.store<uint64_t>(systemTable_ + layout::kStFirmwareVendor, vendor_);
  memory_.store<uint32_t>(systemTable_ + layout::kStFirmwareRevision, kFirmwareRevision);
  memory_.store<uint64_t>(systemTable_ + layout::kStRuntimeServices, runtimeServices_);
  memory_.store<uint64_t>(systemTable_ + layout::kStBootServices, bootServices_);
  memory_.store<uint64_t>(systemTable_ + layout::kStNumberOfTableEntries, tables.size());
  memory_.store<uint64_t>(systemTable_ + layout::kStConfigurationTable, configurationTable_);
  // This CRC covers the pointers stored above, not the contents of the tables they lead to.
  sealTable(systemTable_);

  memory_.store<uint32_t>(loadedImage_ + layout::kLiRevision, kLoadedImageRevision);
  memory_.store<uint64_t>(loadedImage_ + layout::kLiSystemTable, systemTable_);
  memory_.store<uint64_t>(loadedImage_ + layout::kLiImageBase, config_.imageBase);
  memory_.store<uint64_t>(loadedImage_ + layout::kLiImageSize, config_.imageSize);
  memory_.store<uint32_t>(loadedImage_ + layout::kLiImageCodeType, efi::kRuntimeServicesCode);
  memory_.store<uint32_t>(loadedImage_ + layout::kLiImageDataType, efi::kRuntimeServicesData);
  memory_.store<uint64_t>(loadedImage_ + layout::kLiUnload, config_.loadedImageUnload);
}

void SmmCore::buildSmst(const ServiceEntries& entries) {
  // The SMST has a fixed place in SMRAM and does not come from carveBoot(), so it has to be
  // cleared here.
  uint64_t smst = layout_.smstBase;
  std::vector<uint8_t> zero(layout::kSmstBytes, 0);
  memory_.write(smst, zero.data(), zero.size());
  memory_.store<uint64_t>(smst + layout::kHeaderSignature, kSmstSignature);
  memory_.store<uint32_t>(smst + layout::kHeaderRevision, kSmstRevision);
  memory_.store<uint32_t>(smst + layout::kHeaderSize, layout::kSmstBytes);
  memory_.store<uint64_t>(smst + layout::kSmstFirmwareVendor, vendor_);
  memory_.store<uint32_t>(smst + layout::kSmstFirmwareRevision, kFirmwareRevision);
  // Every service slot from SmmInstallConfigurationTable on, except the data fields.
  for (uint64_t slot = 0x28; slot < layout::kSmstBytes; slot += 8) {
    // Slots 0x78 to 0xA0 hold data, not functions. They stay zero apart from the processor count
    // set below.
    bool dataField = slot >= layout::kSmstCurrentlyExecutingCpu && slot < layout::kSmstInstallProtocolInterface;
    if (!dataField) memory_.store<uint64_t>(smst + slot, entries.unexpected);
  }
  memory_.store<uint64_t>(smst + layout::kSmstAllocatePool, entries.smmAllocatePool);
  memory_.store<uint64_t>(smst + layout::kSmstFreePool, entries.smmFreePool);
  memory_.store<uint64_t>(smst + layout::kSmstNumberOfCpus, 1);
  memory_.store<uint64_t>(smst + layout::kSmstInstallProtocolInterface, entries.smmInstallProtocolInterface);
  sealTable(smst);
}

// ---- bookkeeping ----

template <class Body>
uint64_t SmmCore::serve(Service service, std::vector<uint64_t> args, Body body) {
  // Counted before the fault check, so faulted calls use up a number too: a fault with call 2 hits
  // the second call of its service.
  unsigned call = ++callCounts_[service];
  for (const auto& fault : config_.faults) {
    if (fault.service == service && fault.call == call) {
      // The body is skipped, so the service changes no state and writes no output parameter.
      calls_.push_back({service, std::move(args), fault.status, true});
      return fault.status;
    }
  }
  // Recorded before the body runs, so a call that re-enters the model keeps its order.
  size_t index = calls_.size();
  calls_.push_back({service, std::move(args), 0, false});
  uint64_t status = body();
  // Looked up by index, since a nested call may have grown calls_ and moved its elements.
  calls_[index].status = status;
  return status;
}

// For calls that break a service's rules. Ordinary failures, such as a missing protocol or a full
// pool, return their status directly and leave violations_ alone.
uint64_t SmmCore::refuse(Service service, const std::string& why, uint64_t status) {
  violations_.push_back(std::string(serviceName(service)) + ": " + why);
  return status;
}

unsigned SmmCore::callCount(Service service) const {
  auto it = callCounts_.find(service);
  return it == callCounts_.end() ? 0 : it->second;
}

std::optional<Guid> SmmCore::readGuid(uint64_t address) const {
  // Only a null pointer gives an empty result, which the services turn into an invalid-parameter
  // refusal.
  if (address == 0) return std::nullopt;
  Guid guid;
  memory_.read(address, guid.bytes.data(), guid.bytes.size());
  return guid;
}

// The first match in handle order wins. When nothing matches, interface is left untouched.
const HandleRecord* SmmCore::findBootProtocol(const Guid& guid, uint64_t& interface) const {
  for (const auto& record : bootHandles_) {
    for (const auto& protocol : record.protocols) {
      if (protocol.guid == guid) {
        interface = protocol.interface;
        return &record;
      }
    }
  }
  return nullptr;
}

// The pointer is good only until smmHandles_ grows, so use it before adding a record.
HandleRecord* SmmCore::findSmmHandle(uint64_t handle) {
  for (auto& record : smmHandles_) {
    if (record.handle == handle) return &record;
  }
  return nullptr;
}

std::vector<HandleRecord> SmmCore::handles() const { return smmHandles_; }

std::vector<PoolBlock> SmmCore::liveSmramPool() const {
  std::vector<PoolBlock> out;
  for (const auto& [address, block] : smramPool_.live) out.push_back(block);
  return out;
}

std::vector<PoolBlock> SmmCore::liveBootPool() const {
  std::vector<PoolBlock> out;
  for (const auto& [address, block] : bootPool_.live) out.push_back(block);
  return out;
}

// ---- pools ----

std::optional<uint64_t> SmmCore::poolAllocate(Pool& pool, uint64_t size, uint32_t poolType) {
  // A zero-byte request still gets a block of its own, so its address is unique.
  uint64_t need = alignUp(std::max<uint64_t>(size, 1), kPoolAlignment);
  // A size of 0xFFFFFFFFFFFFFFF8 rounds to 0, and without this test it would match any free range.
  if (need < size) return std::nullopt;  // wrapped
  // First fit: the lowest range that is large enough is cut from its front. A 20-byte request
  // needs 32, so a range of 0x100 at 0x1000 yields the block 0x1000 and leaves 0xE0 at 0x1020.
  for (auto it = pool.freeRanges.begin(); it != pool.freeRanges.end(); ++it) {
    // Copies, because both values are still needed after erase(it).
    auto [address, rangeSize] = *it;
    if (rangeSize < need) continue;
    pool.freeRanges.erase(it);
    if (rangeSize > need) pool.freeRanges[address + need] = rangeSize - need;
    pool.live[address] = {address, size, poolType};
    // The freed set feeds the double-free message, and an address in use again no longer belongs
    // there.
    pool.freed.erase(address);
    // Counts the requested bytes, not the rounded ones; poolFree() subtracts the same figure.
    pool.inUse += size;
    pool.peak = std::max(pool.peak, pool.inUse);
    return address;
  }
  return std::nullopt;
}

std::optional<PoolBlock> SmmCore::poolFree(Pool& pool, uint64_t address) {
  auto it = pool.live.find(address);
  // Only the exact start of a live block is accepted; a pointer into the middle of one fails and
  // changes nothing.
  if (it == pool.live.end()) return std::nullopt;
  PoolBlock block = it->second;
  pool.live.erase(it);
  pool.freed.insert(address);
  pool.inUse -= block.size;
  // The block keeps the requested size, so the rounding from poolAllocate() is repeated to recover
  // the span it took.
  uint64_t start = address, length = alignUp(std::max<uint64_t>(block.size, 1), kPoolAlignment);
  // Neighbours are joined so that no two free ranges touch. Freeing 0x20 bytes at 0x1020, between
  // free ranges of 0x20 at 0x1000 and 0xC0 at 0x1040, leaves one range of 0x100 at 0x1000.
  auto next = pool.freeRanges.find(start + length);
  if (next != pool.freeRanges.end()) {
    length += next->second;
    pool.freeRanges.erase(next);
  }
  auto after = pool.freeRanges.lower_bound(start);
  if (after != pool.freeRanges.begin()) {
    // The nearest free range below; it is joined only if it ends exactly at start, as a live block
    // may lie between.
    auto before = std::prev(after);
    if (before->first + before->second == start) {
      start = before->first;
      length += before->second;
      pool.freeRanges.erase(before);
    }
  }
  pool.freeRanges[start] = length;
  return block;
}

// ---- boot services ----

uint64_t SmmCore::locateProtocol(uint64_t guid, uint64_t registration, uint64_t interfaceOut) {
  // Searches boot handles only, so protocols installed through smmInstallProtocolInterface() are
  // not found here.
  return serve(Service::LocateProtocol, {guid, registration, interfaceOut}, [&]() -> uint64_t {
    constexpr Service kSelf = Service::LocateProtocol;
    auto wanted = readGuid(guid);
    if (!wanted) return refuse(kSelf, "null protocol GUID", efi::kInvalidParameter);
    if (interfaceOut == 0) return refuse(kSelf, "null interface pointer", efi::kInvalidParameter);
    // No notification was ever registered, so no registration key can be valid.
    if (registration != 0) {
      memory_.store<uint64_t>(interfaceOut, 0);
      return refuse(kSelf, "registration key " + hex(registration) + " was never handed out", efi::kNotFound);
    }
    uint64_t interface = 0;
    // A missing protocol is a normal answer: the output becomes null and no violation is noted.
    if (!findBootProtocol(*wanted, interface)) {
      memory_.store<uint64_t>(interfaceOut, 0);
      return efi::kNotFound;
    }
    memory_.store<uint64_t>(interfaceOut, interface);
    return efi::kSuccess;
  });
}

uint64_t SmmCore::handleProtocol(uint64_t handle, uint64_t guid, uint64_t interfaceOut) {
  return serve(Service::HandleProtocol, {handle, guid, interfaceOut}, [&]() -> uint64_t {
    constexpr Service kSelf = Service::HandleProtocol;
    auto wanted = readGuid(guid);
    if (!wanted) return refuse(kSelf, "null protocol GUID", efi::kInvalidParameter);
    if (interfaceOut == 0) return refuse(kSelf, "null interface pointer", efi::kInvalidParameter);
    // Cleared up front, so both failure paths below leave a null interface behind.
    memory_.store<uint64_t>(interfaceOut, 0);
    auto record = std::find_if(bootHandles_.begin(), bootHandles_.end(),
                               [&](const HandleRecord& r) { return r.handle == handle; });
    if (record == bootHandles_.end()) return refuse(kSelf, "unknown handle " + hex(handle), efi::kInvalidParameter);
    for (const auto& protocol : record->protocols) {
      if (protocol.guid == *wanted) {
        memory_.store<uint64_t>(interfaceOut, protocol.interface);
        return efi::kSuccess;
      }
    }
    // The handle exists but lacks the protocol, which is a normal answer, unlike an unknown
    // handle.
    return efi::kUnsupported;
  });
}

uint64_t SmmCore::bootAllocatePool(uint64_t poolType, uint64_t size, uint64_t bufferOut) {
  return serve(Service::BootAllocatePool, {poolType, size, bufferOut}, [&]() -> uint64_t {
    constexpr Service kSelf = Service::BootAllocatePool;
    // Accepts the standard types apart from conventional and persistent memory, plus the range
    // from kOemReservedFirst up to 32 bits. That upper bound keeps the cast to uint32_t below from
    // losing bits.
    bool validType = (poolType < efi::kMaxMemoryType && poolType != efi::kConventionalMemory &&
                      poolType != efi::kPersistentMemory) ||
                     (poolType >= efi::kOemReservedFirst && poolType <= 0xFFFFFFFFull);
    if (!validType) return refuse(kSelf, "pool type " + hex(poolType), efi::kInvalidParameter);
    if (bufferOut == 0) return refuse(kSelf, "null buffer pointer", efi::kInvalidParameter);
    auto address = poolAllocate(bootPool_, size, static_cast<uint32_t>(poolType));
    if (!address) return efi::kOutOfResources;
    memory_.store<uint64_t>(bufferOut, *address);
    return efi::kSuccess;
  });
}

uint64_t SmmCore::bootFreePool(uint64_t buffer) {
  return serve(Service::BootFreePool, {buffer}, [&]() -> uint64_t {
    constexpr Service kSelf = Service::BootFreePool;
    bool again = bootPool_.freed.count(buffer) != 0;
    if (!poolFree(bootPool_, buffer)) {
      // Comparing first keeps the subtraction from wrapping. The result only changes the wording
      // of the violation; the status is the same in all three cases.
      bool inSmram = buffer >= layout_.smramBase && buffer - layout_.smramBase < layout_.smramSize;
      return refuse(kSelf,
                    (again ? "double free of " : inSmram ? "SMRAM buffer " : "unknown buffer ") + hex(buffer),
                    efi::kInvalidParameter);
    }
    return efi::kSuccess;
  });
}

// ---- SMM services ----

uint64_t SmmCore::smmAllocatePool(uint64_t poolType, uint64_t size, uint64_t bufferOut) {
  return serve(Service::SmmAllocatePool, {poolType, size, bufferOut}, [&]() -> uint64_t {
    constexpr Service kSelf = Service::SmmAllocatePool;
    // Just the two runtime types are accepted here, far fewer than in bootAllocatePool().
    if (poolType != efi::kRuntimeServicesCode && poolType != efi::kRuntimeServicesData) {
      return refuse(kSelf, "pool type " + hex(poolType) + " is not SMRAM pool", efi::kInvalidParameter);
    }
    if (bufferOut == 0) return refuse(kSelf, "null buffer pointer", efi::kInvalidParameter);
    auto address = poolAllocate(smramPool_, size, static_cast<uint32_t>(poolType));
    if (!address) return efi::kOutOfResources;
    // Built only after the allocation succeeded, so a request larger than the pool never sizes
    // this vector. The fill covers the requested bytes, not the padding.
    std::vector<uint8_t> fresh(size, kFreshPoolByte);
    if (size) memory_.write(*address, fresh.data(), size);
    memory_.store<uint64_t>(bufferOut, *address);
    return efi::kSuccess;
  });
}

uint64_t SmmCore::smmFreePool(uint64_t buffer) {
  return serve(Service::SmmFreePool, {buffer}, [&]() -> uint64_t {
    constexpr Service kSelf = Service::SmmFreePool;
    bool again = smramPool_.freed.count(buffer) != 0;
    auto block = poolFree(smramPool_, buffer);
    if (!block) {
      return refuse(kSelf, (again ? "double free of " : "unknown buffer ") + hex(buffer), efi::kInvalidParameter);
    }
    // Keeps the details of the released block, which has already left the live set.
    smramFrees_.push_back(*block);
    return efi::kSuccess;
  });
}

uint64_t SmmCore::smmInstallProtocolInterface(uint64_t handleInOut, uint64_t guid, uint64_t interfaceType,
                                              uint64_t interface) {
  return serve(Service::SmmInstallProtocolInterface, {handleInOut, guid, interfaceType, interface},
               [&]() -> uint64_t {
    constexpr Service kSelf = Service::SmmInstallProtocolInterface;
    if (handleInOut == 0) return refuse(kSelf, "null handle pointer", efi::kInvalidParameter);
    auto protocol = readGuid(guid);
    if (!protocol) return refuse(kSelf, "null protocol GUID", efi::kInvalidParameter);
    if (interfaceType != 0) {
      return refuse(kSelf, "interface type " + hex(interfaceType) + " is not native", efi::kInvalidParameter);
    }
    uint64_t handle = memory_.load<uint64_t>(handleInOut);
    // Zero asks for a new handle, which is written back to the caller. Any other value must name a
    // handle created here earlier.
    if (handle == 0) {
      // The shift leaves the low four bits to the tag: a count of 2 contributes 0x20.
      handle = kSmmHandleTag | (nextSmmHandle_++ << 4);
      smmHandles_.push_back({handle, {{*protocol, interface}}});
      memory_.store<uint64_t>(handleInOut, handle);
      return efi::kSuccess;
    }
    HandleRecord* record = findSmmHandle(handle);
    if (!record) return refuse(kSelf, "handle " + hex(handle) + " was never created", efi::kInvalidParameter);
    // A handle carries a GUID at most once, but the same GUID may sit on several handles.
    for (const auto& installed : record->protocols) {
      if (installed.guid == *protocol) {
        return refuse(kSelf, guidName(*protocol) + " is already on handle " + hex(handle), efi::kInvalidParameter);
      }
    }
    record->protocols.push_back({*protocol, interface});
    return efi::kSuccess;
  });
}

uint64_t SmmCore::smmBase2InSmm(uint64_t self, uint64_t inSmramOut) {
  return serve(Service::SmmBase2InSmm, {self, inSmramOut}, [&]() -> uint64_t {
    if (self != smmBase2_ || inSmramOut == 0) {
      return refuse(Service::SmmBase2InSmm, "bad This or null result pointer", efi::kInvalidParameter);
    }
    // The SMM core runs the module's entry point inside SMRAM.
    memory_.store<uint8_t>(inSmramOut, 1);
    return efi::kSuccess;
  });
}

uint64_t SmmCore::smmBase2GetSmstLocation(uint64_t self, uint64_t smstOut) {
  return serve(Service::SmmBase2GetSmstLocation, {self, smstOut}, [&]() -> uint64_t {
    if (self != smmBase2_ || smstOut == 0) {
      return refuse(Service::SmmBase2GetSmstLocation, "bad This or null result pointer", efi::kInvalidParameter);
    }
    memory_.store<uint64_t>(smstOut, layout_.smstBase);
    return efi::kSuccess;
  });
}

// Exactly one of open and closed is reported, locked is added when it applies, and cacheable is
// always present.
uint64_t SmmCore::smramRegionState() const {
  return (smramOpen_ ? efi::kSmramOpen : efi::kSmramClosed) | (smramLocked_ ? efi::kSmramLocked : 0) |
         efi::kSmramCacheable;
}

uint64_t SmmCore::smmAccess2Open(uint64_t self) {
  return serve(Service::SmmAccess2Open, {self}, [&]() -> uint64_t {
    if (self != smmAccess2_) return refuse(Service::SmmAccess2Open, "bad This", efi::kInvalidParameter);
    if (smramLocked_) return efi::kDeviceError;  // a locked SMRAM stays closed until reset
    smramOpen_ = true;
    // The flag and this byte must change together: a caller can read the byte straight from the
    // protocol, while smmAccess2GetCapabilities() reports from the flags.
    memory_.store<uint8_t>(smmAccess2_ + layout::kSmmAccess2OpenState, 1);
    return efi::kSuccess;
  });
}

uint64_t SmmCore::smmAccess2Close(uint64_t self) {
  return serve(Service::SmmAccess2Close, {self}, [&]() -> uint64_t {
    if (self != smmAccess2_) return refuse(Service::SmmAccess2Close, "bad This", efi::kInvalidParameter);
    // There is no lock or state check, so closing also succeeds when SMRAM is locked or already
    // closed.
    smramOpen_ = false;
    memory_.store<uint8_t>(smmAccess2_ + layout::kSmmAccess2OpenState, 0);
    return efi::kSuccess;
  });
}

uint64_t SmmCore::smmAccess2Lock(uint64_t self) {
  return serve(Service::SmmAccess2Lock, {self}, [&]() -> uint64_t {
    if (self != smmAccess2_) return refuse(Service::SmmAccess2Lock, "bad This", efi::kInvalidParameter);
    // Locking while open changes nothing and adds no violation; the caller has to close first and
    // call again.
    if (smramOpen_) return efi::kDeviceError;  // only a closed SMRAM can be locked
    smramLocked_ = true;
    memory_.store<uint8_t>(smmAccess2_ + layout::kSmmAccess2LockState, 1);
    return efi::kSuccess;
  });
}

uint64_t SmmCore::smmAccess2GetCapabilities(uint64_t self, uint64_t sizeInOut, uint64_t map) {
  return serve(Service::SmmAccess2GetCapabilities, {self, sizeInOut, map}, [&]() -> uint64_t {
    constexpr Service kSelf = Service::SmmAccess2GetCapabilities;
    if (self != smmAccess2_) return refuse(kSelf, "bad This", efi::kInvalidParameter);
    if (sizeInOut == 0) return refuse(kSelf, "null size pointer", efi::kInvalidParameter);
    uint64_t given = memory_.load<uint64_t>(sizeInOut);
    memory_.store<uint64_t>(sizeInOut, layout::kSmramDescriptorBytes);
    // Tested before map, so a size query may pass a null map: a size of 0 comes back as 32 with
    // buffer too small, and a second call with 32 gets the descriptor.
    if (given < layout::kSmramDescriptorBytes) return efi::kBufferTooSmall;
    if (map == 0) return refuse(kSelf, "null map with a non-zero size", efi::kInvalidParameter);
    // SMRAM is reported as one region: physical start, CPU start, size and state, four 8-byte
    // values that make up the 32 bytes.
    uint64_t descriptor[4] = {layout_.smramBase, layout_.smramBase, layout_.smramSize, smramRegionState()};
    memory_.write(map, descriptor, sizeof descriptor);
    return efi::kSuccess;
  });
}

uint64_t SmmCore::unexpected() {
  // The unmodelled slots share this one entry, so the log shows that such a call happened but not
  // which slot it used.
  return serve(Service::Unexpected, {}, [&]() -> uint64_t {
    return refuse(Service::Unexpected, "a service slot the module has no business calling", efi::kUnsupported);
  });
}

}  // namespace sim
