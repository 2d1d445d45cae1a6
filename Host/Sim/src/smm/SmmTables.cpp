// Lays out the tables and protocol structures the module starts from, in boot-services
// memory (and the SMST in SMRAM), each service's entry in the slot its table row names.
#include <array>
#include <stdexcept>

#include "SmmStructures.h"
#include "sim/smm/SmmCore.h"
#include "uefi/KnownGuids.h"

namespace sim {
namespace {

namespace st = structures;

// Stored little-endian, so the lowest byte is the first character: 0x49 is the "I" that opens "IBI
// SYST".
constexpr uint64_t kSystemTableSignature = 0x5453595320494249ull;      // "IBI SYST"
constexpr uint64_t kBootServicesSignature = 0x56524553544f4f42ull;     // "BOOTSERV"
constexpr uint64_t kRuntimeServicesSignature = 0x56524553544e5552ull;  // "RUNTSERV"
constexpr uint64_t kSmstSignature = 0x54534D53ull;                     // "SMST"
// The major number is in the upper 16 bits and the minor in the lower, which gives 0x00010046.
constexpr uint32_t kSmstRevision = (1u << 16) | 70;                    // PI 1.7
constexpr uint32_t kLoadedImageRevision = 0x1000;
constexpr uint32_t kFirmwareRevision = 0x00010000;
constexpr char16_t kFirmwareVendor[] = u"Sim";
constexpr uint64_t kBootAlignment = 16;
// A HOB list of nothing but its end record.
constexpr uint8_t kEmptyHobList[] = {0xFF, 0xFF, 0x08, 0x00, 0, 0, 0, 0};

// Rounds up to the next multiple and leaves a multiple alone: with alignment 16, 0x1001 becomes
// 0x1010 and 0x1010 stays.
uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// The reflected CRC-32 of IEEE 802.3, eight bytes a step from tables made at compile time
// (table k: the CRC of a byte followed by k zero bytes), the tail a byte at a time: every
// load seals four tables, and a byte a step was a twentieth of a warm load.
constexpr std::array<std::array<uint32_t, 256>, 8> kCrcTables = [] {
  std::array<std::array<uint32_t, 256>, 8> tables{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t crc = n;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    tables[0][n] = crc;
  }
  for (size_t k = 1; k < tables.size(); ++k) {
    for (uint32_t n = 0; n < 256; ++n) tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFFu];
  }
  return tables;
}();

uint32_t crc32(const std::vector<uint8_t>& bytes) {
  const auto& t = kCrcTables;
  uint32_t crc = 0xFFFFFFFFu;
  size_t at = 0;
  auto word = [&](size_t from) {
    return uint32_t{bytes[from]} | uint32_t{bytes[from + 1]} << 8 | uint32_t{bytes[from + 2]} << 16 |
           uint32_t{bytes[from + 3]} << 24;
  };
  for (; at + 8 <= bytes.size(); at += 8) {
    const uint32_t low = crc ^ word(at), high = word(at + 4);
    crc = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^ t[4][low >> 24] ^
          t[3][high & 0xFFu] ^ t[2][(high >> 8) & 0xFFu] ^ t[1][(high >> 16) & 0xFFu] ^ t[0][high >> 24];
  }
  for (; at < bytes.size(); ++at) crc = (crc >> 8) ^ t[0][(crc ^ bytes[at]) & 0xFFu];
  return ~crc;
}

}  // namespace

uint64_t SmmCore::carveBoot(uint64_t size) {
  uint64_t address = alignUp(bootNext_, kBootAlignment);
  if (address + size > layout_.bootBase + layout_.bootSize) {
    throw std::length_error("SmmLayout: boot-services memory too small for the tables and the HOB list");
  }
  bootNext_ = address + size;
  std::vector<uint8_t> zero(size, 0);
  if (size) serviceMemory().write(address, zero.data(), size);
  return address;
}

void SmmCore::sealTable(uint64_t table) {
  uint32_t size = serviceMemory().load<uint32_t>(table + st::kHeaderSize);
  serviceMemory().store<uint32_t>(table + st::kHeaderCrc32, 0);
  serviceMemory().store<uint32_t>(table + st::kHeaderCrc32, crc32(serviceMemory().bytes(table, size)));
}

void SmmCore::placeServices(uint64_t base, ServiceHome home, const ServiceEntries& entries) {
  for (const auto& spec : services()) {
    if (spec.home == home) serviceMemory().store<uint64_t>(base + spec.offset, entries[serviceIndex(spec.service)]);
  }
}

