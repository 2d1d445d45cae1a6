// EFI_STATUS values by name ("EFI_NOT_FOUND") and back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/smm/Efi.h"

namespace emu {

constexpr uint64_t kEfiErrorBit = sim::efi::kErrorBit;

// "EFI_NOT_FOUND"; an unnamed status as its hexadecimal value.
std::string statusName(uint64_t status);
// "EFI_NOT_FOUND", "NOT_FOUND", or a number ("0x800000000000000E", "14").
std::optional<uint64_t> statusFromName(const std::string& name);
inline bool isError(uint64_t status) { return (status & kEfiErrorBit) != 0; }

}  // namespace emu
