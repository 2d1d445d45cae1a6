// The EFI_STATUS values by name, and the few other platform constants the SMM core model
// answers with. Every name a host tool prints or reads comes from this one table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sim::efi {

constexpr uint64_t kErrorBit = 0x8000000000000000ull;
constexpr uint64_t error(uint64_t code) { return kErrorBit | code; }

constexpr uint64_t kSuccess = 0;
constexpr uint64_t kLoadError = error(1);
constexpr uint64_t kInvalidParameter = error(2);
constexpr uint64_t kUnsupported = error(3);
constexpr uint64_t kBufferTooSmall = error(5);
constexpr uint64_t kDeviceError = error(7);
constexpr uint64_t kOutOfResources = error(9);
constexpr uint64_t kNotFound = error(14);
constexpr uint64_t kAccessDenied = error(15);
constexpr uint64_t kNotStarted = error(19);

struct NamedStatus {
  const char* name;  // "EFI_NOT_FOUND"
  uint64_t value;
};
// Every status of the UEFI specification's table, errors then warnings.
std::span<const NamedStatus> statuses();
// "EFI_NOT_FOUND"; a status with no name as its hexadecimal value ("0x800000000000ABCD").
std::string statusName(uint64_t status);
// "EFI_NOT_FOUND" or "NOT_FOUND"; nullopt for anything else.
std::optional<uint64_t> statusFromName(std::string_view name);
inline bool isError(uint64_t status) { return (status & kErrorBit) != 0; }

// EFI_MEMORY_TYPE values the pools care about.
constexpr uint64_t kRuntimeServicesCode = 5;
constexpr uint64_t kRuntimeServicesData = 6;
constexpr uint64_t kConventionalMemory = 7;
constexpr uint64_t kPersistentMemory = 14;
constexpr uint64_t kMaxMemoryType = 15;
constexpr uint64_t kOemReservedFirst = 0x70000000;  // OEM and OS types reach up to 0xFFFFFFFF

// EFI_SMRAM_DESCRIPTOR.RegionState bits.
constexpr uint64_t kSmramOpen = 0x1, kSmramClosed = 0x2, kSmramLocked = 0x4, kSmramCacheable = 0x8;

}  // namespace sim::efi
