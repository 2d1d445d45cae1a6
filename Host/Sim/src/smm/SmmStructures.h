// Layouts of the platform structures the SMM core model writes (x64), apart from the
// service slots, which the service table holds.
#pragma once

#include <cstdint>

namespace sim::structures {

constexpr uint64_t kHeaderSignature = 0x00, kHeaderRevision = 0x08, kHeaderSize = 0x0C, kHeaderCrc32 = 0x10;
constexpr uint64_t kTableHeaderBytes = 24;

constexpr uint64_t kSystemTableBytes = 0x78;
constexpr uint64_t kStFirmwareVendor = 0x18, kStFirmwareRevision = 0x20;
constexpr uint64_t kStRuntimeServices = 0x58, kStBootServices = 0x60;
constexpr uint64_t kStNumberOfTableEntries = 0x68, kStConfigurationTable = 0x70;

constexpr uint64_t kBootServicesBytes = 0x178;
constexpr uint64_t kBsReserved = 0xA0;  // a data field among the services: stays 0

constexpr uint64_t kRuntimeServicesBytes = 0x88;
constexpr uint64_t kConfigurationEntryBytes = 24, kConfigurationVendorTable = 16;

constexpr uint64_t kSmstBytes = 0xF0;
constexpr uint64_t kSmstFirmwareVendor = 0x18, kSmstFirmwareRevision = 0x20;
constexpr uint64_t kSmstFirstService = 0x28;  // SmmInstallConfigurationTable
constexpr uint64_t kSmstCurrentlyExecutingCpu = 0x78, kSmstNumberOfCpus = 0x80;
constexpr uint64_t kSmstDataFieldsEnd = 0xA8;  // CurrentlyExecutingCpu up to SmmConfigurationTable

constexpr uint64_t kSmmBase2Bytes = 0x10;
constexpr uint64_t kSmmAccess2Bytes = 0x28;
constexpr uint64_t kSmmAccess2LockState = 0x20, kSmmAccess2OpenState = 0x21;

constexpr uint64_t kLoadedImageBytes = 0x60;
constexpr uint64_t kLiRevision = 0x00, kLiSystemTable = 0x10, kLiImageBase = 0x40, kLiImageSize = 0x48;
constexpr uint64_t kLiImageCodeType = 0x50, kLiImageDataType = 0x54, kLiUnload = 0x58;

constexpr uint64_t kSmramDescriptorBytes = 32;
constexpr uint64_t kHandleRecordBytes = 0x10;  // boot handles: a small record each, like firmware's

}  // namespace sim::structures
