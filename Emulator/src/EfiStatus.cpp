#include "emu/EfiStatus.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace emu {

namespace {

struct NamedStatus {
  const char* name;
  uint64_t value;
};

constexpr NamedStatus kStatuses[] = {
    {"EFI_SUCCESS", 0},
    {"EFI_LOAD_ERROR", kEfiErrorBit | 1},
    {"EFI_INVALID_PARAMETER", kEfiErrorBit | 2},
    {"EFI_UNSUPPORTED", kEfiErrorBit | 3},
    {"EFI_BAD_BUFFER_SIZE", kEfiErrorBit | 4},
    {"EFI_BUFFER_TOO_SMALL", kEfiErrorBit | 5},
    {"EFI_NOT_READY", kEfiErrorBit | 6},
    {"EFI_DEVICE_ERROR", kEfiErrorBit | 7},
    {"EFI_WRITE_PROTECTED", kEfiErrorBit | 8},
    {"EFI_OUT_OF_RESOURCES", kEfiErrorBit | 9},
    {"EFI_VOLUME_CORRUPTED", kEfiErrorBit | 10},
    {"EFI_VOLUME_FULL", kEfiErrorBit | 11},
    {"EFI_NO_MEDIA", kEfiErrorBit | 12},
    {"EFI_MEDIA_CHANGED", kEfiErrorBit | 13},
    {"EFI_NOT_FOUND", kEfiErrorBit | 14},
    {"EFI_ACCESS_DENIED", kEfiErrorBit | 15},
    {"EFI_NO_RESPONSE", kEfiErrorBit | 16},
    {"EFI_NO_MAPPING", kEfiErrorBit | 17},
    {"EFI_TIMEOUT", kEfiErrorBit | 18},
    {"EFI_NOT_STARTED", kEfiErrorBit | 19},
    {"EFI_ALREADY_STARTED", kEfiErrorBit | 20},
    {"EFI_ABORTED", kEfiErrorBit | 21},
    {"EFI_ICMP_ERROR", kEfiErrorBit | 22},
    {"EFI_TFTP_ERROR", kEfiErrorBit | 23},
    {"EFI_PROTOCOL_ERROR", kEfiErrorBit | 24},
    {"EFI_INCOMPATIBLE_VERSION", kEfiErrorBit | 25},
    {"EFI_SECURITY_VIOLATION", kEfiErrorBit | 26},
    {"EFI_CRC_ERROR", kEfiErrorBit | 27},
    {"EFI_END_OF_MEDIA", kEfiErrorBit | 28},
    {"EFI_END_OF_FILE", kEfiErrorBit | 31},
    {"EFI_INVALID_LANGUAGE", kEfiErrorBit | 32},
    {"EFI_COMPROMISED_DATA", kEfiErrorBit | 33},
    {"EFI_WARN_UNKNOWN_GLYPH", 1},
    {"EFI_WARN_DELETE_FAILURE", 2},
    {"EFI_WARN_WRITE_FAILURE", 3},
    {"EFI_WARN_BUFFER_TOO_SMALL", 4},
    {"EFI_WARN_STALE_DATA", 5},
};

}  // namespace

std::string statusName(uint64_t status) {
  for (const auto& entry : kStatuses) {
    if (entry.value == status) return entry.name;
  }
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(status));
  return text;
}

std::optional<uint64_t> statusFromName(const std::string& name) {
  for (const auto& entry : kStatuses) {
    if (name == entry.name || "EFI_" + name == entry.name) return entry.value;
  }
  if (name.empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(name.c_str(), &end, 0);
  // strtoull skips blanks and takes a sign: " -1" would wrap to all ones.
  if (end == nullptr || *end != '\0' || !std::isdigit(static_cast<unsigned char>(name[0]))) return std::nullopt;
  return value;
}

}  // namespace emu