void SmmCore::fillSpareSlots(uint64_t base, uint64_t first, uint64_t end, const ServiceEntries& entries) {
  for (uint64_t slot = first; slot < end; slot += 8) {
    serviceMemory().store<uint64_t>(base + slot, entries[serviceIndex(Service::Unexpected)]);
  }
}

// The order matters: buildProtocols() sets the vendor string, HOB list and loaded image that
// buildSystemTable() uses, and buildSmst() needs the vendor string too. Resetting bootNext_ and
// the handle list first makes a repeated build start afresh.
void SmmCore::build(const ServiceEntries& entries) {
  bootNext_ = layout_.bootBase;
  bootHandles_.clear();
  buildProtocols(entries);
  buildSystemTable(entries);
  buildSmst(entries);

  // Whatever boot memory is left serves the boot-services pool.
  const uint64_t poolBase = alignUp(bootNext_, PoolAllocator::kAlignment);
  const uint64_t end = layout_.bootBase + layout_.bootSize;
  // Rounding up can carry poolBase past the end when the tables nearly fill the memory. The pool
  // is then empty, where a plain subtraction would wrap to a huge size.
  bootPool_ = PoolAllocator(poolBase, poolBase < end ? end - poolBase : 0);
}

void SmmCore::buildProtocols(const ServiceEntries& entries) {
  vendor_ = carveBoot(sizeof kFirmwareVendor);
  serviceMemory().write(vendor_, kFirmwareVendor, sizeof kFirmwareVendor);

  imageHandle_ = carveBoot(st::kHandleRecordBytes);
  loadedImage_ = carveBoot(st::kLoadedImageBytes);
  bootHandles_.push_back({imageHandle_, {{uefi::guids::loadedImage(), loadedImage_}}});

  // As large as the largest table, so whatever the stale pointer is taken for, every slot
  // a caller reaches through it is the StaleInterface entry.
  staleInterface_ = carveBoot(st::kBootServicesBytes);
  for (uint64_t slot = 0; slot < st::kBootServicesBytes; slot += 8) {
    serviceMemory().store<uint64_t>(staleInterface_ + slot, entries[serviceIndex(Service::StaleInterface)]);
  }

  platformHandle_ = carveBoot(st::kHandleRecordBytes);
  HandleRecord platform{platformHandle_, {}};
  smmBase2_ = smmAccess2_ = 0;
  if (config_.smmBase2Present) {
    smmBase2_ = carveBoot(st::kSmmBase2Bytes);
    placeServices(smmBase2_, ServiceHome::SmmBase2, entries);
    platform.protocols.push_back({uefi::guids::smmBase2(), smmBase2_});
  }
  if (config_.smmAccess2Present) {
    smmAccess2_ = carveBoot(st::kSmmAccess2Bytes);
    placeServices(smmAccess2_, ServiceHome::SmmAccess2, entries);
    serviceMemory().store<uint8_t>(smmAccess2_ + st::kSmmAccess2LockState, smramLocked_);
    serviceMemory().store<uint8_t>(smmAccess2_ + st::kSmmAccess2OpenState, smramOpen_);
    platform.protocols.push_back({uefi::guids::smmAccess2(), smmAccess2_});
  }
  if (!platform.protocols.empty()) bootHandles_.push_back(platform);

  std::vector<uint8_t> hobs = config_.hobList;
  if (hobs.empty()) hobs.assign(std::begin(kEmptyHobList), std::end(kEmptyHobList));
  hobList_ = carveBoot(hobs.size());
  serviceMemory().write(hobList_, hobs.data(), hobs.size());
}

