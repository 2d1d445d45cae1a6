#include "LoadInvariants.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "DataBlocks.h"
#include "sim/smm/HobBuilder.h"

namespace fuzz {
namespace {

using sim::efi::kNotFound;
using sim::efi::kOutOfResources;
using sim::efi::kSuccess;

bool isError(uint64_t status) { return (status & sim::efi::kErrorBit) != 0; }

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// The data the module must find for a block: the first GUID HOB of that name before the
// end of the list, if it is long enough to hold the block (a shorter one counts as none).
std::optional<std::vector<uint8_t>> blockSource(const LoadCase& load, const DataBlock& block) {
  for (const HobRecord& hob : load.hobs) {
    if (hob.type == sim::hob::kEndOfList) break;
    if (!hob.name || !(*hob.name == block.hob)) continue;
    if (hob.data.size() < block.size) return std::nullopt;
    return std::vector<uint8_t>(hob.data.begin(), hob.data.begin() + static_cast<std::ptrdiff_t>(block.size));
  }
  return std::nullopt;
}

struct Installed {
  size_t block;  // index into dataBlocks()
  uint64_t handle, interface;
};

// A fault that answered its call unserved: an error, or a success with nothing done. An
// injected warning comes after the service did its work, and the module goes on as it
// would after a success, so it leaves the outcome as it was.
bool unservedFaultHit(const LoadCase& load, const sim::SmmCore& core, std::optional<sim::Service> service = std::nullopt) {
  return std::any_of(load.smmCore.faults.begin(), load.smmCore.faults.end(), [&](const sim::Fault& fault) {
    const bool unserved = fault.status == kSuccess || isError(fault.status);
    return unserved && core.callCount(fault.service) >= fault.call && (!service || fault.service == *service);
  });
}

// The protocol database as blocks in installation order; "" or why it cannot be read so.
std::string readDatabase(const sim::SmmCore& core, std::vector<Installed>& out) {
  for (const auto& handle : core.handles()) {
    for (const auto& protocol : handle.protocols) {
      const auto& blocks = dataBlocks();
      auto it = std::find_if(blocks.begin(), blocks.end(), [&](const DataBlock& b) { return b.protocol == protocol.guid; });
      if (it == blocks.end()) return "a protocol the module does not publish: " + protocol.guid.str();
      out.push_back({static_cast<size_t>(it - blocks.begin()), handle.handle, protocol.interface});
    }
  }
  return "";
}

std::string checkDatabase(const LoadCase& load, const sim::SmmCore& core, const sim::Memory& memory,
                          const std::vector<Installed>& installed) {
  const auto live = core.liveSmramPool();
  for (size_t i = 0; i < installed.size(); ++i) {
    const Installed& entry = installed[i];
    const DataBlock& block = dataBlocks()[entry.block];
    const std::string name = "block " + std::to_string(entry.block + 1);
    if (i > 0 && installed[i - 1].block >= entry.block) return name + " installed out of order or twice";
    auto it = std::find_if(live.begin(), live.end(), [&](const sim::PoolBlock& p) { return p.address == entry.interface; });
    if (it == live.end()) return name + "'s interface " + hex(entry.interface) + " is not a live SMRAM pool block";
    if (it->size != block.size) return name + "'s copy is " + std::to_string(it->size) + " bytes";
    if (it->poolType != sim::efi::kRuntimeServicesData) return name + "'s copy has pool type " + std::to_string(it->poolType);
    const auto source = blockSource(load, block);
    if (!source) return name + " installed without a HOB that holds it";
    if (memory.bytes(entry.interface, block.size) != *source) return name + "'s copy differs from its HOB's data";
  }
  auto at = [&](size_t block) -> const Installed* {
    for (const auto& entry : installed) {
      if (entry.block == block) return &entry;
    }
    return nullptr;
  };
  if (at(0) && at(1) && at(0)->handle != at(1)->handle) return "blocks 1 and 2 on different handles";
  if (at(2) && ((at(0) && at(0)->handle == at(2)->handle) || (at(1) && at(1)->handle == at(2)->handle))) {
    return "block 3 shares a handle";
  }
  return "";
}

// Fault-free loads: the outcome follows from the HOB list and the protocols present.
std::string checkExact(const LoadCase& load, const sim::SmmCore& core, uint64_t status,
                       const std::vector<Installed>& installed) {
  const bool canAllocate = load.smmCore.smmBase2Present && load.smmCore.smmAccess2Present;
  uint64_t expected = kSuccess;
  size_t published = 0;
  for (const DataBlock& block : dataBlocks()) {
    const bool found = load.smmCore.hobListInConfigurationTable && blockSource(load, block).has_value();
    if (!found) expected = kNotFound;
    else if (!canAllocate) expected = kOutOfResources;
    if (expected != kSuccess) break;
    ++published;
  }
  if (status != expected) return "returned " + hex(status) + ", expected " + hex(expected);
  if (installed.size() != published) {
    return std::to_string(installed.size()) + " blocks installed, expected " + std::to_string(published);
  }
  if (expected == kSuccess && core.handles().size() != 2) return "success on " + std::to_string(core.handles().size()) + " handles";
  // Success keeps the SMRAM range copy; a failed load has freed it.
  const size_t keep = installed.size() + (expected == kSuccess ? 1 : 0);
  if (core.liveSmramPool().size() != keep) {
    return std::to_string(core.liveSmramPool().size()) + " SMRAM pool blocks live, expected " + std::to_string(keep);
  }
  return "";
}

bool statusAllowed(const LoadCase& load, uint64_t status) {
  if (status == kSuccess || status == kNotFound || status == kOutOfResources) return true;
  // An installation's error is handed back as it came.
  return std::any_of(load.smmCore.faults.begin(), load.smmCore.faults.end(), [&](const sim::Fault& fault) {
    return fault.service == sim::Service::SmmInstallProtocolInterface && fault.status == status && isError(status);
  });
}

}  // namespace

std::string checkLoad(const LoadCase& load, const sim::SmmCore& core, const sim::Memory& memory, uint64_t status) {
  if (!core.violations().empty()) return "SMM core refused a call: " + core.violations().front();
  if (!statusAllowed(load, status)) return "returned " + hex(status) + ", not a status the module returns here";
  std::vector<Installed> installed;
  if (std::string why = readDatabase(core, installed); !why.empty()) return why;
  if (std::string why = checkDatabase(load, core, memory, installed); !why.empty()) return why;
  if (!unservedFaultHit(load, core)) return checkExact(load, core, status, installed);
  // Only an installation answered with a bare success leaves a block out of a success.
  if (status == kSuccess && !unservedFaultHit(load, core, sim::Service::SmmInstallProtocolInterface) &&
      installed.size() != 3) {
    return "success with " + std::to_string(installed.size()) + " blocks installed";
  }
  return "";
}

void failInvariant(const std::string& reason, const LoadCase& load) {
  std::fprintf(stderr, "fuzz invariant broken: %s (%s)\n", reason.c_str(), load.summary().c_str());
  std::abort();
}

}  // namespace fuzz
