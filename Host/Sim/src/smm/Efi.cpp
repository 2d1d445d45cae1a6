/*
 * Translates UEFI status codes to names and back through one table, which statuses() also exposes
 * whole. Both lookups scan it in order and take the first match. A code outside the table becomes
 * hexadecimal text, which statusFromName does not accept, so only listed codes survive a round
 * trip.
 */
#include "sim/smm/Efi.h"

#include <array>
#include <cstdio>

namespace sim::efi {
namespace {

// Each name must begin with EFI_, because statusFromName cuts off that many characters without
// checking. Errors have the top bit set and warnings do not, so error(4) and warning 4 are
// distinct values.
constexpr NamedStatus kStatuses[] = {
    {"EFI_SUCCESS", kSuccess},
    {"EFI_LOAD_ERROR", kLoadError},
    {"EFI_INVALID_PARAMETER", kInvalidParameter},
    {"EFI_UNSUPPORTED", kUnsupported},
    {"EFI_BAD_BUFFER_SIZE", error(4)},
    {"EFI_BUFFER_TOO_SMALL", kBufferTooSmall},
    {"EFI_NOT_READY", error(6)},
    {"EFI_DEVICE_ERROR", kDeviceError},
    {"EFI_WRITE_PROTECTED", error(8)},
    {"EFI_OUT_OF_RESOURCES", kOutOfResources},
    {"EFI_VOLUME_CORRUPTED", error(10)},
    {"EFI_VOLUME_FULL", error(11)},
    {"EFI_NO_MEDIA", error(12)},
    {"EFI_MEDIA_CHANGED", error(13)},
    {"EFI_NOT_FOUND", kNotFound},
    {"EFI_ACCESS_DENIED", kAccessDenied},
    {"EFI_NO_RESPONSE", error(16)},
    {"EFI_NO_MAPPING", error(17)},
    {"EFI_TIMEOUT", error(18)},
    {"EFI_NOT_STARTED", kNotStarted},
    {"EFI_ALREADY_STARTED", error(20)},
    {"EFI_ABORTED", error(21)},
    {"EFI_ICMP_ERROR", error(22)},
    {"EFI_TFTP_ERROR", error(23)},
    {"EFI_PROTOCOL_ERROR", error(24)},
    {"EFI_INCOMPATIBLE_VERSION", error(25)},
    {"EFI_SECURITY_VIOLATION", error(26)},
    {"EFI_CRC_ERROR", error(27)},
    {"EFI_END_OF_MEDIA", error(28)},
    {"EFI_END_OF_FILE", error(31)},
    {"EFI_INVALID_LANGUAGE", error(32)},
    {"EFI_COMPROMISED_DATA", error(33)},
    {"EFI_WARN_UNKNOWN_GLYPH", 1},
    {"EFI_WARN_DELETE_FAILURE", 2},
    {"EFI_WARN_WRITE_FAILURE", 3},
    {"EFI_WARN_BUFFER_TOO_SMALL", 4},
    {"EFI_WARN_STALE_DATA", 5},
};

}  // namespace

std::span<const NamedStatus> statuses() { return kStatuses; }

std::string statusName(uint64_t status) {
  for (const auto& entry : kStatuses) {
    if (entry.value == status) return entry.name;
  }
  // The longest text is 0x, sixteen digits and the terminator, 19 characters in all.
  std::array<char, 24> text{};
  std::snprintf(text.data(), text.size(), "0x%llX", static_cast<unsigned long long>(status));
  return text.data();
}

std::optional<uint64_t> statusFromName(std::string_view name) {
  constexpr std::string_view kPrefix = "EFI_";
  for (const auto& entry : kStatuses) {
    const std::string_view full = entry.name;
    // Accepts NOT_FOUND as well as EFI_NOT_FOUND; the match is exact and case-sensitive.
    if (name == full || full.substr(kPrefix.size()) == name) return entry.value;
  }
  return std::nullopt;
}

}  // namespace sim::efi