void SmmCore::buildSystemTable(const ServiceEntries& entries) {
  systemTable_ = carveBoot(st::kSystemTableBytes);
  bootServices_ = carveBoot(st::kBootServicesBytes);
  runtimeServices_ = carveBoot(st::kRuntimeServicesBytes);

  std::vector<ConfigurationEntry> tables = config_.otherConfigurationTables;
  if (config_.hobListInConfigurationTable) tables.push_back({uefi::guids::hobList(), hobList_});
  configurationTable_ = tables.empty() ? 0 : carveBoot(tables.size() * st::kConfigurationEntryBytes);
  for (size_t i = 0; i < tables.size(); ++i) {
    const uint64_t entry = configurationTable_ + i * st::kConfigurationEntryBytes;
    serviceMemory().write(entry, tables[i].guid.bytes.data(), 16);
    serviceMemory().store<uint64_t>(entry + st::kConfigurationVendorTable, tables[i].table);
  }

  fillSpareSlots(bootServices_, st::kTableHeaderBytes, st::kBootServicesBytes, entries);
  placeServices(bootServices_, ServiceHome::BootServices, entries);
  serviceMemory().store<uint64_t>(bootServices_ + st::kBsReserved, 0);
  serviceMemory().store<uint64_t>(bootServices_ + st::kHeaderSignature, kBootServicesSignature);
  serviceMemory().store<uint32_t>(bootServices_ + st::kHeaderRevision, config_.systemTableRevision);
  serviceMemory().store<uint32_t>(bootServices_ + st::kHeaderSize, st::kBootServicesBytes);
  sealTable(bootServices_);

  fillSpareSlots(runtimeServices_, st::kTableHeaderBytes, st::kRuntimeServicesBytes, entries);
  serviceMemory().store<uint64_t>(runtimeServices_ + st::kHeaderSignature, kRuntimeServicesSignature);
  serviceMemory().store<uint32_t>(runtimeServices_ + st::kHeaderRevision, config_.systemTableRevision);
  serviceMemory().store<uint32_t>(runtimeServices_ + st::kHeaderSize, st::kRuntimeServicesBytes);
  sealTable(runtimeServices_);

  serviceMemory().store<uint64_t>(systemTable_ + st::kHeaderSignature, kSystemTableSignature);
  serviceMemory().store<uint32_t>(systemTable_ + st::kHeaderRevision, config_.systemTableRevision);
  serviceMemory().store<uint32_t>(systemTable_ + st::kHeaderSize, st::kSystemTableBytes);
  serviceMemory().store<uint64_t>(systemTable_ + st::kStFirmwareVendor, vendor_);
  serviceMemory().store<uint32_t>(systemTable_ + st::kStFirmwareRevision, kFirmwareRevision);
  serviceMemory().store<uint64_t>(systemTable_ + st::kStRuntimeServices, runtimeServices_);
  serviceMemory().store<uint64_t>(systemTable_ + st::kStBootServices,
                                  config_.bootServicesInSystemTable ? bootServices_ : 0);
  serviceMemory().store<uint64_t>(systemTable_ + st::kStNumberOfTableEntries, tables.size());
  serviceMemory().store<uint64_t>(systemTable_ + st::kStConfigurationTable, configurationTable_);
  sealTable(systemTable_);

  serviceMemory().store<uint32_t>(loadedImage_ + st::kLiRevision, kLoadedImageRevision);
  serviceMemory().store<uint64_t>(loadedImage_ + st::kLiSystemTable, systemTable_);
  serviceMemory().store<uint64_t>(loadedImage_ + st::kLiImageBase, config_.imageBase);
  serviceMemory().store<uint64_t>(loadedImage_ + st::kLiImageSize, config_.imageSize);
  serviceMemory().store<uint32_t>(loadedImage_ + st::kLiImageCodeType, efi::kRuntimeServicesCode);
  serviceMemory().store<uint32_t>(loadedImage_ + st::kLiImageDataType, efi::kRuntimeServicesData);
  serviceMemory().store<uint64_t>(loadedImage_ + st::kLiUnload, config_.loadedImageUnload);
}

void SmmCore::buildSmst(const ServiceEntries& entries) {
  const uint64_t smst = layout_.smstBase;
  std::vector<uint8_t> zero(st::kSmstBytes, 0);
  serviceMemory().write(smst, zero.data(), zero.size());
  serviceMemory().store<uint64_t>(smst + st::kHeaderSignature, kSmstSignature);
  serviceMemory().store<uint32_t>(smst + st::kHeaderRevision, kSmstRevision);
  serviceMemory().store<uint32_t>(smst + st::kHeaderSize, st::kSmstBytes);
  serviceMemory().store<uint64_t>(smst + st::kSmstFirmwareVendor, vendor_);
  serviceMemory().store<uint32_t>(smst + st::kSmstFirmwareRevision, kFirmwareRevision);
  // Every service slot from SmmInstallConfigurationTable on, except the data fields.
  fillSpareSlots(smst, st::kSmstFirstService, st::kSmstCurrentlyExecutingCpu, entries);
  fillSpareSlots(smst, st::kSmstDataFieldsEnd, st::kSmstBytes, entries);
  placeServices(smst, ServiceHome::Smst, entries);
  serviceMemory().store<uint64_t>(smst + st::kSmstNumberOfCpus, 1);
  sealTable(smst);
}

}  // namespace sim
