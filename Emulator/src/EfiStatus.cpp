#include "emu/EfiStatus.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "sim/Efi.h"

namespace emu {

std::string statusName(uint64_t status) { return sim::efi::statusName(status); }

std::optional<uint64_t> statusFromName(const std::string& name) {
  if (auto status = sim::efi::statusFromName(name)) return status;
  if (name.empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(name.c_str(), &end, 0);
  // strtoull skips blanks and takes a sign: " -1" would wrap to all ones.
  if (end == nullptr || *end != '\0' || !std::isdigit(static_cast<unsigned char>(name[0]))) return std::nullopt;
  return value;
}

}  // namespace emu
