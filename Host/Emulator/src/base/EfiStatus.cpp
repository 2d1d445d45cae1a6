/*
 * Translates EFI status values to names and back; a text that is no known name is tried as a plain
 * number.
 */
#include "emu/base/EfiStatus.h"

#include "emu/base/Number.h"
#include "sim/smm/Efi.h"

namespace emu {

std::string statusName(uint64_t status) { return sim::efi::statusName(status); }

std::optional<uint64_t> statusFromName(const std::string& name) {
  if (auto status = sim::efi::statusFromName(name)) return status;
  return parseUnsigned(name);
}

}  // namespace emu
